#pragma once

#include <atomic>
#include <chrono>
#include <mutex>

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>

// Flushes standard output, where the default logging setup writes its records without a
// flush each: a record reaches the terminal, file or journal within INTERVAL of being
// written, and a stop loses none. The flusher wakes only when records wait, so an idle
// service does not wake for it at all.
//
// start() and stop() are called on the executor given (the event loop's own); one flusher
// is started at a time. recordWritten() may be called from any thread.
class LogFlusher {
 public:
  static constexpr std::chrono::milliseconds INTERVAL{250};

  explicit LogFlusher(asio::any_io_executor executor);
  ~LogFlusher();

  LogFlusher(const LogFlusher&) = delete;
  LogFlusher& operator=(const LogFlusher&) = delete;

  void start();
  void stop();

  // Called by the console layout after it has written a record.
  static void recordWritten();

 private:
  void arm();

  asio::any_io_executor executor_;
  asio::steady_timer timer_;
  bool armed_ = false;

  static std::atomic<bool> pending_;  // records written since the last flush
  static std::mutex startedMutex_;    // guards started_
  static LogFlusher* started_;
};
