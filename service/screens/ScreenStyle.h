#pragma once

#include <cstdint>
#include <string>

// What the screens share: button styles (sums of InSim style bits: 8 clickable, 16 light,
// 32 dark, 1 interface colour 1), the first generated click id, paging and trimming of
// typed text.
namespace ScreenStyle {

constexpr std::int32_t GRANTED = 16 + 8;
constexpr std::int32_t NAME = 32;  // also a Prev or Next that cannot be used: no clicks
constexpr std::int32_t TITLE = 32 + 1;
constexpr std::int32_t LIST = 32 + 8;
constexpr std::int32_t MENU = 32 + 8 + 1;

constexpr std::uint8_t FIRST_GENERATED_ID = 40;
constexpr std::int32_t TYPE_IN_LIMIT = 30;

// Pages needed for `items` at `perPage` a page; 0 for an empty list.
constexpr std::int32_t pageCount(std::int32_t items, std::int32_t perPage) {
  return (items + perPage - 1) / perPage;
}

// Without the leading and trailing bytes at or below the blank.
inline std::string trim(const std::string& text) {
  const auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isBlank(text[begin])) {
    ++begin;
  }
  while (end > begin && isBlank(text[end - 1])) {
    --end;
  }
  return text.substr(begin, end - begin);
}

}  // namespace ScreenStyle
