#pragma once

#include <cstddef>

namespace pitwarden::launcher {

// Keeps the end of what a command writes to its standard error, so that a failure box can say
// why it failed: the last kLines lines, of at most kSize - 1 bytes together. Fed in chunks as
// they are read; a line cut by the size bound is dropped unless it is the only one, whose end
// is kept.
class ErrorTail {
 public:
  static constexpr std::size_t kSize = 1024;
  static constexpr int kLines = 8;

  void add(const char* data, std::size_t size);

  // The last lines, oldest first, each ended by a line break but the last; carriage returns,
  // blank lines and trailing blanks dropped, NUL bytes shown as '?'. "" when nothing was written.
  void copyTo(char (&text)[kSize]) const;

 private:
  // The last bytes written, at most kSize - 1 of them.
  char kept_[kSize - 1] = {};
  std::size_t size_ = 0;
  // Whether earlier bytes were let go, so that the first line kept may lack its start.
  bool cut_ = false;
};

}  // namespace pitwarden::launcher
