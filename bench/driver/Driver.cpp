/*
 * Sets up simulated hosts on one shared event loop and, walking the list afresh on each call, sums
 * up how far those that answer have come into session.
 */
#include "Driver.h"

#include <algorithm>

SimHost& Driver::addHost(SimHost::Options options) {
  // Each host has its own allocation, so the reference returned stays good when the vector grows.
  hosts_.push_back(std::make_unique<SimHost>(loop_, std::move(options)));
  return *hosts_.back();
}

std::size_t Driver::answeringInSession() const {
  return static_cast<std::size_t>(std::count_if(hosts_.begin(), hosts_.end(), [](const auto& h) {
    return h->options().answers && h->inSession();
  }));
}

std::size_t Driver::answeringCount() const {
  return static_cast<std::size_t>(std::count_if(
      hosts_.begin(), hosts_.end(), [](const auto& h) { return h->options().answers; }));
}

std::optional<Driver::Clock::time_point> Driver::lastSessionStart() const {
  std::optional<Clock::time_point> last;
  for (const auto& host : hosts_) {
    if (!host->options().answers) {
      continue;
    }
    const auto started = host->sessionStarted();
    // One answering host still out empties the whole result, whatever the others report. With no
    // answering host the result is empty as well.
    if (!started) {
      return std::nullopt;
    }
    last = last ? std::max(*last, *started) : *started;
  }
  return last;
}

std::string Driver::describeSessions() const {
  const auto ever = std::count_if(hosts_.begin(), hosts_.end(), [](const auto& h) {
    return h->options().answers && h->everInSession();
  });
  return std::to_string(answeringInSession()) + " of " + std::to_string(answeringCount()) +
         " answering hosts in session, " + std::to_string(ever) + " had been";
}
