#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include <log4cplus/helpers/timehelper.h>
#include <log4cplus/spi/loggingevent.h>

// Where the log writer (LogWriter) puts one output's records: a descriptor, a file
// appender, any other appender. Called on the writer's thread only, one batch at a time.
class LogOutput {
 public:
  // One formatted record of a batch: where it ends in the batch's bytes and when it was made.
  struct Record {
    std::size_t end;
    log4cplus::helpers::Time time;
  };

  virtual ~LogOutput() = default;

  // Whether the records come as whole events (deliver()) rather than formatted bytes
  // (write()): an appender that is no stream of bytes formats them itself.
  virtual bool takesEvents() const { return false; }

  // Writes records that lie one after another in `bytes`, in order and each whole. Returns how
  // many of the last ones did not reach the output (a write that failed).
  virtual std::size_t write(std::string_view /*bytes*/, std::span<const Record> /*records*/) {
    return 0;
  }
  virtual void deliver(const log4cplus::spi::InternalLoggingEvent& /*event*/) {}

  // Once every record given is out.
  virtual void close() {}
};
