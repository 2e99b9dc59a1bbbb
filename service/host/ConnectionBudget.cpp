/*
 * Shares out a fixed number of slots and queues the requests beyond them by id. A claim is just a
 * budget pointer and an id; whether it holds a slot or waits is told by the id's presence in
 * waiting_.
 */
#include "ConnectionBudget.h"

#include <utility>
#include <vector>

#include <asio/post.hpp>

ConnectionBudget::Claim::Claim(Claim&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)),
      id_(std::exchange(other.id_, 0)),
      heldAtOnce_(other.heldAtOnce_) {}

ConnectionBudget::Claim& ConnectionBudget::Claim::operator=(Claim&& other) noexcept {
  // Without this test a self-move would release the claim's own slot.
  if (this != &other) {
    release();
    budget_ = std::exchange(other.budget_, nullptr);
    id_ = std::exchange(other.id_, 0);
    heldAtOnce_ = other.heldAtOnce_;
  }
  return *this;
}

bool ConnectionBudget::Claim::isWaiting() const {
  return budget_ != nullptr && budget_->isWaiting(id_);
}

void ConnectionBudget::Claim::release() {
  if (auto* budget = std::exchange(budget_, nullptr)) {
    budget->release(id_);
  }
}

ConnectionBudget::ConnectionBudget(std::size_t slots) : slots_(slots) {}

ConnectionBudget::Claim ConnectionBudget::request(asio::any_io_executor executor,
                                                  std::function<void()> granted) {
  const std::lock_guard lock(mutex_);
  const std::uint64_t id = ++lastId_;
  // The queue must be empty too, so that a newcomer cannot overtake a waiter.
  if (held_ < slots_ && waiting_.empty()) {
    ++held_;
    return Claim(this, id, true);
  }
  waiting_.emplace(id, Waiter{std::move(executor), std::move(granted)});
  return Claim(this, id, false);
}

void ConnectionBudget::release(std::uint64_t id) {
  std::vector<Waiter> granted;
  {
    const std::lock_guard lock(mutex_);
    // A waiter never took a slot, so held_ stays as it is.
    if (waiting_.erase(id) > 0) {
      return;
    }
    --held_;
    // The slot is counted for the waiter before its callback runs. With 2 slots held and ids 3 and
    // 4 waiting, one release takes held_ from 2 to 1 and back to 2; 4 still waits.
    while (held_ < slots_ && !waiting_.empty()) {
      ++held_;
      granted.push_back(std::move(waiting_.begin()->second));
      waiting_.erase(waiting_.begin());
    }
  }
  // Outside the lock, which only guards the counts and the queue.
  for (auto& waiter : granted) {
    asio::post(waiter.executor, std::move(waiter.granted));
  }
}

bool ConnectionBudget::isWaiting(std::uint64_t id) const {
  const std::lock_guard lock(mutex_);
  return waiting_.contains(id);
}

std::size_t ConnectionBudget::held() const {
  const std::lock_guard lock(mutex_);
  return held_;
}

std::size_t ConnectionBudget::waiting() const {
  const std::lock_guard lock(mutex_);
  return waiting_.size();
}
