/*
 * Times out connections whose deadline has passed, with one asio timer set for the earliest of
 * them. watch() adds a connection and arms the timer; its handler runs clearDue() and arms again
 * for those left. No lock is taken, so calls must not overlap the handler. After stop(), watch()
 * has no effect.
 */
#include "ScreenCleaner.h"

#include <algorithm>

#include "Connection.h"

ScreenCleaner::ScreenCleaner(asio::any_io_executor executor) : timer_(std::move(executor)) {}

void ScreenCleaner::watch(std::shared_ptr<Connection> connection) {
  if (stopped_ || std::find(watched_.begin(), watched_.end(), connection) != watched_.end()) {
    return;
  }
  watched_.push_back(std::move(connection));
  arm();
}

bool ScreenCleaner::isWatching(const Connection& connection) const {
  return std::any_of(watched_.begin(), watched_.end(),
                     [&](const auto& watched) { return watched.get() == &connection; });
}

std::optional<ScreenCleaner::Clock::time_point> ScreenCleaner::clearDue(Clock::time_point now) {
  // Due connections are moved out before timeOut() is called, so a call back into watch() cannot
  // disturb the erase, and these pointers keep them alive meanwhile.
  std::vector<std::shared_ptr<Connection>> due;
  std::erase_if(watched_, [&](const std::shared_ptr<Connection>& connection) {
    if (now < connection->getDeadline()) {
      return false;
    }
    due.push_back(connection);
    return true;
  });
  for (const auto& connection : due) {
    connection->timeOut();
  }
  std::optional<Clock::time_point> next;
  for (const auto& connection : watched_) {
    next = next ? std::min(*next, connection->getDeadline()) : connection->getDeadline();
  }
  return next;
}

// The timer waits for the earliest deadline known when it was armed; a deadline pushed back
// meanwhile is found when it fires, and the timer waits again.
void ScreenCleaner::arm() {
  if (watched_.empty() || stopped_) {
    return;
  }
  Clock::time_point earliest = watched_.front()->getDeadline();
  for (const auto& connection : watched_) {
    earliest = std::min(earliest, connection->getDeadline());
  }
  // A timer set for 10 s also covers a deadline at 12 s; one at 8 s replaces the wait, which ends
  // the old one with an error.
  if (armedFor_ && *armedFor_ <= earliest) {
    return;
  }
  armedFor_ = earliest;
  timer_.expires_at(earliest);
  timer_.async_wait([this](const std::error_code& error) {
    if (error) {
      return;  // re-armed for an earlier deadline, or stopped
    }
    // Must be cleared before arm(), which would otherwise take the past time for a pending wait
    // and never set the timer again.
    armedFor_.reset();
    clearDue(Clock::now());
    arm();
  });
}

void ScreenCleaner::stop() {
  stopped_ = true;
  timer_.cancel();
  armedFor_.reset();
  // A handler already queued when the timer is cancelled then finds nothing to time out.
  watched_.clear();
}
