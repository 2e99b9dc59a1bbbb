#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// "1 host", "3 hosts": a count and its noun as the service tells them.
inline std::string counted(std::size_t count, std::string_view noun) {
  std::string text = std::to_string(count) + " ";
  text += noun;
  if (count != 1) {
    text += 's';
  }
  return text;
}
