#pragma once

#include <chrono>
#include <string>

#include "ServiceNotifier.h"

// Tells the service manager (systemd) how the service is doing, through the datagram socket
// it names in NOTIFY_SOCKET: readiness, a status line, reloads, the watchdog's keep-alive and
// the stop. A path or, starting with '@', an abstract socket. Nothing at all without a socket,
// and nothing on Windows.
//
// A send never waits: the socket does not block, and a message it cannot take now (a full or
// missing socket) is dropped. The first such failure is logged; the others are not.
//
// Used on one thread at a time (the event loop's).
class SystemdNotifier : public ServiceNotifier {
 public:
  // `socket`: NOTIFY_SOCKET's value; empty for none.
  explicit SystemdNotifier(std::string socket = {});
  ~SystemdNotifier() override;

  SystemdNotifier(const SystemdNotifier&) = delete;
  SystemdNotifier& operator=(const SystemdNotifier&) = delete;

  // NOTIFY_SOCKET, or empty when it is not set (always on Windows).
  static std::string socketFromEnvironment();
  // Half of WATCHDOG_USEC, how often the watchdog wants to hear from the service; zero when
  // it is not set, not a positive number, or meant for another process (WATCHDOG_PID).
  static std::chrono::microseconds watchdogIntervalFromEnvironment();

  bool isEnabled() const override { return fd_ >= 0; }

  // Start-up (or a reload) is done: READY=1, with the status line.
  void ready(const std::string& status) override;
  // A reload begins: RELOADING=1, with the monotonic clock's time.
  void reloading() override;
  // STATUS=<line>; a line break would end the field, and is sent as a blank.
  void status(const std::string& status) override;
  // WATCHDOG=1: the loop still turns.
  void watchdog() override;
  // STOPPING=1: the clean stop has begun.
  void stopping() override;

 private:
  void send(const std::string& message);

  std::string socket_;
  int fd_ = -1;
  bool failureLogged_ = false;
};
