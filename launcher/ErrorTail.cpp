/*
 * Keeps the newest bytes of a stream in a fixed buffer, then turns them into tidy, NUL-terminated
 * text. Adding sets a flag once the front is lost, which tells the copying step that the first
 * line may be partial.
 */
#include "ErrorTail.h"

#include <cstring>

namespace pitwarden::launcher {

void ErrorTail::add(const char* data, std::size_t size) {
  if (size >= sizeof kept_) {
    data += size - sizeof kept_;
    size = sizeof kept_;
    size_ = 0;
    cut_ = true;
  } else if (size_ + size > sizeof kept_) {
    // With room for 10 bytes and 8 held, adding 5 drops the oldest 3.
    const std::size_t drop = size_ + size - sizeof kept_;
    std::memmove(kept_, kept_ + drop, size_ - drop);
    size_ -= drop;
    cut_ = true;
  }
  std::memcpy(kept_ + size_, data, size);
  size_ += size;
}

void ErrorTail::copyTo(char (&text)[kSize]) const {
  std::size_t begin = 0;
  if (cut_) {
    const void* firstBreak = std::memchr(kept_, '\n', size_);
    // The cut line is dropped, unless nothing but it is left.
    if (firstBreak != nullptr) {
      const std::size_t after =
          static_cast<std::size_t>(static_cast<const char*>(firstBreak) - kept_) + 1;
      bool moreText = false;
      for (std::size_t i = after; i < size_ && !moreText; ++i) {
        moreText = kept_[i] != '\n' && kept_[i] != '\r' && kept_[i] != ' ' && kept_[i] != '\t';
      }
      if (moreText) {
        begin = after;
      }
    }
  }
  // Lines without carriage returns and blank lines, each ended by '\n'.
  std::size_t length = 0;
  std::size_t lineStart = 0;
  for (std::size_t i = begin; i < size_; ++i) {
    const char c = kept_[i];
    if (c == '\r') {
      continue;
    }
    if (c == '\n') {
      // A line of blanks alone shrinks back to its start and so gets no break.
      while (length > lineStart && (text[length - 1] == ' ' || text[length - 1] == '\t')) {
        --length;
      }
      if (length > lineStart) {
        text[length++] = '\n';
        lineStart = length;
      }
      continue;
    }
    // A NUL here would end the text early for its reader.
    text[length++] = c == '\0' ? '?' : c;
  }
  while (length > lineStart && (text[length - 1] == ' ' || text[length - 1] == '\t')) {
    --length;
  }
  if (length > 0 && length == lineStart) {
    --length;  // the last line's break
  }
  text[length] = '\0';

  // Only the last kLines lines.
  int lines = 1;
  // With kLines at 2, "a\nb\nc" reaches a count of 3 at the first break, so "b\nc" moves to the
  // front with its NUL.
  for (std::size_t i = length; i > 0; --i) {
    if (text[i - 1] == '\n' && ++lines > kLines) {
      std::memmove(text, text + i, length - i + 1);
      break;
    }
  }
}

}  // namespace pitwarden::launcher
