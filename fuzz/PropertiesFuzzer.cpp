// Reads the input as a properties file (adminRights.cfg), writes every key and value it took back
// in the properties syntax with every character escaped, and reads that again.
//
// Beyond the sanitizers, the promises of Properties.h are checked: the only failure is an IOError
// for a malformed \u escape, every key read tells the line it stands on, and what the reader took
// comes back the same: the same keys with the same values. The writer below is the oracle's
// reference; it varies what the syntax allows (the separator, the line end, lines continued with a
// final backslash), so that reading it back tries those as well.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "IOError.h"
#include "Properties.h"

namespace {

constexpr const char* SOURCE = "fuzz.cfg";

void require(bool holds, const char* what, const std::string& detail = {}) {
  if (!holds) {
    std::fprintf(stderr, "properties: %s\n  %s\n", what, detail.c_str());
    std::abort();
  }
}

using Entries = std::map<std::u16string, std::u16string>;

Entries entriesOf(const Properties& properties) {
  Entries entries;
  for (const auto& key : properties.propertyNames()) {
    const auto value = properties.getProperty(key);
    require(value.has_value(), "a key is named but has no value");
    require(properties.lineOf(key).value_or(0) >= 1, "a key is named but stands on no line");
    entries[key] = *value;
  }
  return entries;
}

// Every unit as \uXXXX, the text continued on a new line every `every` units (0: never).
std::string escaped(std::u16string_view text, std::size_t every, const char* lineEnd) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (every != 0 && i != 0 && i % every == 0) {
      out += std::string("\\") + lineEnd + " \t";
    }
    const char16_t unit = text[i];
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
      out += HEX[(unit >> shift) & 0xF];
    }
  }
  return out;
}

std::string written(const Entries& entries) {
  static constexpr const char* SEPARATORS[] = {"=", ":", " = ", "\t", " :"};
  static constexpr const char* LINE_ENDS[] = {"\n", "\r\n", "\r"};
  std::string out = "# written back\n";
  std::size_t n = 0;
  for (const auto& [key, value] : entries) {
    const char* lineEnd = LINE_ENDS[n % 3];
    // Blanks before a key are not part of it: an empty key takes the separator at once.
    const char* separator = key.empty() ? "=" : SEPARATORS[n % 5];
    out += escaped(key, n % 4, lineEnd) + separator + escaped(value, n % 7, lineEnd) + lineEnd;
    ++n;
  }
  return out;
}

std::string describe(const Entries& entries) {
  std::string text;
  for (const auto& [key, value] : entries) {
    text +=
        "\n  " + std::to_string(key.size()) + " units = " + std::to_string(value.size()) + " units";
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Properties read;
  try {
    read.load(std::string_view(reinterpret_cast<const char*>(data), size), SOURCE);
  } catch (const IOError& e) {
    require(std::string(e.what()) == std::string(SOURCE) + ": malformed \\uXXXX escape",
            "an IOError other than a malformed \\u escape", e.what());
    return 0;
  }
  const Entries entries = entriesOf(read);

  Properties back;
  const std::string text = written(entries);
  back.load(text, SOURCE);
  const Entries readBack = entriesOf(back);
  require(readBack == entries, "what the reader took did not come back the same",
          "took:" + describe(entries) + "\nread back:" + describe(readBack));
  return 0;
}
