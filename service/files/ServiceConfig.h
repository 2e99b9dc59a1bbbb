#pragma once

#include <string_view>

class LoadWarnings;

// What adminRights.cfg sets, and its format: properties ("key = value"), of which the service
// reads two keys.
struct ServiceConfig {
  static constexpr const char* FILE = "adminRights.cfg";
  // The key whose value's first character is the prefix.
  static constexpr const char16_t* PREFIX_KEY = u"prefix";
  // The key that turns the watching of the files off ("false").
  static constexpr const char16_t* WATCH_FILES_KEY = u"watchFiles";

  char prefix = '$';
  // Hand edits of the four files are taken while the service runs.
  bool watchFiles = true;

  // The configuration `contents` set; what looks like a mistake goes to `warnings`, line by
  // line (a prefix longer than one character, an empty or missing one, a key that is not read
  // and the nearest key that is). Throws IOError for a malformed escape, std::invalid_argument
  // for a prefix that is not a single byte or a watchFiles that is neither true nor false.
  static ServiceConfig parse(std::string_view contents, LoadWarnings& warnings);
};
