#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "ScmTypes.h"

// What the service asks of Windows while the service control manager runs it. Windows' own
// calls on Windows (WindowsScmLayer); tests give a fake of their own.
class ScmRunLayer {
 public:
  // Returns the service's last status (STOPPED), which the layer reports as the last thing
  // the service's thread does: once it is told, the process may end at any moment.
  using ServiceMain = std::function<scm::Status(const std::string& name)>;
  using Handler = std::function<std::uint32_t(scm::Control)>;

  virtual ~ScmRunLayer() = default;

  // Connects the process to the manager (StartServiceCtrlDispatcher), which calls `serviceMain`
  // on a thread of its own with the service's name; returns once the service has stopped and
  // its thread is done. Returns 0, or FAILED_SERVICE_CONTROLLER_CONNECT when the manager did
  // not start the process.
  virtual std::uint32_t runDispatcher(ServiceMain serviceMain) = 0;
  // The manager's controls for the service go to `handler`, on the dispatcher's thread; it
  // answers with an error code. Called first in serviceMain.
  virtual std::uint32_t registerHandler(const std::string& name, Handler handler) = 0;
  // SetServiceStatus, for the service registered.
  virtual std::uint32_t setStatus(const scm::Status& status) = 0;
  // One error line in the Windows event log (Application), from the source `name`.
  virtual void reportError(const std::string& name, const std::string& text) = 0;
  // Makes the folder the current one.
  virtual std::uint32_t enterFolder(const std::filesystem::path& folder) = 0;
  // A service has no console: the standard streams it lacks go to the null device, so that
  // what is written there neither fails nor blocks.
  virtual void detachStandardStreams() = 0;
  // The system's words for an error code.
  virtual std::string errorText(std::uint32_t code) = 0;
};
