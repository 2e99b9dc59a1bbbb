/*
 * Waits for sockets and timers on one epoll set. runUntil() alternates between asking done() and
 * one dispatchIo() round, which calls socket handlers by the id in their tag and, when the timerfd
 * fires, runDueTimers(). Timers sit in a map ordered by time and then id, and a second map from id
 * to time lets cancel() rebuild that key, so both maps must change together. Whatever changes the
 * timers then has armTimerFd() match the timerfd to the earliest one left.
 */
#include "EventLoop.h"

#include <sys/epoll.h>
#include <sys/timerfd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <system_error>
#include <vector>

namespace {

// The epoll tag of the timerfd; registrations count from 1.
constexpr std::uint64_t TIMER_TAG = 0;
// done() is asked at least this often, so a wait also notices what no event reports
// (a relay process that has ended).
constexpr std::chrono::milliseconds LONGEST_NAP{10};

[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

timespec toTimespec(EventLoop::Clock::time_point when) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  // The seconds and the remainder are split apart: 2,500,000,000 ns becomes 2 s and 500,000,000
  // ns.
  return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

}  // namespace

EventLoop::EventLoop()
    : epoll_(::epoll_create1(EPOLL_CLOEXEC)),
      timerFd_(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {
  if (!epoll_.valid() || !timerFd_.valid()) {
    fail("cannot create the driver's event loop");
  }
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = TIMER_TAG;
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, timerFd_.get(), &event) != 0) {
    fail("cannot watch the driver's timer");
  }
}

EventLoop::Id EventLoop::watch(int fd, std::uint32_t events, IoHandler handler) {
  const Id id = nextId_++;
  epoll_event event{};
  event.events = events;
  // The tag is the id, not the descriptor: ids are not reused, so an event fetched for an old
  // registration cannot reach a new one that got the same descriptor number.
  event.data.u64 = id;
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) != 0) {
    fail("cannot watch a socket");
  }
  registrations_.emplace(id, Registration{fd, std::move(handler)});
  return id;
}

void EventLoop::unwatch(Id registration) {
  auto node = registrations_.extract(registration);
  if (node.empty()) {
    return;
  }
  ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, node.mapped().fd, nullptr);
  // The handler may be the one running now: it stays alive until the round is over.
  retired_.push_back(std::move(node));
}

EventLoop::Id EventLoop::at(Clock::time_point when, Action action) {
  const Id id = nextId_++;
  // The id in the key keeps two timers for the same instant apart and runs them in the order they
  // were set.
  timers_.emplace(TimerKey{when, id}, std::move(action));
  timerDeadlines_.emplace(id, when);
  armTimerFd();
  return id;
}

void EventLoop::cancel(Id timer) {
  const auto found = timerDeadlines_.find(timer);
  if (found == timerDeadlines_.end()) {
    return;
  }
  timers_.erase(TimerKey{found->second, timer});
  timerDeadlines_.erase(found);
  armTimerFd();
}

bool EventLoop::runUntil(Clock::time_point deadline, const std::function<bool()>& done) {
  while (!done()) {
    const auto now = Clock::now();
    if (now >= deadline) {
      return false;
    }
    // Rounding up matters: with 0.3 ms left the wait is 1 ms, where rounding down would give 0 and
    // spin until the deadline.
    const auto nap = std::min<Clock::duration>(deadline - now, LONGEST_NAP);
    dispatchIo(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(nap).count()));
  }
  return true;
}

void EventLoop::runFor(Clock::duration duration) {
  runUntil(Clock::now() + duration, [] { return false; });
}

void EventLoop::dispatchIo(int timeoutMs) {
  std::array<epoll_event, 256> events{};
  const int count =
      ::epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()), timeoutMs);
  // A wait cut short by a signal leaves count at -1, so the loop below does nothing and the round
  // ends as an empty one.
  if (count < 0 && errno != EINTR) {
    fail("epoll_wait failed");
  }
  for (int i = 0; i < count; ++i) {
    const auto tag = events[i].data.u64;
    if (tag == TIMER_TAG) {
      // Reading the count clears the timerfd's readiness; otherwise epoll would report it again at
      // once.
      std::uint64_t expirations = 0;
      [[maybe_unused]] const auto ignored =
          ::read(timerFd_.get(), &expirations, sizeof expirations);
      // The one-shot timer has fired, so nothing is armed now. Without this reset armTimerFd()
      // could take the old time for still armed and skip the call.
      armedFor_ = Clock::time_point::max();
      runDueTimers();
      continue;
    }
    // Looked up for each event, since a handler earlier in this round may have unwatched it.
    const auto found = registrations_.find(tag);
    if (found != registrations_.end()) {
      found->second.handler(events[i].events);
    }
  }
  retired_.clear();
}

void EventLoop::runDueTimers() {
  // The time is taken once, so a timer an action sets for later than this waits for another round
  // and cannot keep the loop here.
  const auto now = Clock::now();
  while (!timers_.empty() && timers_.begin()->first.first <= now) {
    // Taken out of both maps before it runs, so the action may set or cancel timers freely;
    // cancelling its own id finds nothing.
    auto node = timers_.extract(timers_.begin());
    timerDeadlines_.erase(node.key().second);
    node.mapped()();
  }
  armTimerFd();
}

void EventLoop::armTimerFd() {
  // The maximum time stands for no timer; it leaves the spec zero below, which disarms the
  // timerfd.
  const auto earliest = timers_.empty() ? Clock::time_point::max() : timers_.begin()->first.first;
  if (earliest == armedFor_) {
    return;
  }
  itimerspec spec{};
  if (earliest != Clock::time_point::max()) {
    spec.it_value = toTimespec(earliest);
    if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) {
      spec.it_value.tv_nsec = 1;  // zero would disarm it
    }
  }
  if (::timerfd_settime(timerFd_.get(), TFD_TIMER_ABSTIME, &spec, nullptr) != 0) {
    fail("cannot arm the driver's timer");
  }
  armedFor_ = earliest;
}
