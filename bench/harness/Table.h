#pragma once

#include <ostream>
#include <string>
#include <vector>

// Rows of figures printed with aligned columns; a row with one cell is a note across.
class Table {
 public:
  explicit Table(std::vector<std::string> headings) { rows_.push_back(std::move(headings)); }

  void row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
  void print(std::ostream& out) const;

 private:
  std::vector<std::vector<std::string>> rows_;
};
