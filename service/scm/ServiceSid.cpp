/*
 * Turns a service name into the bytes to hash and the finished digest into the identifier's text;
 * hashing happens between the two calls.
 */
#include "ServiceSid.h"

std::vector<std::uint8_t> ServiceSid::hashed(const std::string& name) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(name.size() * 2);
  for (const char c : name) {
    bytes.push_back(static_cast<std::uint8_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
    bytes.push_back(0);
  }
  return bytes;
}

std::string ServiceSid::fromDigest(const std::array<std::uint8_t, 20>& digest) {
  std::string sid = "S-1-5-80";
  for (std::size_t word = 0; word < 5; ++word) {
    std::uint32_t value = 0;
    // Lowest byte first: 01 00 00 80 gives 2147483649.
    for (std::size_t byte = 4; byte-- > 0;) {
      value = (value << 8) | digest[word * 4 + byte];
    }
    sid += "-" + std::to_string(value);
  }
  return sid;
}
