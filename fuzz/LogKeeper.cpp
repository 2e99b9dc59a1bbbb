/*
 * Registers one appender on log4cplus's root logger and copies each event it is handed into a
 * vector, with a mutex guarding every access, so records can be read or cleared while other
 * threads log.
 */
#include "LogKeeper.h"

#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

LogKeeper& LogKeeper::install(log4cplus::LogLevel threshold) {
  static log4cplus::Initializer logging;
  static LogKeeper* const recorder = [threshold] {
    auto* made = new LogKeeper();
    made->setThreshold(threshold);
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    root.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
    root.addAppender(log4cplus::SharedAppenderPtr(made));  // which owns it from now on
    return made;
  }();
  return *recorder;
}

LogKeeper::~LogKeeper() {
  // The base destructor cannot reach this class's overrides, so log4cplus has each appender's own
  // destructor call this.
  destructorImpl();
}

std::vector<LogKeeper::Record> LogKeeper::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

void LogKeeper::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

void LogKeeper::append(const log4cplus::spi::InternalLoggingEvent& event) {
  std::lock_guard lock(mutex_);
  records_.push_back({event.getLoggerName(), event.getMessage()});
}
