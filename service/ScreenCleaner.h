#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class Connection;

// Takes a window away from a connection once its display time-out has passed without a
// screen change. One timer thread serves every connection of a host: it sleeps until the
// earliest deadline, reads each deadline afresh when it wakes (a screen change meanwhile
// pushes it back), and clears a connection once its deadline has passed. A connection is
// watched from its first screen after a time-out until the next time-out.
class ScreenCleaner {
 public:
  ScreenCleaner() = default;
  // Stops the timer and waits for it; deadlines still pending do not fire.
  ~ScreenCleaner();

  ScreenCleaner(const ScreenCleaner&) = delete;
  ScreenCleaner& operator=(const ScreenCleaner&) = delete;

  // Watches the connection until its deadline passes; nothing changes if it is watched
  // already. The record stays alive while watched, also after it has left its host's table.
  void watch(std::shared_ptr<Connection> connection);
  bool isWatching(const Connection& connection) const;

  // One pass of the timer: times out every watched connection whose deadline (last screen
  // change + display time-out, in milliseconds since the epoch) is at or before `nowMs`.
  // Returns the earliest deadline still pending.
  std::optional<std::int64_t> clearDue(std::int64_t nowMs);

  void stop();

  static std::int64_t currentTimeMillis();

 private:
  void run();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  bool woken_ = false;
  std::vector<std::shared_ptr<Connection>> watched_;
  std::thread thread_;
};
