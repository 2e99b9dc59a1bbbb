#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>

#include "InSimSession.h"

class Host;
class HostRoster;
class ServiceNotifier;

// What the operator sees of the service at a glance: how many hosts are in session, and the
// first one (in the order of hosts.txt) that is down, since when (local time) and why:
//
//   3 of 4 hosts in session; down: 10.0.0.7:29999 since 12:03:10 (Connection refused)
//
// Told to the service manager's notifier (systemd's STATUS=, which systemctl status shows),
// logged at INFO on the service's main logger when it changes, and on Windows shown as the
// console window's title. Changes that come close together (thousands of hosts answering at
// start-up, a host that flaps) are told together, once `delay` has passed after the first of
// them. Once every host has been tried, the notifier is told that the service is ready
// (systemd's READY=1; the Windows service control manager's RUNNING), once.
//
// Every member function is called on the executor given: the event loop's own, which is
// every host's strand too, so that the hosts' states can be read there.
class ServiceStatus {
 public:
  static constexpr std::chrono::milliseconds DEFAULT_DELAY{1000};

  struct HostEntry {
    std::string address;  // "hostname:port"
    SessionState state;
  };

  ServiceStatus(asio::any_io_executor executor, const HostRoster& hosts, ServiceNotifier& notifier,
                std::chrono::milliseconds delay = DEFAULT_DELAY);

  // Tells the status now, and then whenever it has changed.
  void start();
  // A host's session has changed, or the set of hosts has: the status is told again soon.
  void changed();
  void stop();

  // Around a reload of the operator's files: RELOADING=1, then, once it is done, the status
  // at once with READY=1.
  void reloading();
  void reloaded();

  // The line for these hosts, told at `now` (a host down since another day shows the date).
  static std::string describe(const std::vector<HostEntry>& hosts,
                              std::chrono::system_clock::time_point now);

 private:
  // Tells the status if it has changed; `ready` adds READY=1 (sent once every host has been
  // tried, or after a reload).
  void tell(bool ready);

  asio::steady_timer timer_;
  const HostRoster& hosts_;
  ServiceNotifier& notifier_;
  const std::chrono::milliseconds delay_;
  std::string told_;
  bool scheduled_ = false;
  bool ready_ = false;
  bool stopped_ = false;
};
