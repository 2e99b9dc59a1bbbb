#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The last changes of who may run what, as their audit lines tell them: made in the window (by
// whom, on which host), by hand in the files, or a right that ended. Kept in memory for whoever
// looks (the status page); the log keeps every line for ever.
//
// Safe on any thread.
class AuditTrail {
 public:
  using Clock = std::chrono::system_clock;
  static constexpr std::size_t CAPACITY = 200;

  struct Entry {
    Clock::time_point time;
    std::optional<std::string> user;  // who made it in the window
    std::optional<std::string> host;  // where ("hostname:port")
    std::string change;               // as the audit line tells it
  };

  // One more change; the oldest goes beyond CAPACITY. `recorded`, if set, is then called.
  void record(Entry entry);
  // Newest first.
  std::vector<Entry> entries() const;
  // Changes made in the window, and every change, since the start.
  std::uint64_t windowChanges() const;
  std::uint64_t total() const;
  // Called after each record, outside the lock, on the recording thread.
  void onRecorded(std::function<void()> recorded);

 private:
  mutable std::mutex mutex_;
  std::deque<Entry> entries_;
  std::uint64_t windowChanges_ = 0;
  std::uint64_t total_ = 0;
  std::function<void()> recorded_;
};
