/*
 * Prints in two passes: the first measures columns from rows of two cells or more, the second pads
 * each cell except a row's last.
 */
#include "Table.h"

#include <algorithm>

namespace {

constexpr std::size_t GAP = 3;

// Columns are aligned on what the eye sees: a multi-byte character is one column.
std::size_t displayWidth(const std::string& text) {
  // UTF-8 continuation bytes (10xxxxxx) are skipped: "µs" has 3 bytes and counts 2.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

}  // namespace

void Table::print(std::ostream& out) const {
  std::vector<std::size_t> widths;
  for (const auto& cells : rows_) {
    // A long note would otherwise stretch the first column.
    if (cells.size() < 2) {
      continue;
    }
    widths.resize(std::max(widths.size(), cells.size()));
    for (std::size_t i = 0; i < cells.size(); ++i) {
      widths[i] = std::max(widths[i], displayWidth(cells[i]));
    }
  }
  for (const auto& cells : rows_) {
    std::string line = "  ";
    for (std::size_t i = 0; i < cells.size(); ++i) {
      line += cells[i];
      if (i + 1 < cells.size()) {
        line += std::string(widths[i] - displayWidth(cells[i]) + GAP, ' ');
      }
    }
    out << line << '\n';
  }
}
