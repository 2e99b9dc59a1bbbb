#include "TestHosts.h"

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

}  // namespace testhosts
