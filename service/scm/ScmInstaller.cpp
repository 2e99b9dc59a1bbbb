/*
 * Installs and removes the service through the setup layer, connecting to the manager before its
 * other calls on it. An installation checks the folder and its four files, registers the service,
 * then sets its description, restart rule, folder rights and event source; a failure after
 * registration deletes the service and the event source again. A removal reads the registered
 * command line before it touches the service, so that one running another program stays, then
 * stops and deletes it.
 */
#include "ScmInstaller.h"

#include <algorithm>
#include <vector>

#include "FolderAccess.h"
#include "HostsFile.h"
#include "RightsStore.h"
#include "ServiceConfig.h"
#include "ServiceSid.h"
#include "WindowsCommandLine.h"

namespace {

constexpr const char* ELEVATION =
    "needs administrator rights: run it again in a command prompt opened with \"Run as "
    "administrator\"";

// Lengths count too, as the four-iterator std::equal is false for ranges of different length.
// Folding is ASCII alone: 'P' (80) becomes 'p' (112), a byte outside A to Z stays as it is.
bool sameName(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

// Either separator ends the folder part, so "C:\Tools\a.exe" and "C:/Tools/a.exe" both give
// "a.exe"; a path with neither is returned whole.
std::string fileName(const std::string& path) {
  const auto slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool ScmInstaller::isValidName(const std::string& name) {
  const auto alnum = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  // The empty check comes first because front() on an empty string is undefined. "a.b" passes,
  // "-a" and a name of 81 characters do not.
  return !name.empty() && name.size() <= 80 && alnum(name.front()) &&
         std::all_of(name.begin(), name.end(),
                     [&](char c) { return alnum(c) || c == '-' || c == '_' || c == '.'; });
}

// Returns 1 so that a caller can end with it as its exit status; connect() and configure() drop
// the value and return false.
int ScmInstaller::failed(const std::string& doing, std::uint32_t error) {
  err_ << "pitwarden-service: " << doing << ": " << layer_.errorText(error) << '\n';
  return 1;
}

bool ScmInstaller::connect(const std::string& doing) {
  const std::uint32_t error = layer_.connect();
  if (error == scm::error::NONE) {
    return true;
  }
  if (error == scm::error::ACCESS_DENIED) {
    err_ << "pitwarden-service: " << doing << " " << ELEVATION << '\n';
  } else {
    failed("cannot open the service control manager", error);
  }
  return false;
}

int ScmInstaller::install(const std::string& name, const std::filesystem::path& given) {
  std::error_code error;
  // The path goes into the registered command line, and a service starts in another folder than
  // this prompt, so a relative one would lead elsewhere.
  const std::filesystem::path folder = std::filesystem::absolute(given, error).lexically_normal();
  if (error || !std::filesystem::is_directory(folder, error)) {
    err_ << "pitwarden-service: " << given.string() << " is not a folder\n";
    return 1;
  }
  std::vector<std::string> missing;
  for (const char* file : {ServiceConfig::FILE, HostsFile::NAME, RightsStore::COMMANDS_FILE,
                           RightsStore::ADMINS_FILE}) {
    if (!std::filesystem::is_regular_file(folder / file, error)) {
      missing.push_back(file);
    }
  }
  if (!missing.empty()) {
    err_ << "pitwarden-service: " << folder.string() << " has no ";
    for (std::size_t i = 0; i < missing.size(); ++i) {
      // Three missing files are listed as "a, b and c": nothing before the first, " and " before
      // the last, a comma otherwise.
      err_ << (i == 0 ? "" : i + 1 == missing.size() ? " and " : ", ") << missing[i];
    }
    err_ << ": the service runs on the four files of its folder; put them there first (the "
            "zip holds examples)\n";
    return 1;
  }
  if (!connect("installing the service " + name)) {
    return 1;
  }
  const std::string program = layer_.programPath().string();
  // Both paths are quoted since they may hold spaces; --dir and the folder are the two arguments
  // by which ScmMain::main recognizes a service start.
  const ServiceDefinition service{
      name,
      WindowsCommandLine::quote(program) + " --dir " + WindowsCommandLine::quote(folder.string()),
      account(name)};
  if (const std::uint32_t created = layer_.createService(service); created != scm::error::NONE) {
    if (created == scm::error::SERVICE_EXISTS) {
      err_ << "pitwarden-service: a service named " << name
           << " is installed already; --uninstall-service --name " << name << " removes it\n";
      return 1;
    }
    if (created == scm::error::SERVICE_MARKED_FOR_DELETE) {
      err_ << "pitwarden-service: the service " << name
           << " is still being removed: close the Services window (and any other program that "
              "holds it open) and try again\n";
      return 1;
    }
    return failed("cannot install the service " + name, created);
  }
  ScmSetupLayer::Sha1 digest{};
  const std::uint32_t hashed = layer_.sha1(ServiceSid::hashed(name), digest);
  const std::string sid = ServiceSid::fromDigest(digest);
  if (hashed != scm::error::NONE) {
    failed("cannot work out the identifier of " + account(name), hashed);
  }
  // A failed hash has been told already and skips configure(), so no rights are granted to an
  // identifier made from a digest that was not computed.
  if (hashed != scm::error::NONE || !configure(name, folder, sid)) {
    layer_.deleteService(name);
    layer_.removeEventSource(name);
    err_ << "pitwarden-service: the service " << name << " was not installed\n";
    return 1;
  }
  out_ << "Installed the service " << name << ": it starts at boot, and again "
       << RESTART_DELAY.count()
       << " s after a failure.\n"
          "  It runs  "
       << service.commandLine << "\n  as       " << service.account << " (" << sid
       << "),\n           which may read the files in " << folder.string()
       << ",\n           rewrite admins.txt and commands.txt, keep their .bak copies and "
          "write logs\\.\n"
          "Start it now with: net start "
       << name << '\n';
  return 0;
}

// Ends at the first step that fails and leaves the undoing to install(). The service must be
// registered already, as its description and restart rule are set by name.
bool ScmInstaller::configure(const std::string& name, const std::filesystem::path& folder,
                             const std::string& sid) {
  if (const auto error = layer_.setDescription(
          name, "Pitwarden admin service for LFS hosts, on the files in " + folder.string());
      error != scm::error::NONE) {
    failed("cannot describe the service", error);
    return false;
  }
  if (const auto error = layer_.setRestartOnFailure(name, RESTART_DELAY, RESET_AFTER);
      error != scm::error::NONE) {
    failed("cannot have the service restarted after a failure", error);
    return false;
  }
  for (const auto& entry : FolderAccess::plan(folder, sid)) {
    if (const auto error = layer_.grantAccess(entry.path, entry.grants);
        error != scm::error::NONE) {
      failed("cannot give " + account(name) + " its rights on " + entry.path.string(), error);
      return false;
    }
  }
  if (const auto error = layer_.addEventSource(name, layer_.programPath());
      error != scm::error::NONE) {
    failed("cannot register the service's messages with the event log", error);
    return false;
  }
  return true;
}

int ScmInstaller::uninstall(const std::string& name) {
  if (!connect("removing the service " + name)) {
    return 1;
  }
  std::string commandLine;
  if (const auto error = layer_.queryCommandLine(name, commandLine); error != scm::error::NONE) {
    if (error == scm::error::SERVICE_DOES_NOT_EXIST) {
      err_ << "pitwarden-service: no service named " << name << " is installed\n";
      return 1;
    }
    return failed("cannot read the service " + name, error);
  }
  const std::string program = WindowsCommandLine::program(commandLine);
  // Compares the file name without its folder or case, so a copy installed from another folder can
  // be removed too.
  if (!sameName(fileName(program), PROGRAM)) {
    err_ << "pitwarden-service: the service " << name << " runs " << program << ", not " << PROGRAM
         << ": it is left as it is\n";
    return 1;
  }
  // Deletion goes ahead even when the wait ran out: Windows then marks the service and drops it
  // once it has stopped.
  const bool stopped = stop(name);
  if (const auto error = layer_.deleteService(name);
      error != scm::error::NONE && error != scm::error::SERVICE_MARKED_FOR_DELETE) {
    return failed("cannot remove the service " + name, error);
  }
  layer_.removeEventSource(name);
  if (!stopped) {
    out_ << "The service " << name << " did not stop within " << STOP_WAIT.count()
         << " s: it is removed once it has stopped.\n";
    return 0;
  }
  out_ << "Removed the service " << name << "; its folder and files stay as they are.\n";
  return 0;
}

bool ScmInstaller::stop(const std::string& name) {
  scm::State state = scm::State::STOPPED;
  // A state that cannot be read ends the wait as a stop does; uninstall() then goes on to the
  // deletion, which reports its own error.
  if (layer_.queryState(name, state) != scm::error::NONE || state == scm::State::STOPPED) {
    return true;
  }
  out_ << "Stopping the service " << name << "..." << std::endl;
  // Counts the pauses asked for, not clock time: 30 s in steps of 250 ms make at most 120 rounds.
  // Once the state is STOP_PENDING, a round just waits and asks for the state again.
  for (auto waited = std::chrono::milliseconds(0); waited < STOP_WAIT; waited += STOP_POLL) {
    // A service still starting takes no control yet: it is asked again until it does.
    if (state == scm::State::RUNNING || state == scm::State::START_PENDING) {
      layer_.sendControl(name, scm::Control::STOP);
    }
    layer_.sleep(STOP_POLL);
    if (layer_.queryState(name, state) != scm::error::NONE || state == scm::State::STOPPED) {
      return true;
    }
  }
  return false;
}
