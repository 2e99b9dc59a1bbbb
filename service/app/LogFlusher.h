#pragma once

#include <asio/any_io_executor.hpp>

class LogWriter;

// Hands the log records made in one turn of the service's event loop to the log writer
// (LogWriter) together, once the turn's work is done, instead of one by one as they are made:
// a busy host's records then cost the writer one write a turn. Every record is handed over
// before the loop waits for more work. Does nothing without a log writer (the tests' services
// log to log4cplus's appenders directly).
//
// start() and stop() are called on the loop (the executor given, which one thread runs); the
// writer outlives the flusher.
class LogFlusher {
 public:
  LogFlusher(asio::any_io_executor executor, LogWriter* writer)
      : executor_(std::move(executor)), writer_(writer) {}
  ~LogFlusher();

  LogFlusher(const LogFlusher&) = delete;
  LogFlusher& operator=(const LogFlusher&) = delete;

  void start();
  // Records are handed over as they are made again; those of this turn at once.
  void stop();

 private:
  asio::any_io_executor executor_;
  LogWriter* const writer_;
  bool started_ = false;
};
