#pragma once

#include <cstddef>

// Bounded operations on NUL-terminated 8-bit text in fixed-size buffers. Every write either fits
// whole or leaves the buffer as it was and reports false: a text is never cut short, because a
// shortened command could run something else.
namespace pitwarden::launcher {

// Replaces the buffer's contents with the first length bytes of text.
bool copyText(char* buffer, std::size_t size, const char* text, std::size_t length);
bool copyText(char* buffer, std::size_t size, const char* text);

// Appends the first length bytes of text to the buffer's contents.
bool appendText(char* buffer, std::size_t size, const char* text, std::size_t length);
bool appendText(char* buffer, std::size_t size, const char* text);

// Comparisons that ignore the letter case of ASCII letters, as the C locale's _stricmp does.
bool equalsIgnoreCase(const char* a, const char* b, std::size_t count);
bool endsWithIgnoreCase(const char* text, const char* ending);

template <std::size_t N>
bool copyText(char (&buffer)[N], const char* text) {
  return copyText(buffer, N, text);
}

template <std::size_t N>
bool appendText(char (&buffer)[N], const char* text) {
  return appendText(buffer, N, text);
}

}  // namespace pitwarden::launcher
