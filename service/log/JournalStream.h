#pragma once

#include <string>
#include <string_view>

#include <log4cplus/loglevel.h>

// The systemd journal as the reader of a console descriptor. systemd connects a service's
// standard output to the journal through a stream socket and names that socket in
// JOURNAL_STREAM ("device:inode"); a record written there may begin with its syslog priority
// ("<3>" for an error), which the journal keeps as the record's priority, so that
// `journalctl -p warning` shows warnings and worse. Written anywhere else (a terminal, a file,
// a pipe to another program), the prefix would only be noise.
class JournalStream {
 public:
  // True when the descriptor (1 or 2) is the stream JOURNAL_STREAM names. Never on Windows.
  static bool isJournal(int descriptor);

  // "<3>" for ERROR and FATAL, "<4>" for WARN, "<6>" for INFO, "<7>" for DEBUG and TRACE.
  static std::string_view priorityPrefix(log4cplus::LogLevel level);

  // Appends `record` to `out` with the level's prefix at the start of each of its lines: the
  // journal reads every line as an entry of its own.
  static void appendWithPriority(std::string& out, log4cplus::LogLevel level,
                                 std::string_view record);
};
