#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A key/value file in the common properties syntax, read as ISO 8859-1: "=", ":" or
// white space between key and value, "#" and "!" comment lines, backslash escapes
// (\t \n \r \f \uXXXX, any other character stands for itself) and lines continued by
// a final backslash. Characters are kept as 16-bit units, as the syntax defines them. A
// UTF-8 byte-order mark at the start, as some editors write, is not part of the first key.
class Properties {
 public:
  // Throws IOError when the file cannot be read or holds a malformed \u escape.
  void load(const std::filesystem::path& file);
  void load(std::string_view contents, const std::string& source);

  std::optional<std::u16string> getProperty(std::u16string_view key) const;
  // Every key read, in the order of their 16-bit units.
  std::vector<std::u16string> propertyNames() const;
  // The line (from 1) on which the key's entry that holds starts, for messages.
  std::optional<std::size_t> lineOf(std::u16string_view key) const;

 private:
  std::map<std::u16string, std::u16string, std::less<>> entries_;
  std::map<std::u16string, std::size_t, std::less<>> lines_;
};
