#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <log4cplus/helpers/timehelper.h>
#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>

class LogWriter;
class QueuedAppender;

// Makes one logger's records at a fraction of what log4cplus's macros cost: a record of the
// parts given, made at the time given, goes straight to the queues of the outputs that
// log4cplus would hand it to (the appenders of the logger and of its ancestors, as far as
// additivity goes), formatted there. Levels, thresholds and the MDC count as they always do.
// Where an output needs what only a log4cplus event carries (a filter, a layout of its own,
// the NDC, the thread, the place in the code), or an appender is not the service's
// (QueuedAppender), the record goes through log4cplus instead, with the same text.
//
// Records go straight to the queues of `writer`'s outputs only, the log writer of the
// service's logging set-up: without one, every record goes through log4cplus. What it learns
// of the loggers' appenders is learnt again whenever the writer says that the logging was set
// up again. Used by one thread at a time; the writer outlives it.
class LogRecorder {
 public:
  using Time = log4cplus::helpers::Time;

  explicit LogRecorder(log4cplus::Logger logger, const LogWriter* writer = nullptr)
      : logger_(std::move(logger)), writer_(writer) {}

  // One record of the parts, one after another; nothing when the level is not enabled.
  void log(log4cplus::LogLevel level, Time time, std::initializer_list<std::string_view> parts);

  static Time now() { return log4cplus::helpers::now(); }

 private:
  struct Output {
    QueuedAppender* appender;
    log4cplus::LogLevel threshold;
  };

  void learnRoute();

  const log4cplus::Logger logger_;
  const LogWriter* const writer_;
  // The appenders a record goes to, as of that set-up; none while it must go through
  // log4cplus.
  std::vector<Output> route_;
  std::vector<log4cplus::SharedAppenderPtr> held_;  // keeps route_'s appenders alive
  bool direct_ = false;
  // The writer's set-up it was learnt at, once it was.
  bool learnt_ = false;
  unsigned learntAt_ = 0;
  std::string message_;
};
