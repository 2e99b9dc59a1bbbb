/*
 * Reads a properties text in two steps: logicalLines drops comments and blank lines and joins
 * continued ones, then load splits each result into key and value and resolves the escapes in
 * both. The split comes before the escapes, because an escaped separator can be told from a real
 * one only while its backslash is there. entries_ and lines_ are filled together under the same
 * key, so a name from one can be looked up in the other.
 */
#include "Properties.h"

#include <algorithm>
#include <vector>

#include "IOError.h"
#include "TextFile.h"

namespace {

bool isWhite(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\f';
}

// A logical line and the natural line it starts on (from 1).
struct LogicalLine {
  std::size_t number;
  std::u16string text;
};

// Natural lines joined into logical ones, comments and blank lines left out.
std::vector<LogicalLine> logicalLines(std::string_view contents) {
  std::vector<LogicalLine> lines;
  std::u16string current;
  bool continuing = false;
  std::size_t pos = 0;
  std::size_t number = 0;
  std::size_t start = 0;
  while (pos < contents.size()) {
    ++number;
    std::size_t end = contents.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) {
      end = contents.size();
    }
    std::u16string natural;
    for (std::size_t i = pos; i < end; ++i) {
      // By way of unsigned char, so that the byte 0xE9 becomes 0x00E9; a signed char would be
      // extended to 0xFFE9.
      natural.push_back(static_cast<char16_t>(static_cast<unsigned char>(contents[i])));
    }
    pos = end;
    if (pos < contents.size()) {
      // CR LF is one line end. Taken as two, it would add an empty line, which shifts the numbers
      // and ends a continuation too early.
      const bool crlf =
          contents[pos] == '\r' && pos + 1 < contents.size() && contents[pos + 1] == '\n';
      pos += crlf ? 2 : 1;
    }

    std::size_t first = 0;
    while (first < natural.size() && isWhite(natural[first])) {
      ++first;
    }
    // Inside a continued line, '#' and '!' are plain text and an empty line adds nothing but ends
    // the entry.
    if (!continuing) {
      if (first == natural.size() || natural[first] == u'#' || natural[first] == u'!') {
        continue;
      }
      start = number;
    }
    // Backslashes pair up as escapes, so only an odd run continues the line: two at the end are an
    // escaped backslash, while of three the last is dropped and the next line joined.
    std::size_t backslashes = 0;
    while (backslashes < natural.size() && natural[natural.size() - 1 - backslashes] == u'\\') {
      ++backslashes;
    }
    const bool continues = backslashes % 2 == 1;
    current.append(natural, first, natural.size() - first - (continues ? 1 : 0));
    continuing = continues;
    if (!continuing) {
      lines.push_back({start, std::move(current)});
      // A moved-from string has no specified value, so it is emptied before the next line is
      // appended.
      current.clear();
    }
  }
  // The text ended right after a continuing backslash: what was gathered still counts as an entry.
  if (continuing) {
    lines.push_back({start, std::move(current)});
  }
  return lines;
}

int hexValue(char16_t c) {
  if (c >= u'0' && c <= u'9')
    return c - u'0';
  if (c >= u'a' && c <= u'f')
    return c - u'a' + 10;
  if (c >= u'A' && c <= u'F')
    return c - u'A' + 10;
  return -1;
}

// Resolves the escapes of a key or a value.
std::u16string unescape(std::u16string_view text, const std::string& source) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c != u'\\' || i + 1 == text.size()) {
      if (c != u'\\')
        out.push_back(c);
      continue;
    }
    const char16_t e = text[++i];
    switch (e) {
      case u't':
        out.push_back(u'\t');
        break;
      case u'n':
        out.push_back(u'\n');
        break;
      case u'r':
        out.push_back(u'\r');
        break;
      case u'f':
        out.push_back(u'\f');
        break;
      case u'u': {
        unsigned value = 0;
        for (int k = 0; k < 4; ++k) {
          const int digit = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
          if (digit < 0) {
            throw IOError(source + ": malformed \\uXXXX escape");
          }
          value = value * 16 + static_cast<unsigned>(digit);
          ++i;
        }
        out.push_back(static_cast<char16_t>(value));
        break;
      }
      default:
        out.push_back(e);
    }
  }
  return out;
}

}  // namespace

void Properties::load(const std::filesystem::path& file) {
  load(TextFile::readAll(file), file.string());
}

void Properties::load(std::string_view contents, const std::string& source) {
  for (const auto& [number, line] : logicalLines(TextFile::withoutByteOrderMark(contents))) {
    std::size_t keyEnd = 0;
    while (keyEnd < line.size()) {
      const char16_t c = line[keyEnd];
      if (c == u'\\') {
        // The escaped character is stepped over unseen: "a\=b=c" splits at the second '=' and
        // gives the key "a=b".
        keyEnd += 2;
        continue;
      }
      if (c == u'=' || c == u':' || isWhite(c)) {
        break;
      }
      ++keyEnd;
    }
    keyEnd = std::min(keyEnd, line.size());
    std::size_t valueStart = keyEnd;
    while (valueStart < line.size() && isWhite(line[valueStart])) {
      ++valueStart;
    }
    // At most one sign is taken as the separator: "a = =b" has the value "=b".
    if (valueStart < line.size() && (line[valueStart] == u'=' || line[valueStart] == u':')) {
      ++valueStart;
      while (valueStart < line.size() && isWhite(line[valueStart])) {
        ++valueStart;
      }
    }
    const std::u16string_view view(line);
    std::u16string key = unescape(view.substr(0, keyEnd), source);
    // A key that comes again overwrites both its value and its line, so the last entry holds.
    entries_[key] = unescape(view.substr(valueStart), source);
    lines_[std::move(key)] = number;
  }
}

std::optional<std::size_t> Properties::lineOf(std::u16string_view key) const {
  const auto found = lines_.find(key);
  if (found == lines_.end()) {
    return std::nullopt;
  }
  return found->second;
}

// A key set to nothing gives an empty string, an absent key gives nullopt; ServiceConfig treats
// the two differently.
std::optional<std::u16string> Properties::getProperty(std::u16string_view key) const {
  const auto found = entries_.find(key);
  if (found == entries_.end()) {
    return std::nullopt;
  }
  return found->second;
}

std::vector<std::u16string> Properties::propertyNames() const {
  std::vector<std::u16string> names;
  names.reserve(entries_.size());
  for (const auto& [key, value] : entries_) {
    names.push_back(key);
  }
  return names;
}
