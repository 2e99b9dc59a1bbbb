/*
 * Runs the event loop until a goal is met, time runs out or the relay ends. waitFor() polls the
 * relay at intervals inside the loop's condition; stopServing() builds on it to go from SIGTERM to
 * SIGKILL, with the loop running through the grace period. unreached() puts a failed wait into
 * words.
 */
#include "Waiting.h"

namespace {

// Reaping is a system call; the event loop asks many times a millisecond under load.
constexpr std::chrono::milliseconds LIFE_CHECK_INTERVAL{20};

}  // namespace

WaitOutcome waitFor(EventLoop& loop, ChildProcess& relay, EventLoop::Clock::duration limit,
                    const std::function<bool()>& done) {
  bool ended = false;
  auto nextCheck = EventLoop::Clock::now();
  const bool reached = loop.runUntil(EventLoop::Clock::now() + limit, [&] {
    if (done()) {
      return true;
    }
    const auto now = EventLoop::Clock::now();
    if (now >= nextCheck) {
      nextCheck = now + LIFE_CHECK_INTERVAL;
      ended = !relay.running();
    }
    return ended;
  });
  // done() is asked again, so a goal that is met by now outranks the relay's end.
  if (ended && !done()) {
    return WaitOutcome::RelayEnded;
  }
  return reached ? WaitOutcome::Reached : WaitOutcome::TimedOut;
}

std::string unreached(WaitOutcome outcome, EventLoop::Clock::duration limit,
                      const std::string& state) {
  if (outcome == WaitOutcome::RelayEnded) {
    return "the relay process ended first (" + state + ")";
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  return "not reached within " + std::to_string(seconds) + " s (" + state + ")";
}

std::string stopServing(EventLoop& loop, ChildProcess& relay, EventLoop::Clock::duration grace) {
  if (!relay.running()) {
    return relay.howItEnded() + ", before it was stopped";
  }
  relay.terminate();
  // A goal that never holds leaves two outcomes: the relay ended, or the grace period ran out.
  if (waitFor(loop, relay, grace, [] { return false; }) == WaitOutcome::RelayEnded) {
    return relay.howItEnded() + " after SIGTERM";
  }
  relay.kill();
  return "still running " +
         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(grace).count()) +
         " s after SIGTERM; " + relay.howItEnded() + " after SIGKILL";
}
