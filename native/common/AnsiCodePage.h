#pragma once

#include <string>
#include <string_view>

namespace pitwarden::native {

// The system's ANSI code page, as the Windows ANSI interfaces see it: the code page of the
// machine on Windows, UTF-8 elsewhere. Neither direction fails: what the code page cannot map
// becomes its replacement character.
std::u16string ansiToWide(std::string_view ansi);
std::string wideToAnsi(std::u16string_view wide);

}  // namespace pitwarden::native
