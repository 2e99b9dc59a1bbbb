/*
 * Tells whether a descriptor is the journal's own stream and marks records for it line by line.
 * isJournal() compares the numbers in the environment with what fstat() reports;
 * appendWithPriority() takes one prefix from priorityPrefix() for a whole record. Nothing is kept
 * between calls.
 */
#include "JournalStream.h"

#include <cstdlib>

#ifndef _WIN32
#include <sys/stat.h>

#include <charconv>
#endif

bool JournalStream::isJournal([[maybe_unused]] int descriptor) {
#ifdef _WIN32
  return false;
#else
  const char* named = std::getenv("JOURNAL_STREAM");
  if (named == nullptr) {
    return false;
  }
  const std::string_view text(named);
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) {
    return false;
  }
  unsigned long long device = 0;
  unsigned long long inode = 0;
  const char* end = text.data() + text.size();
  const auto first = std::from_chars(text.data(), text.data() + colon, device);
  const auto second = std::from_chars(text.data() + colon + 1, end, inode);
  // Both numbers must parse up to their last character: "8:1234" passes, while "8:", "8x:1234" and
  // a number too large for the type give false.
  if (first.ec != std::errc() || first.ptr != text.data() + colon || second.ec != std::errc() ||
      second.ptr != end) {
    return false;
  }
  struct stat status {};
  // An output redirected elsewhere (a file, a pipe) inherits the variable but not the stream.
  return ::fstat(descriptor, &status) == 0 &&
         static_cast<unsigned long long>(status.st_dev) == device &&
         static_cast<unsigned long long>(status.st_ino) == inode;
#endif
}

std::string_view JournalStream::priorityPrefix(log4cplus::LogLevel level) {
  // Tested from the highest down, so a level between WARN and ERROR gets "<4>".
  if (level >= log4cplus::ERROR_LOG_LEVEL) {
    return "<3>";
  }
  if (level >= log4cplus::WARN_LOG_LEVEL) {
    return "<4>";
  }
  if (level >= log4cplus::INFO_LOG_LEVEL) {
    return "<6>";
  }
  return "<7>";
}

void JournalStream::appendWithPriority(std::string& out, log4cplus::LogLevel level,
                                       std::string_view record) {
  const std::string_view prefix = priorityPrefix(level);
  while (!record.empty()) {
    const auto end = record.find('\n');
    // The newline stays with its line: "a\nb\n" at WARN becomes "<4>a\n<4>b\n", with no prefix
    // after the last newline.
    const auto line = end == std::string_view::npos ? record.size() : end + 1;
    out.append(prefix).append(record.substr(0, line));
    record.remove_prefix(line);
  }
}
