/*
 * Watches connections until their deadlines pass, then times out the record or, if it has left,
 * clears the buttons by connection id. One timer serves the whole list: watch() and the timer's
 * handler both go through arm(). A present record is asked for its deadline each time, so it may
 * move; recordLeft() freezes the last one. After stop(), watch() does nothing.
 */
#include "ScreenCleaner.h"

#include <cassert>

#include <algorithm>

#include "Connection.h"
#include "ExecutorCheck.h"

ScreenCleaner::ScreenCleaner(asio::any_io_executor executor, ClearButtons clearButtons)
    : timer_(std::move(executor)), clearButtons_(std::move(clearButtons)) {}

ScreenCleaner::Clock::time_point ScreenCleaner::Watched::currentDeadline() const {
  return record != nullptr ? record->getDeadline() : deadline;
}

void ScreenCleaner::watch(Connection& connection) {
  assert(runsOn(timer_.get_executor()));
  if (stopped_ || isWatching(connection)) {
    return;
  }
  watched_.push_back({&connection, connection.getConnId(), connection.getDeadline()});
  arm();
}

bool ScreenCleaner::isWatching(const Connection& connection) const {
  return std::any_of(watched_.begin(), watched_.end(),
                     [&](const Watched& watched) { return watched.record == &connection; });
}

// Must be called while the record still exists: the entry holds a plain pointer to it, and the
// deadline is copied from it here.
void ScreenCleaner::recordLeft(const Connection& connection) {
  assert(runsOn(timer_.get_executor()));
  for (auto& watched : watched_) {
    if (watched.record == &connection) {
      watched.deadline = connection.getDeadline();
      watched.record = nullptr;
    }
  }
}

std::optional<ScreenCleaner::Clock::time_point> ScreenCleaner::clearDue(Clock::time_point now) {
  // Due entries are taken out first, so a callback that changes watched_ does not disturb the pass
  // over it. A deadline equal to now is already due.
  std::vector<Watched> due;
  std::erase_if(watched_, [&](const Watched& watched) {
    if (now < watched.currentDeadline()) {
      return false;
    }
    due.push_back(watched);
    return true;
  });
  for (const auto& watched : due) {
    if (watched.record != nullptr) {
      watched.record->timeOut();
    } else {
      clearButtons_(watched.connId);
    }
  }
  return earliestDeadline();
}

std::optional<ScreenCleaner::Clock::time_point> ScreenCleaner::earliestDeadline() const {
  std::optional<Clock::time_point> earliest;
  for (const auto& watched : watched_) {
    earliest =
        earliest ? std::min(*earliest, watched.currentDeadline()) : watched.currentDeadline();
  }
  return earliest;
}

// The timer waits for the earliest deadline known when it was armed; a deadline pushed back
// meanwhile is found when it fires, and the timer waits again.
void ScreenCleaner::arm() {
  const auto earliest = earliestDeadline();
  // Armed for second 10, a deadline at 12 changes nothing, while one at 8 moves the timer, which
  // cancels the pending wait.
  if (!earliest || stopped_ || (armedFor_ && *armedFor_ <= *earliest)) {
    return;
  }
  armedFor_ = earliest;
  timer_.expires_at(*earliest);
  timer_.async_wait([this](const std::error_code& error) {
    if (error) {
      return;  // re-armed for an earlier deadline, or stopped
    }
    // Reset before clearing: a past time left here would count as the earlier one and keep arm()
    // from waiting again.
    armedFor_.reset();
    clearDue(Clock::now());
    arm();
  });
}

void ScreenCleaner::stop() {
  assert(runsOn(timer_.get_executor()));
  stopped_ = true;
  timer_.cancel();
  armedFor_.reset();
  watched_.clear();
}
