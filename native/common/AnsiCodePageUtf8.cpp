#include <cstdint>

#include "AnsiCodePage.h"

namespace pitwarden::native {

namespace {

constexpr char16_t kReplacement = u'\uFFFD';

bool isContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// Length and first-byte payload of the sequence that starts with `lead`; 0 for a byte that
// cannot start one.
int sequenceLength(unsigned char lead) {
  if (lead < 0x80) {
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    return 2;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    return 4;
  }
  return 0;
}

void appendUtf16(std::u16string& out, std::uint32_t code) {
  if (code < 0x10000) {
    out.push_back(static_cast<char16_t>(code));
    return;
  }
  code -= 0x10000;
  out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
  out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
}

void appendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

}  // namespace

// Surrogates encoded one by one in three bytes are accepted: the runtime hands every character
// beyond the 16-bit range that way, and refusing them would lose every such character that
// passes through this code page.
std::u16string ansiToWide(std::string_view ansi) {
  std::u16string wide;
  wide.reserve(ansi.size());
  std::size_t at = 0;
  while (at < ansi.size()) {
    const auto lead = static_cast<unsigned char>(ansi[at]);
    const int length = sequenceLength(lead);
    bool valid = length > 0 && at + static_cast<std::size_t>(length) <= ansi.size();
    std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (int i = 1; valid && i < length; ++i) {
      const auto next = static_cast<unsigned char>(ansi[at + static_cast<std::size_t>(i)]);
      valid = isContinuation(next);
      code = (code << 6) | (next & 0x3F);
    }
    if (valid && length == 3) {
      valid = code >= 0x800;
    }
    if (valid && length == 4) {
      valid = code >= 0x10000 && code <= 0x10FFFF;
    }
    if (!valid) {
      wide.push_back(kReplacement);
      ++at;
      continue;
    }
    appendUtf16(wide, code);
    at += static_cast<std::size_t>(length);
  }
  return wide;
}

// A surrogate without its partner has no UTF-8 form and becomes the replacement character.
std::string wideToAnsi(std::u16string_view wide) {
  std::string ansi;
  ansi.reserve(wide.size());
  for (std::size_t at = 0; at < wide.size(); ++at) {
    const char16_t unit = wide[at];
    if (unit >= 0xD800 && unit <= 0xDBFF && at + 1 < wide.size() && wide[at + 1] >= 0xDC00 &&
        wide[at + 1] <= 0xDFFF) {
      const std::uint32_t high = unit - 0xD800U;
      const std::uint32_t low = wide[at + 1] - 0xDC00U;
      appendUtf8(ansi, 0x10000 + (high << 10) + low);
      ++at;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      appendUtf8(ansi, kReplacement);
    } else {
      appendUtf8(ansi, unit);
    }
  }
  return ansi;
}

}  // namespace pitwarden::native
