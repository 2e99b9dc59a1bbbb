#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

class ServiceControls;
class ServiceNotifier;

// How a service manager other than systemd (the Windows service control manager) runs the
// service: what it is told, and what it may ask while the service runs.
struct ManagedRun {
  // Told how the service is doing; `beat` is how often it hears that the loop turns.
  std::shared_ptr<ServiceNotifier> notifier;
  std::chrono::milliseconds beat{0};
  // The running service, from before its start-up to its end (then nullptr): stop and reload
  // reach it there.
  std::function<void(ServiceControls*)> attached;
  // Start-up failed, for this reason (one line; the log has the detail).
  std::function<void(const std::string& reason)> startFailed;
  // The process ends now with this status, without returning from Pitwarden::run: its log
  // output did not take the last records in time.
  std::function<void(int status)> exiting;
};

// The service's entry point.
class Pitwarden {
 public:
  // Sets up logging, then runs the Service on the working directory until SIGINT or SIGTERM
  // (or the console's close on Windows), which ends every session cleanly: returns 0 then.
  // Returns 1 when a file cannot be read or the configuration is unusable (the reason on
  // standard error), -1 after a host line with a bad port. The records made until then reach
  // their outputs first, unless an output does not take them within a few seconds.
  static int main(int argc, char** argv);

  // What main does without arguments; with `managed`, for the service manager that runs it:
  // no console (standard output is nobody's: without a logging configuration the records go to
  // the daily file logs/pitwarden.log), no signals (the manager stops and reloads it), and the
  // manager is told how it is doing.
  static int run(const ManagedRun* managed = nullptr);
};
