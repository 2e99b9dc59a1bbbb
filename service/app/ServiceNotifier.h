#pragma once

#include <string>

// Who is told how the service is doing: the service manager that runs it (systemd, or the
// Windows service control manager), through one implementation each. The Service tells it
// when start-up is done, its status line, reloads, that the loop still turns and the stop.
//
// Called on the event loop's thread.
class ServiceNotifier {
 public:
  virtual ~ServiceNotifier() = default;

  // Whether anybody listens: the watchdog's beat is sent only then.
  virtual bool isEnabled() const = 0;
  // Start-up (or a reload) is done: every host has been tried.
  virtual void ready(const std::string& status) = 0;
  // The status line has changed.
  virtual void status(const std::string& status) = 0;
  // A reload of the files begins; ready() tells its end.
  virtual void reloading() = 0;
  // The loop still turns: sent at the interval the manager asked for.
  virtual void watchdog() = 0;
  // The clean stop has begun.
  virtual void stopping() = 0;
};
