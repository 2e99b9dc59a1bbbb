#pragma once

#include <chrono>

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>

// Flushes standard output, where the default logging setup writes its records without a
// flush each, a few times a second and when stopped: records reach the terminal, file or
// journal within INTERVAL, and a stop loses none.
//
// start() and stop() are called on the executor given (the event loop's own).
class LogFlusher {
 public:
  static constexpr std::chrono::milliseconds INTERVAL{250};

  explicit LogFlusher(asio::any_io_executor executor);
  ~LogFlusher();

  LogFlusher(const LogFlusher&) = delete;
  LogFlusher& operator=(const LogFlusher&) = delete;

  void start();
  void stop();

 private:
  void waitForNextFlush();

  asio::steady_timer timer_;
  bool stopped_ = false;
};
