#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "SimulatedHost.h"

// The simulated LFS hosts the tests run the service against, and the hosts.txt lines that
// reach them.
namespace testhosts {

// The InSim admin password of a test's host, unless the test says otherwise.
inline const std::string PASSWORD = "pw";

// A simulated host on `port` (0: any free one) that knows `connections`.
lfssim::SimulatedHost::Options options(std::vector<lfssim::SimConnection> connections = {},
                                       std::uint16_t port = 0,
                                       const std::string& password = PASSWORD);
// The line of hosts.txt for a host on this machine: "127.0.0.1;<port>;<password>\n".
std::string line(std::uint16_t port, const std::string& password = PASSWORD);

// Sends a keep-alive from `sim` and waits until the service answers it: by then the service
// has handled everything sent to it before, and its answers have arrived. False when no answer
// came within `timeout`.
bool keepAliveAnswered(lfssim::SimulatedHost& sim,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace testhosts
