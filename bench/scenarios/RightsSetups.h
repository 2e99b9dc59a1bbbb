#pragma once

#include <cstdint>
#include <string>

// The rights files of the relay's rights comparison: 1,000 admins holding 40 commands, either
// as plain rights or through 20 groups nested three deep with half the rights limited to the
// host. The benchmark's sender ("bencher") holds kick either way: directly, or through a chain
// of three groups whose last carries kick on the host only.
namespace rightssetups {

constexpr int ADMINS = 1000;
constexpr int GROUPS = 20;
constexpr int COMMANDS = 40;

struct Files {
  std::string commands;
  std::string admins;
  std::string groups;  // empty: no groups.txt
};

Files plain();
// `host` is the host as hosts.txt writes it ("127.0.0.1:29999").
Files tiered(const std::string& host);

}  // namespace rightssetups
