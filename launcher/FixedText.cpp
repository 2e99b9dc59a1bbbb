#include "FixedText.h"

#include <cstring>

namespace pitwarden::launcher {

namespace {

char lowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool copyText(char* buffer, std::size_t size, const char* text, std::size_t length) {
  if (size == 0 || length > size - 1) {
    return false;
  }
  std::memmove(buffer, text, length);
  buffer[length] = '\0';
  return true;
}

bool copyText(char* buffer, std::size_t size, const char* text) {
  return copyText(buffer, size, text, std::strlen(text));
}

bool appendText(char* buffer, std::size_t size, const char* text, std::size_t length) {
  const void* end = std::memchr(buffer, '\0', size);
  if (end == nullptr) {
    return false;
  }
  const std::size_t used = static_cast<std::size_t>(static_cast<const char*>(end) - buffer);
  return copyText(buffer + used, size - used, text, length);
}

bool appendText(char* buffer, std::size_t size, const char* text) {
  return appendText(buffer, size, text, std::strlen(text));
}

bool equalsIgnoreCase(const char* a, const char* b, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) {
      return false;
    }
    if (a[i] == '\0') {
      return true;
    }
  }
  return true;
}

bool endsWithIgnoreCase(const char* text, const char* ending) {
  const std::size_t textLength = std::strlen(text);
  const std::size_t endingLength = std::strlen(ending);
  return textLength >= endingLength &&
         equalsIgnoreCase(text + textLength - endingLength, ending, endingLength);
}

}  // namespace pitwarden::launcher
