#pragma once

#include <cstdint>
#include <string>

#include "Shortcut.h"

namespace pathmark {

// Our stand-in for the shell's shortcut object outside Windows: one object that is both the
// link and its persist interface, counted like a COM object, over a Shortcut held in memory.
// Paths are Windows paths in UTF-16; a backslash is a separator, as it is there.
class ShortcutLink {
 public:
  using Result = std::int32_t;

  void addReference() { ++references_; }
  // True when that was the last reference and the object must go.
  bool dropReference() { return --references_ == 0; }

  Result load(const char16_t* path);
  Result save(const char16_t* path);

  Result setDescription(const char* text);
  Result setPath(const char* text);
  Result setWorkingDirectory(const char* text);
  Result setIconLocation(const char* text, int index);

  Result getDescription(char* buffer, int size) const;
  Result getPath(char* buffer, int size) const;
  Result getWorkingDirectory(char* buffer, int size) const;
  Result getIconLocation(char* buffer, int size, int& index) const;

 private:
  int references_ = 1;
  Shortcut shortcut_;
  std::u16string currentFile_;
};

}  // namespace pathmark
