#include "LogFlusher.h"

#include <iostream>

#include <asio/post.hpp>

std::atomic<bool> LogFlusher::pending_{false};
std::mutex LogFlusher::startedMutex_;
LogFlusher* LogFlusher::started_ = nullptr;

LogFlusher::LogFlusher(asio::any_io_executor executor)
    : executor_(executor), timer_(std::move(executor)) {}

LogFlusher::~LogFlusher() {
  {
    std::lock_guard lock(startedMutex_);
    if (started_ == this) {
      started_ = nullptr;
    }
  }
  std::cout.flush();
}

void LogFlusher::start() {
  {
    std::lock_guard lock(startedMutex_);
    started_ = this;
  }
  if (pending_.load()) {
    arm();  // records written before the start
  }
}

void LogFlusher::stop() {
  {
    std::lock_guard lock(startedMutex_);
    if (started_ == this) {
      started_ = nullptr;
    }
  }
  armed_ = false;
  timer_.cancel();
  pending_.store(false);
  std::cout.flush();
}

void LogFlusher::recordWritten() {
  if (pending_.exchange(true)) {
    return;  // a flush is already due
  }
  std::lock_guard lock(startedMutex_);
  if (started_ != nullptr) {
    // Looked up again on the loop: the flusher may have stopped meanwhile.
    asio::post(started_->executor_, [] {
      std::lock_guard lock(startedMutex_);
      if (started_ != nullptr) {
        started_->arm();
      }
    });
  }
}

void LogFlusher::arm() {
  if (armed_) {
    return;
  }
  armed_ = true;
  timer_.expires_after(INTERVAL);
  timer_.async_wait([this](const std::error_code& error) {
    if (error || !armed_) {
      return;
    }
    armed_ = false;
    // Cleared first: a record written from now on asks for the next flush.
    pending_.store(false);
    std::cout.flush();
  });
}
