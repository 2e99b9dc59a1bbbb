/*
 * Builds the options of a simulated host and its hosts.txt line, and uses a keep-alive round trip
 * as a barrier between a test and the service.
 */
#include "TestHosts.h"

#include <algorithm>

#include <utility>

namespace testhosts {

lfssim::SimulatedHost::Options options(std::vector<lfssim::SimConnection> connections,
                                       std::uint16_t port, const std::string& password) {
  lfssim::SimulatedHost::Options options;
  options.password = password;
  options.port = port;
  options.connections = std::move(connections);
  return options;
}

std::string line(std::uint16_t port, const std::string& password) {
  return "127.0.0.1;" + std::to_string(port) + ";" + password + "\n";
}

bool keepAliveAnswered(lfssim::SimulatedHost& sim, std::chrono::milliseconds timeout) {
  const auto answers = [](const std::vector<lfssim::Packet>& packets) {
    return std::count_if(packets.begin(), packets.end(), [](const auto& p) {
      return p.type() == lfssim::ISP_TINY && p.at(3) == 0;
    });
  };
  // Counted before sending, since received() still holds older answers: with 2 of them there, a
  // third has to arrive to end the wait.
  const auto before = answers(sim.received());
  sim.keepAlive();
  return sim.waitUntil([&](const auto& packets) { return answers(packets) > before; }, timeout);
}

}  // namespace testhosts
