#pragma once

#include <map>
#include <memory>
#include <string>

#include <log4cplus/configurator.h>

#include "LogWriter.h"

// Reads the operator's log4cplus properties as log4cplus's own configurator does (the same
// appenders, layouts, levels, thresholds, filters and additivity), and then:
//   - puts a QueuedAppender in each appender's place, so that records reach it through the
//     log writer: a console appender becomes the writer's own output on standard output (or
//     error), a file appender takes records formatted already, any other appender whole
//     events. Each line written to the journal starts with its record's syslog priority;
//   - makes each TimeBasedRollingFileAppender a DailyFileAppender, whose daily files stay right
//     across stops;
//   - keeps log4cplus's pool of threads, which only an asynchronous appender uses, to one
//     thread unless the file sets log4cplus.threadPoolSize (log4cplus's configurator would
//     start four whatever the service asked for before).
class LogConfigurator : public log4cplus::PropertyConfigurator {
 public:
  LogConfigurator(const std::string& file, std::shared_ptr<LogWriter> writer);
  // The same for properties the service holds itself.
  LogConfigurator(const log4cplus::helpers::Properties& properties,
                  std::shared_ptr<LogWriter> writer);

  void configure() override;

 protected:
  void addAppender(log4cplus::Logger& logger, log4cplus::SharedAppenderPtr& appender) override;

 private:
  log4cplus::SharedAppenderPtr queued(const log4cplus::SharedAppenderPtr& appender);

  std::shared_ptr<LogWriter> writer_;
  // By appender name: an appender may serve several loggers.
  std::map<std::string, log4cplus::SharedAppenderPtr> queued_;
};
