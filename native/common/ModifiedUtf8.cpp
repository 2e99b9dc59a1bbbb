/*
 * Checks whether bytes are already modified UTF-8 and, when they are not, converts them from the
 * ANSI code page by way of UTF-16. The check accepts a surrogate half in three bytes, just as the
 * encoder writes it, so encoder output passes the check and is not converted a second time.
 */
#include "ModifiedUtf8.h"

#include <cstdint>

#include "AnsiCodePage.h"

namespace pitwarden::native {

namespace {

bool isContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

}  // namespace

bool isModifiedUtf8(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead >= 0x01 && lead <= 0x7F) {
      ++at;
      continue;
    }
    if ((lead & 0xE0) == 0xC0) {
      if (at + 1 >= bytes.size() || !isContinuation(static_cast<unsigned char>(bytes[at + 1]))) {
        return false;
      }
      const auto next = static_cast<unsigned char>(bytes[at + 1]);
      // The only short form allowed is the two-byte NUL.
      if (lead < 0xC2 && !(lead == 0xC0 && next == 0x80)) {
        return false;
      }
      at += 2;
      continue;
    }
    if ((lead & 0xF0) == 0xE0) {
      if (at + 2 >= bytes.size() || !isContinuation(static_cast<unsigned char>(bytes[at + 1])) ||
          !isContinuation(static_cast<unsigned char>(bytes[at + 2]))) {
        return false;
      }
      // Below 0xA0 the value would be under 0x800 and belong in a shorter form: E0 9F BF is 0x7FF,
      // which takes two bytes.
      if (lead == 0xE0 && static_cast<unsigned char>(bytes[at + 1]) < 0xA0) {
        return false;
      }
      at += 3;
      continue;
    }
    // Reached by a raw zero byte, a stray continuation byte and four-byte leads from 0xF0 up.
    return false;
  }
  return true;
}

std::string toModifiedUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char16_t unit : text) {
    const std::uint32_t code = unit;
    // Zero fails this test and takes the two-byte branch as C0 80, so the result holds no zero
    // byte that would end it early as a C string.
    if (code >= 0x01 && code <= 0x7F) {
      out.push_back(static_cast<char>(code));
    } else if (code <= 0x7FF) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return out;
}

std::string ansiAsModifiedUtf8(std::string_view ansi) {
  if (isModifiedUtf8(ansi)) {
    return std::string(ansi);
  }
  return toModifiedUtf8(ansiToWide(ansi));
}

}  // namespace pitwarden::native
