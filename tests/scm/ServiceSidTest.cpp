/*
 * Checks the two steps from a service's name to its identifier: the bytes of the name that get
 * hashed, and the text made from the SHA-1 digest.
 */
#include "ServiceSid.h"

#include <gtest/gtest.h>

namespace {

// Takes two hex digits for a byte, so the text must hold 40.
std::array<std::uint8_t, 20> fromHex(const std::string& hex) {
  std::array<std::uint8_t, 20> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(i * 2, 2), nullptr, 16));
  }
  return bytes;
}

// Services whose identifiers Windows documents: the SHA-1 digests of their names, hashed as
// hashed() gives them, make those identifiers.
TEST(ServiceSidTest, MakesTheIdentifiersWindowsGivesKnownServices) {
  // The name is hashed in upper case, as UTF-16 with the low byte first: T gives 0x54, 0x00.
  const std::string upper = "TRUSTEDINSTALLER";
  std::vector<std::uint8_t> utf16;
  for (const char c : upper) {
    utf16.push_back(static_cast<std::uint8_t>(c));
    utf16.push_back(0);
  }
  EXPECT_EQ(ServiceSid::hashed("TrustedInstaller"), utf16);

  const struct {
    std::string sha1;
    std::string sid;
  } cases[] = {
      {"b589fb381984c2cb5c6c236d5700776ec0026487",  // TRUSTEDINSTALLER
       "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"},
      {"e20f4fe7b15874e48e19026478c2dc9ac307b83e",  // MSSQLSERVER
       "S-1-5-80-3880718306-3832830129-1677859214-2598158968-1052248003"},
  };
  // The digest is read as 32-bit numbers, low byte first: b589fb38 is 0x38fb89b5, or 956008885,
  // the first number after S-1-5-80.
  for (const auto& c : cases) {
    EXPECT_EQ(ServiceSid::fromDigest(fromHex(c.sha1)), c.sid);
  }
}

}  // namespace
