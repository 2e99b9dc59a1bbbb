#pragma once

#include <asio/any_io_executor.hpp>

// Hands the log records made in one turn of the service's event loop to the log writer
// (LogWriter) together, once the turn's work is done, instead of one by one as they are made:
// a busy host's records then cost the writer one wake-up and one write a turn. Every record is
// handed over before the loop waits for more work. Does nothing when no log writer runs (the
// tests' services log to log4cplus's appenders directly).
//
// start() and stop() are called on the loop (the executor given, which one thread runs).
class LogFlusher {
 public:
  explicit LogFlusher(asio::any_io_executor executor) : executor_(std::move(executor)) {}
  ~LogFlusher();

  LogFlusher(const LogFlusher&) = delete;
  LogFlusher& operator=(const LogFlusher&) = delete;

  void start();
  // Records are handed over as they are made again; those of this turn at once.
  void stop();

 private:
  asio::any_io_executor executor_;
  bool started_ = false;
};
