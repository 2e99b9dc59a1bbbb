// Feeds the native libraries' text conversions bytes as they come from an ANSI interface and, the
// same input read as little-endian 16-bit units (an odd last byte left out), text as it comes
// from the runtime.
//
// Beyond the sanitizers, the promises of ModifiedUtf8.h and AnsiCodePage.h are checked:
// - what toModifiedUtf8 and ansiAsModifiedUtf8 give is valid modified UTF-8, so the runtime can
//   take it; valid modified UTF-8 passes ansiAsModifiedUtf8 unchanged;
// - modified UTF-8 read through the code page gives the 16-bit units back, so valid modified
//   UTF-8 without NUL goes to UTF-16 and back unchanged;
// - the code page (UTF-8 here) takes back what it gives: UTF-16 comes back from a round trip
//   with only each lone surrogate replaced, and what one round trip of bytes gives, the next
//   leaves unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "AnsiCodePage.h"
#include "ModifiedUtf8.h"

namespace {

using pitwarden::native::ansiAsModifiedUtf8;
using pitwarden::native::ansiToWide;
using pitwarden::native::isModifiedUtf8;
using pitwarden::native::toModifiedUtf8;
using pitwarden::native::wideToAnsi;

// libFuzzer keeps the input that failed; the message says which promise it broke.
void require(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "native_text: %s\n", what);
    std::abort();
  }
}

bool isHighSurrogate(char16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(char16_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The units with each surrogate that has no partner replaced: what UTF-8 can carry.
std::u16string withoutLoneSurrogates(std::u16string_view units) {
  std::u16string out(units);
  for (std::size_t at = 0; at < out.size(); ++at) {
    if (isHighSurrogate(out[at]) && at + 1 < out.size() && isLowSurrogate(out[at + 1])) {
      ++at;
    } else if (isHighSurrogate(out[at]) || isLowSurrogate(out[at])) {
      out[at] = u'\uFFFD';
    }
  }
  return out;
}

void checkBytes(std::string_view bytes) {
  const std::string safe = ansiAsModifiedUtf8(bytes);
  require(isModifiedUtf8(safe), "ansiAsModifiedUtf8 gave bytes the runtime cannot take");
  const bool valid = isModifiedUtf8(bytes);
  require(!valid || safe == bytes, "valid modified UTF-8 was changed");
  if (valid && bytes.find("\xC0\x80") == std::string_view::npos) {
    const std::u16string wide = ansiToWide(bytes);
    require(toModifiedUtf8(wide) == bytes, "modified UTF-8 did not come back from UTF-16");
  }

  const std::string once = wideToAnsi(ansiToWide(bytes));
  const std::string twice = wideToAnsi(ansiToWide(once));
  require(twice == once, "the code page does not take back what it gave");
}

void checkUnits(std::u16string_view units) {
  const std::string modified = toModifiedUtf8(units);
  require(isModifiedUtf8(modified), "toModifiedUtf8 gave invalid modified UTF-8");
  if (units.find(u'\0') == std::u16string_view::npos) {
    require(ansiToWide(modified) == units, "UTF-16 did not come back from modified UTF-8");
  }
  const std::u16string back = ansiToWide(wideToAnsi(units));
  require(back == withoutLoneSurrogates(units), "UTF-16 did not come back from the code page");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  checkBytes(bytes);
  std::u16string units(size / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  checkUnits(units);
  return 0;
}
