#pragma once

#include <chrono>
#include <string>

#include <log4cplus/layout.h>

// The layout of the default console output: "yyyy-MM-dd HH:mm:ss,SSS LEVEL logger - message",
// local time, one record a line; what the pattern "%D{%Y-%m-%d %H:%M:%S,%q} %-5p %c - %m%n"
// gives, with the date formatted once a second instead of for every record (a busy host
// logs several records per command). Each record written tells the LogFlusher that output
// waits to be flushed.
class ConsoleLayout : public log4cplus::Layout {
 public:
  void formatAndAppend(log4cplus::tostream& output,
                       const log4cplus::spi::InternalLoggingEvent& event) override;

 private:
  // Appenders call their layout under their own lock: the cache needs none of its own.
  std::chrono::sys_seconds cachedSecond_{};
  std::string cachedDate_;
  std::string line_;
};
