/*
 * Sends one keep-alive at once on start, then one per interval, each timer wait arming the next.
 */
#include "Watchdog.h"

#include "ServiceNotifier.h"

Watchdog::Watchdog(asio::any_io_executor executor, ServiceNotifier& notifier,
                   std::chrono::microseconds interval)
    : timer_(std::move(executor)), notifier_(notifier), interval_(interval) {}

void Watchdog::start() {
  if (interval_.count() <= 0 || !notifier_.isEnabled()) {
    return;
  }
  stopped_ = false;
  notifier_.watchdog();
  waitForNextBeat();
}

void Watchdog::stop() {
  stopped_ = true;
  timer_.cancel();
}

void Watchdog::waitForNextBeat() {
  timer_.expires_after(interval_);
  timer_.async_wait([this](const std::error_code& error) {
    // cancel() cannot recall a handler already queued to run without an error; stopped_ ends the
    // chain then.
    if (error || stopped_) {
      return;
    }
    notifier_.watchdog();
    waitForNextBeat();
  });
}
