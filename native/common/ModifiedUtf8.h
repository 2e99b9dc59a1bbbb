#pragma once

#include <string>
#include <string_view>

namespace pitwarden::native {

// The runtime's modified UTF-8: NUL as two bytes, every 16-bit unit (surrogates too) on its own
// in one to three bytes, no four-byte forms.
bool isModifiedUtf8(std::string_view bytes);
std::string toModifiedUtf8(std::u16string_view text);

// Bytes from an ANSI interface as text the runtime can take safely. Text that already is valid
// modified UTF-8 (everything the libraries themselves handed to the interface) passes
// unchanged; anything else is read as what it is, ANSI text, and re-encoded.
std::string ansiAsModifiedUtf8(std::string_view ansi);

}  // namespace pitwarden::native
