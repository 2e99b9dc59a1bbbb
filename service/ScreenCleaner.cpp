#include "ScreenCleaner.h"

#include <algorithm>
#include <chrono>

#include "Connection.h"

ScreenCleaner::~ScreenCleaner() {
  stop();
}

std::int64_t ScreenCleaner::currentTimeMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void ScreenCleaner::watch(std::shared_ptr<Connection> connection) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || std::find(watched_.begin(), watched_.end(), connection) != watched_.end()) {
      return;
    }
    watched_.push_back(std::move(connection));
    woken_ = true;
    if (!thread_.joinable()) {
      thread_ = std::thread([this] { run(); });
    }
  }
  changed_.notify_all();
}

bool ScreenCleaner::isWatching(const Connection& connection) const {
  std::lock_guard lock(mutex_);
  return std::any_of(watched_.begin(), watched_.end(),
                     [&](const auto& watched) { return watched.get() == &connection; });
}

std::optional<std::int64_t> ScreenCleaner::clearDue(std::int64_t nowMs) {
  std::vector<std::shared_ptr<Connection>> due;
  std::optional<std::int64_t> next;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(watched_, [&](const std::shared_ptr<Connection>& connection) {
      const std::int64_t deadline = connection->getLastAction() + connection->getDisplayTimeout();
      if (nowMs >= deadline) {
        due.push_back(connection);
        return true;
      }
      next = next ? std::min(*next, deadline) : deadline;
      return false;
    });
  }
  // Outside the lock: the clear is a network send, and a screen installed meanwhile must
  // be able to ask for a new watch.
  for (const auto& connection : due) {
    connection->timeOut();
  }
  return next;
}

void ScreenCleaner::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) {
    thread_.join();
  }
  std::lock_guard lock(mutex_);
  watched_.clear();
}

void ScreenCleaner::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    woken_ = false;
    lock.unlock();
    const auto next = clearDue(currentTimeMillis());
    lock.lock();
    const auto awake = [this] { return stopping_ || woken_; };
    if (!next) {
      changed_.wait(lock, awake);
    } else {
      const auto wait =
          std::chrono::milliseconds(std::max<std::int64_t>(*next - currentTimeMillis(), 0));
      changed_.wait_for(lock, wait, awake);
    }
  }
}
