#pragma once

#include <chrono>

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>

class ServiceNotifier;

// Tells the service manager, at the interval it asks for, that the event loop still turns: the
// keep-alive is sent by a timer of the loop itself, so a loop that hangs stops sending it and
// gets the service restarted by systemd's watchdog (the Windows service control manager
// sees a start that makes progress). Nothing with a zero interval.
//
// start() and stop() are called on the executor given (the event loop's own).
class Watchdog {
 public:
  Watchdog(asio::any_io_executor executor, ServiceNotifier& notifier,
           std::chrono::microseconds interval);

  void start();
  void stop();

 private:
  void waitForNextBeat();

  asio::steady_timer timer_;
  ServiceNotifier& notifier_;
  const std::chrono::microseconds interval_;
  bool stopped_ = true;
};
