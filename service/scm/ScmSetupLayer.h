#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ScmTypes.h"

// A service as it is registered with the service control manager.
struct ServiceDefinition {
  std::string name;         // also its display name and its event source
  std::string commandLine;  // the program and its arguments, each quoted
  std::string account;      // the account it runs as; no password (a virtual account)
  // It starts at boot (SERVICE_AUTO_START) as its own process.
};

// What an entry of a folder's or file's access list grants.
enum class Access {
  READ,             // read the file, or list and read the folder
  READ_AND_CREATE,  // a folder: list and read it, create files and folders in it
  MODIFY,           // read, write and remove (a folder: and what is in it, create in it)
};

// Where an entry applies: the object it is set on, what lies in it (a folder's files and
// folders, and theirs), or both.
enum class AppliesTo { OBJECT, CONTENTS, OBJECT_AND_CONTENTS };

struct AccessGrant {
  std::string sid;  // "S-1-..."
  Access access;
  AppliesTo appliesTo;

  bool operator==(const AccessGrant&) const = default;
};

// What installing and removing the service asks of Windows. Windows' own calls on Windows
// (WindowsScmLayer); tests give a fake of their own. Each returns 0 or Windows' error code.
class ScmSetupLayer {
 public:
  using Sha1 = std::array<std::uint8_t, 20>;

  virtual ~ScmSetupLayer() = default;

  // Opens the manager with the right to create services (OpenSCManager); ACCESS_DENIED from a
  // prompt that is not elevated.
  virtual std::uint32_t connect() = 0;
  virtual std::uint32_t createService(const ServiceDefinition& service) = 0;
  virtual std::uint32_t setDescription(const std::string& name, const std::string& text) = 0;
  // After a failure (the process ending without having reported STOPPED) the manager starts
  // the service again after `delay`, each time; the count of failures starts anew after
  // `resetAfter` without one.
  virtual std::uint32_t setRestartOnFailure(const std::string& name, std::chrono::seconds delay,
                                            std::chrono::seconds resetAfter) = 0;
  virtual std::uint32_t deleteService(const std::string& name) = 0;
  virtual std::uint32_t queryState(const std::string& name, scm::State& state) = 0;
  // The command line the manager runs for the service.
  virtual std::uint32_t queryCommandLine(const std::string& name, std::string& commandLine) = 0;
  virtual std::uint32_t sendControl(const std::string& name, scm::Control control) = 0;
  // Adds the entries to the access list of the file or folder (entries of other accounts stay).
  virtual std::uint32_t grantAccess(const std::filesystem::path& path,
                                    const std::vector<AccessGrant>& grants) = 0;
  // Registers the program, whose messages the event log shows, as the event source `name`.
  virtual std::uint32_t addEventSource(const std::string& name,
                                       const std::filesystem::path& program) = 0;
  virtual std::uint32_t removeEventSource(const std::string& name) = 0;

  // The running program's file.
  virtual std::filesystem::path programPath() = 0;
  virtual std::uint32_t sha1(const std::vector<std::uint8_t>& bytes, Sha1& digest) = 0;
  virtual std::string errorText(std::uint32_t code) = 0;
  virtual void sleep(std::chrono::milliseconds time) = 0;
};
