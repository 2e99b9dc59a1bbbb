#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "ChildProcess.h"
#include "EventLoop.h"

enum class WaitOutcome { Reached, TimedOut, RelayEnded };

// Runs the driver until done() holds, the limit has passed or the relay process has
// ended, whichever comes first. Every wait of the benchmark goes through here.
WaitOutcome waitFor(EventLoop& loop, ChildProcess& relay, EventLoop::Clock::duration limit,
                    const std::function<bool()>& done);

// Why a wait ended without reaching its goal, for the report: "not reached within 120 s
// (state)" or "the relay process ended first (state)".
std::string unreached(WaitOutcome outcome, EventLoop::Clock::duration limit,
                      const std::string& state);

// Stops the relay: SIGTERM, then SIGKILL when it has not ended within the grace period.
// The driver serves its hosts meanwhile, so a relay that says goodbye to each host (and
// waits for the host to close) can do so. Returns how it ended, naming a SIGKILL if needed.
std::string stopServing(EventLoop& loop, ChildProcess& relay, EventLoop::Clock::duration grace);
