/*
 * Flushes standard output on a repeating timer, each completed wait arming the next until stop()
 * breaks the chain.
 */
#include "LogFlusher.h"

#include <iostream>

LogFlusher::LogFlusher(asio::any_io_executor executor) : timer_(std::move(executor)) {}

LogFlusher::~LogFlusher() {
  std::cout.flush();
}

void LogFlusher::start() {
  stopped_ = false;
  waitForNextFlush();
}

void LogFlusher::stop() {
  stopped_ = true;
  timer_.cancel();
  std::cout.flush();
}

void LogFlusher::waitForNextFlush() {
  timer_.expires_after(INTERVAL);
  timer_.async_wait([this](const std::error_code& error) {
    // cancel() cannot recall a wait that has already completed and is queued, so stopped_ is
    // checked as well as the error.
    if (error || stopped_) {
      return;
    }
    std::cout.flush();  // nothing to write costs nothing
    waitForNextFlush();
  });
}
