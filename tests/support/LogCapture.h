#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <log4cplus/appender.h>
#include <log4cplus/loglevel.h>

// Records every log event of the process while it lives, for tests that check what the
// service logged.
class LogCapture {
 public:
  struct Event {
    std::string logger;
    log4cplus::LogLevel level;
    std::string message;
    std::string host;  // the host named in the logging context (HostLogContext)
  };

  LogCapture();
  ~LogCapture();

  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Event> events() const;
  // Messages of one logger, optionally only of one level.
  std::vector<std::string> messages(const std::string& logger,
                                    log4cplus::LogLevel level = log4cplus::NOT_SET_LOG_LEVEL) const;
  // True when some message starts with `start`.
  bool contains(const std::string& start) const;
  // Waits until some message starts with `start`; false after the timeout.
  bool waitFor(const std::string& start, int timeoutMs = 5000) const;
  std::size_t count(const std::string& start) const;
  void clear();

 private:
  class Recorder;
  log4cplus::SharedAppenderPtr appender_;
  Recorder* recorder_;
};
