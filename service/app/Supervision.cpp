/*
 * Runs a timer that arms itself again: each expiry calls beforePass_, if set, then posts a session
 * test to every listed host's executor without waiting for results.
 */
#include "Supervision.h"

#include <asio/post.hpp>

#include "Host.h"
#include "HostRoster.h"

Supervision::Supervision(asio::any_io_executor executor, const HostRoster& hosts,
                         std::chrono::milliseconds interval, std::function<void()> beforePass)
    : timer_(std::move(executor)),
      hosts_(hosts),
      interval_(interval),
      beforePass_(std::move(beforePass)) {}

void Supervision::start() {
  stopped_ = false;
  waitForNextPass();
}

void Supervision::stop() {
  stopped_ = true;
  timer_.cancel();
}

void Supervision::waitForNextPass() {
  timer_.expires_after(interval_);
  timer_.async_wait([this](const std::error_code& error) {
    // cancel() cannot recall a completion that is already queued, so stopped_ is tested too.
    if (error || stopped_) {
      return;
    }
    if (beforePass_) {
      beforePass_();
    }
    for (const auto& host : hosts_.hosts()) {
      asio::post(host->getExecutor(), [host = host.get()] { host->testConnection(); });
    }
    waitForNextPass();
  });
}
