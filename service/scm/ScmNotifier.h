#pragma once

#include <chrono>
#include <mutex>
#include <string>

#include "ScmRunLayer.h"
#include "ServiceNotifier.h"

// Tells the Windows service control manager how the service is doing, as SystemdNotifier tells
// systemd: START_PENDING from the start, its check point advancing with each beat of the loop,
// RUNNING once every host has been tried (then it takes STOP, SHUTDOWN and PARAMCHANGE),
// STOP_PENDING once a stop is asked for or begins, and at the end STOPPED with the exit status
// (reported by the caller, once everything else is done): a status other than 0 is the
// service's own exit code, the number a process ending with that status leaves (Pitwarden's
// EXIT_ statuses: 78 for a file that cannot be read or an unusable configuration, 255 for a
// host line with a bad port, and so on). The manager has no place for a status line: the log
// has it.
//
// Each state goes one way: a ready() after a stop was asked for, or anything once stopped,
// changes nothing. Called on the event loop and on the dispatcher's thread (the stop asked
// for), so every member function may be called from any thread.
class ScmNotifier : public ServiceNotifier {
 public:
  // How long the manager may wait for the next check point: the start reads the four files
  // before the loop turns; the stop closes every session (Service::CLOSE_TIMEOUT) and writes
  // the log records (at most 5 s).
  static constexpr std::chrono::milliseconds START_WAIT{30000};
  static constexpr std::chrono::milliseconds STOP_WAIT{10000};

  explicit ScmNotifier(ScmRunLayer& layer) : layer_(layer) {}

  // START_PENDING.
  void starting();
  // The manager asked for the stop (STOP or SHUTDOWN): STOP_PENDING at once.
  void stopRequested();
  // The service has ended with the exit status: nothing more is reported, and the status
  // STOPPED is returned, for the caller to report as the very last thing it does.
  scm::Status stopped(int status);
  scm::Status current() const;

  bool isEnabled() const override { return true; }
  void ready(const std::string& status) override;
  void status(const std::string& status) override;
  void reloading() override {}
  void watchdog() override;
  void stopping() override;

 private:
  // Called with mutex_ held.
  void report();
  void progress();
  void stopPending();

  ScmRunLayer& layer_;
  mutable std::mutex mutex_;
  scm::Status status_;
  bool ended_ = false;  // stopped(): nothing more is reported
};
