#pragma once

#include <chrono>
#include <string>

#include <log4cplus/layout.h>

// The layout of the default console output: "yyyy-MM-dd HH:mm:ss,SSS LEVEL logger[host] -
// message", local time, one record a line, the host's text form (HostLogContext) only while
// one is named; what the pattern "%D{%Y-%m-%d %H:%M:%S,%q} %-5p %c%X{host} - %m%n" gives,
// with the date formatted once a second instead of for every record (a busy host logs
// several records per command). Written to the journal, each line starts with the record's
// syslog priority (JournalStream). Each record written tells the LogFlusher that output
// waits to be flushed.
//
// Formats on the thread that made the record: the host is read from that thread's context.
class ConsoleLayout : public log4cplus::Layout {
 public:
  explicit ConsoleLayout(bool journal = false) : journal_(journal) {}

  void formatAndAppend(log4cplus::tostream& output,
                       const log4cplus::spi::InternalLoggingEvent& event) override;

 private:
  const bool journal_;
  // Appenders call their layout under their own lock: the cache needs none of its own.
  std::chrono::sys_seconds cachedSecond_{};
  std::string cachedDate_;
  std::string line_;
  std::string prefixed_;
};
