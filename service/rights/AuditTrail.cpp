/*
 * Appends changes to a bounded queue and keeps two running counts, which go on growing after old
 * entries are dropped.
 */
#include "AuditTrail.h"

void AuditTrail::record(Entry entry) {
  std::function<void()> recorded;
  {
    std::lock_guard lock(mutex_);
    if (entry.user) {
      ++windowChanges_;
    }
    ++total_;
    entries_.push_back(std::move(entry));
    if (entries_.size() > CAPACITY) {
      entries_.pop_front();
    }
    // Copied under the lock and called after it, so the callback can itself call entries() or
    // total() without locking the mutex twice.
    recorded = recorded_;
  }
  if (recorded) {
    recorded();
  }
}

std::vector<AuditTrail::Entry> AuditTrail::entries() const {
  std::lock_guard lock(mutex_);
  return {entries_.rbegin(), entries_.rend()};
}

std::uint64_t AuditTrail::windowChanges() const {
  std::lock_guard lock(mutex_);
  return windowChanges_;
}

std::uint64_t AuditTrail::total() const {
  std::lock_guard lock(mutex_);
  return total_;
}

void AuditTrail::onRecorded(std::function<void()> recorded) {
  std::lock_guard lock(mutex_);
  recorded_ = std::move(recorded);
}
