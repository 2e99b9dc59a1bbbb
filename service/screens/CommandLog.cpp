/*
 * Collects entries until CAPACITY, then overwrites in place, and unrolls the ring for readers.
 */
#include "CommandLog.h"

void CommandLog::add(std::shared_ptr<const LoggedCommand> command) {
  if (ring_.size() < CAPACITY) {
    ring_.push_back(std::move(command));
    return;
  }
  ring_[oldest_] = std::move(command);
  oldest_ = (oldest_ + 1) % ring_.size();
}

std::vector<std::shared_ptr<const LoggedCommand>> CommandLog::entries() const {
  std::vector<std::shared_ptr<const LoggedCommand>> oldestFirst;
  oldestFirst.reserve(ring_.size());
  // With oldest_ at 3 in a full log, slots 3 to 99 go first, then 0 to 2. Until an overwrite
  // oldest_ is 0, and the second insert adds nothing.
  const auto oldest = ring_.begin() + static_cast<std::ptrdiff_t>(oldest_);
  oldestFirst.insert(oldestFirst.end(), oldest, ring_.end());
  oldestFirst.insert(oldestFirst.end(), ring_.begin(), oldest);
  return oldestFirst;
}
