#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The security identifier of a service's own account, NT SERVICE\<name>: Windows derives it
// from the name alone (S-1-5-80- and the five 32-bit words of the SHA-1 digest of the name in
// upper case, as UTF-16LE), so it is known before the service runs, and on systems that do
// not look such accounts up.
class ServiceSid {
 public:
  // The bytes whose digest gives the identifier. `name` is ASCII (ScmInstaller checks it).
  static std::vector<std::uint8_t> hashed(const std::string& name);
  // "S-1-5-80-..." from the SHA-1 digest of hashed(name).
  static std::string fromDigest(const std::array<std::uint8_t, 20>& digest);
};
