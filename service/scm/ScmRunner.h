#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Pitwarden.h"
#include "ScmNotifier.h"
#include "ScmRunLayer.h"
#include "ServiceControls.h"

// Runs the service under the Windows service control manager: the manager starts the program
// with the service's folder (--dir FOLDER; a service starts in the system folder), hands it to
// the dispatcher, and calls the service's main on a thread of its own. That main takes the
// manager's controls, makes the folder the working one and runs the service as the console
// does (Pitwarden::run), telling the manager how it is doing (ScmNotifier): STOP and SHUTDOWN
// take the clean stop, PARAMCHANGE reloads the four files as SIGHUP does. A start that fails
// ends with the service's own exit code (the exit status a console would end with), the reason
// in the log (Pitwarden::run logs it) and one line in the event log; so does a stop by an
// error.
class ScmRunner {
 public:
  using Run = std::function<int(const ManagedRun&)>;

  // How often the loop tells the manager that the start goes on.
  static constexpr std::chrono::milliseconds BEAT{2000};

  // `run` runs the service (Pitwarden::run); `folder` is the one named by --dir, if any.
  ScmRunner(ScmRunLayer& layer, std::optional<std::filesystem::path> folder, Run run);

  // Hands the process to the dispatcher and returns the service's exit status once it has
  // stopped; none when the manager did not start the process (a console: run it as one).
  // Throws std::runtime_error when the dispatcher fails otherwise.
  std::optional<int> dispatch();

  // The service's main, on the dispatcher's thread of its own; returns the status STOPPED.
  scm::Status serviceMain(const std::string& name);
  // A control of the manager, on the dispatcher's thread.
  std::uint32_t control(scm::Control control);

 private:
  void attach(ServiceControls* service);
  void startFailed(const std::string& reason, int status);

  ScmRunLayer& layer_;
  const std::optional<std::filesystem::path> folder_;
  const Run run_;
  std::string name_;
  std::shared_ptr<ScmNotifier> notifier_;
  int status_ = 0;

  std::mutex mutex_;
  ServiceControls* service_ = nullptr;  // under mutex_
  // The manager's control that asked for the stop; empty while none did. Under mutex_.
  std::string stopRequest_;
};
