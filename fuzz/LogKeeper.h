#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <log4cplus/appender.h>
#include <log4cplus/loglevel.h>

// Keeps the records the code under test logs at `threshold` or above, for a fuzz target's
// checks. Installed on the root logger with every level on, so that every record is made as in
// a service that logs it; the records below the threshold go no further.
class LogKeeper : public log4cplus::Appender {
 public:
  struct Record {
    std::string logger;
    std::string message;
  };

  // The recorder of the process; installed at the first call, which sets the threshold.
  static LogKeeper& install(log4cplus::LogLevel threshold);

  ~LogKeeper() override;
  void close() override {}

  std::vector<Record> records() const;
  void clear();

 protected:
  void append(const log4cplus::spi::InternalLoggingEvent& event) override;

 private:
  LogKeeper() = default;

  mutable std::mutex mutex_;
  std::vector<Record> records_;
};
