#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <mutex>

#include <asio/any_io_executor.hpp>

// How many host sessions may hold a descriptor at once. An attempt to open a session takes a
// slot before it opens its socket and keeps it, once the session is open, until the session
// is given up; so a session that is open is never asked to make room. Attempts that find no
// slot free wait for one in the order they asked, and are started as slots come back.
//
// Shared by every host: every member function may be called on any thread.
class ConnectionBudget {
 public:
  static constexpr std::size_t UNLIMITED = std::numeric_limits<std::size_t>::max();

  // One attempt's hold on a slot, or its place in the queue for one, until it is released
  // (or destroyed): a held slot goes back to the budget, a place in the queue is given up.
  class Claim {
   public:
    Claim() = default;
    ~Claim() { release(); }
    Claim(Claim&& other) noexcept;
    Claim& operator=(Claim&& other) noexcept;

    // True when the request found a slot free: `granted` is never called then. Unlike
    // !isWaiting(), it cannot change between the request and the look.
    bool heldAtOnce() const { return heldAtOnce_; }
    // True while the claim waits for a slot.
    bool isWaiting() const;
    // Idempotent.
    void release();

   private:
    friend class ConnectionBudget;
    Claim(ConnectionBudget* budget, std::uint64_t id, bool heldAtOnce)
        : budget_(budget), id_(id), heldAtOnce_(heldAtOnce) {}

    ConnectionBudget* budget_ = nullptr;
    std::uint64_t id_ = 0;
    bool heldAtOnce_ = false;
  };

  explicit ConnectionBudget(std::size_t slots = UNLIMITED);

  ConnectionBudget(const ConnectionBudget&) = delete;
  ConnectionBudget& operator=(const ConnectionBudget&) = delete;

  // Asks for a slot. When one is free and nobody waits before, the claim holds it at once
  // (heldAtOnce()) and `granted` is never called; otherwise the claim waits, and `granted` is
  // posted to `executor` when a slot has become the claim's. The budget outlives its claims.
  Claim request(asio::any_io_executor executor, std::function<void()> granted);

  std::size_t slots() const { return slots_; }
  std::size_t held() const;
  std::size_t waiting() const;

 private:
  struct Waiter {
    asio::any_io_executor executor;
    std::function<void()> granted;
  };

  void release(std::uint64_t id);
  bool isWaiting(std::uint64_t id) const;

  const std::size_t slots_;
  mutable std::mutex mutex_;
  std::size_t held_ = 0;
  std::uint64_t lastId_ = 0;
  // Ids only grow, so the first entry is the one that has waited longest.
  std::map<std::uint64_t, Waiter> waiting_;
};
