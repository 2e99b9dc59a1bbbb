#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>

class Connection;

// Takes a window away from a connection once its display time-out has passed without a
// screen change. One timer on the host's strand serves every connection of the host: it
// waits for the earliest deadline (last screen change + display time-out, on the steady
// clock), reads each deadline afresh when it fires (a screen change meanwhile pushes it
// back) and times out the connections whose deadline has passed. A connection is watched
// from its first screen after a time-out until the next time-out; since the timer and the
// screens share the strand, a time-out never falls between a redraw's clear and its drawing.
//
// A record that leaves its host's table while watched still gets its clear at its deadline,
// for its connection id.
//
// Every member function is called on the host's strand.
class ScreenCleaner {
 public:
  using Clock = std::chrono::steady_clock;
  // Clears every button the service shows to a connection id.
  using ClearButtons = std::function<void(std::int8_t connId)>;

  ScreenCleaner(asio::any_io_executor executor, ClearButtons clearButtons);

  ScreenCleaner(const ScreenCleaner&) = delete;
  ScreenCleaner& operator=(const ScreenCleaner&) = delete;

  // Watches the connection until its deadline passes; nothing changes if it is watched
  // already.
  void watch(Connection& connection);
  bool isWatching(const Connection& connection) const;
  // The record is leaving its host's table: from now on its deadline stands as it is.
  void recordLeft(const Connection& connection);

  // Times out every watched connection whose deadline is at or before `now`. Returns the
  // earliest deadline still pending.
  std::optional<Clock::time_point> clearDue(Clock::time_point now);

  // Nothing is timed out any more; pending deadlines are dropped.
  void stop();

 private:
  struct Watched {
    Connection* record;  // none once it has left the table
    std::int8_t connId;
    Clock::time_point deadline;  // read from the record while it is in the table

    Clock::time_point currentDeadline() const;
  };

  std::optional<Clock::time_point> earliestDeadline() const;
  void arm();

  asio::steady_timer timer_;
  const ClearButtons clearButtons_;
  std::optional<Clock::time_point> armedFor_;
  std::vector<Watched> watched_;
  bool stopped_ = false;
};
