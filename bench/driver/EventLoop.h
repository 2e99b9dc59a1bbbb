#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "UniqueFd.h"

// The driver's single thread: one epoll set for every socket of every simulated host, and
// timers on the steady clock (a timerfd armed for the earliest one, so pacing is not held
// to epoll's millisecond time-outs). Handlers run one at a time, never concurrently.
//
// Written by hand rather than on Asio, which the service runs on: what measures the service
// shares none of its libraries, so a cost or a fault in them cannot hide in both, and the
// driver's own cost per packet stays small and plain to see (one epoll_wait, one read).
class EventLoop {
 public:
  using Clock = std::chrono::steady_clock;
  using IoHandler = std::function<void(std::uint32_t events)>;
  using Action = std::function<void()>;

  // A registration or a timer; 0 is none.
  using Id = std::uint64_t;

  EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Watches fd for the epoll events given (edge-triggered if EPOLLET is among them).
  Id watch(int fd, std::uint32_t events, IoHandler handler);
  // Forgets a registration; events already fetched for it are dropped. Call before closing
  // the descriptor.
  void unwatch(Id registration);

  Id at(Clock::time_point when, Action action);
  Id after(Clock::duration delay, Action action) {
    return at(Clock::now() + delay, std::move(action));
  }
  void cancel(Id timer);

  // Runs handlers and timers until done() is true or the deadline passes; done() is asked
  // after every round of events and at least every few milliseconds. Returns done()'s answer.
  bool runUntil(Clock::time_point deadline, const std::function<bool()>& done);
  void runFor(Clock::duration duration);

 private:
  struct Registration {
    int fd;
    IoHandler handler;
  };
  using TimerKey = std::pair<Clock::time_point, Id>;

  void dispatchIo(int timeoutMs);
  void runDueTimers();
  void armTimerFd();

  UniqueFd epoll_;
  UniqueFd timerFd_;
  Id nextId_ = 1;
  std::unordered_map<Id, Registration> registrations_;
  std::vector<std::unordered_map<Id, Registration>::node_type> retired_;
  std::map<TimerKey, Action> timers_;
  std::unordered_map<Id, Clock::time_point> timerDeadlines_;
  Clock::time_point armedFor_ = Clock::time_point::max();
};
