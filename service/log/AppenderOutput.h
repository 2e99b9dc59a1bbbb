#pragma once

#include <log4cplus/appender.h>

#include "LogOutput.h"

// An appender of log4cplus's, written to from the log writer's thread. A file appender
// (FileAppender, RollingFileAppender, DailyRollingFileAppender, TimeBasedRollingFileAppender)
// takes records already formatted: a batch of them is one append, written through a layout
// that passes its bytes on, so the appender keeps its own file, rolling, flushing and error
// handling, at one call a batch. A batch never spans the turn of a second: the appender
// decides whether to roll its file over by the time of the append, which is its first
// record's. Any other appender takes whole events and formats them itself.
class AppenderOutput : public LogOutput {
 public:
  // Gives a file appender the layout that passes bytes on.
  explicit AppenderOutput(log4cplus::SharedAppenderPtr appender);

  bool takesEvents() const override { return !takesBytes_; }
  std::size_t write(std::string_view bytes, std::span<const Record> records) override;
  void deliver(const log4cplus::spi::InternalLoggingEvent& event) override;
  void close() override;

 private:
  log4cplus::SharedAppenderPtr appender_;
  const bool takesBytes_;
};
