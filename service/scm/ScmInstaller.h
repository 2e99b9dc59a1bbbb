#pragma once

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>

#include "ScmSetupLayer.h"

// Registers the service with the Windows service control manager, and removes it.
//
// The service runs as its own virtual account, NT SERVICE\<name>: an account Windows makes for
// the one service, with no password to keep and no rights beyond those of a user, which files
// can name. LocalService would do too, but it is shared by many of Windows' own services,
// which would all get what the folder grants it, hosts.txt with the InSim admin passwords
// among it. The account gets what it needs in the folder and no more (FolderAccess).
//
// Messages go to `out`, errors to `err`, each one line starting "pitwarden-service: ".
class ScmInstaller {
 public:
  static constexpr const char* DEFAULT_NAME = "Pitwarden";
  static constexpr const char* PROGRAM = "pitwarden-service.exe";
  // As the .deb's unit restarts the service after a failure.
  static constexpr std::chrono::seconds RESTART_DELAY{10};
  static constexpr std::chrono::seconds RESET_AFTER{24 * 60 * 60};
  // How long a removal waits for the service to stop (it stops within about 8 s).
  static constexpr std::chrono::seconds STOP_WAIT{30};
  static constexpr std::chrono::milliseconds STOP_POLL{250};

  ScmInstaller(ScmSetupLayer& layer, std::ostream& out, std::ostream& err)
      : layer_(layer), out_(out), err_(err) {}

  // A name the installer takes: 1 to 80 ASCII letters, digits, '-', '_' and '.', starting
  // with a letter or digit (so that it needs no quoting at a prompt).
  static bool isValidName(const std::string& name);
  static std::string account(const std::string& name) { return "NT SERVICE\\" + name; }

  // Registers the service `name` to run this program on the four files of `folder` (made
  // absolute), starting at boot and restarted after a failure, as its own account, which gets
  // its rights on the folder; registers its event source. What was done is undone when a
  // step fails. Returns 0, or 1 with the reason told.
  int install(const std::string& name, const std::filesystem::path& folder);
  // Stops the service `name` (waiting up to STOP_WAIT) and removes it and its event source;
  // the folder and its files stay. Only a service that runs pitwarden-service.exe is removed.
  // Returns 0, or 1 with the reason told.
  int uninstall(const std::string& name);

 private:
  // Connects to the manager; false, with the reason told, when it cannot.
  bool connect(const std::string& doing);
  // The rest of the installation once the service is registered; false with the reason told.
  bool configure(const std::string& name, const std::filesystem::path& folder,
                 const std::string& sid);
  int failed(const std::string& doing, std::uint32_t error);
  // Waits for the service to stop, asking it to; false when it has not in STOP_WAIT.
  bool stop(const std::string& name);

  ScmSetupLayer& layer_;
  std::ostream& out_;
  std::ostream& err_;
};
