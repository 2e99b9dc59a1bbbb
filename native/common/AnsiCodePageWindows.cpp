#include <windows.h>

#include <climits>

#include "AnsiCodePage.h"

namespace pitwarden::native {

// Both conversions ask for the size first: a fixed factor between characters and bytes holds
// for the double-byte code pages but not for UTF-8 as the system code page.

std::u16string ansiToWide(std::string_view ansi) {
  if (ansi.empty() || ansi.size() > INT_MAX) {
    return {};
  }
  const int length = static_cast<int>(ansi.size());
  const int needed = MultiByteToWideChar(CP_ACP, 0, ansi.data(), length, nullptr, 0);
  if (needed <= 0) {
    return {};
  }
  std::u16string wide(static_cast<std::size_t>(needed), u'\0');
  const int written = MultiByteToWideChar(CP_ACP, 0, ansi.data(), length,
                                          reinterpret_cast<wchar_t*>(wide.data()), needed);
  wide.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
  return wide;
}

std::string wideToAnsi(std::u16string_view wide) {
  if (wide.empty() || wide.size() > INT_MAX) {
    return {};
  }
  const auto* characters = reinterpret_cast<const wchar_t*>(wide.data());
  const int length = static_cast<int>(wide.size());
  const int needed =
      WideCharToMultiByte(CP_ACP, 0, characters, length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) {
    return {};
  }
  std::string ansi(static_cast<std::size_t>(needed), '\0');
  const int written =
      WideCharToMultiByte(CP_ACP, 0, characters, length, ansi.data(), needed, nullptr, nullptr);
  ansi.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
  return ansi;
}

}  // namespace pitwarden::native
