#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <asio/io_context.hpp>

#include "Host.h"
#include "Properties.h"
#include "RightsStore.h"

// A host line whose port is not a number: start-up cannot go on.
class BadHostLine : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The service's entry point and its process-wide state: the configuration, the prefix
// and the rights store, whose operations are reached through this class.
class Pitwarden {
 public:
  static constexpr const char* CONFIG_FILE = "adminRights.cfg";
  static constexpr const char* HOSTS_FILE = "hosts.txt";
  static constexpr std::chrono::milliseconds SUPERVISION_INTERVAL{60000};
  // How long a clean stop waits for the hosts to take their TINY_CLOSE.
  static constexpr std::chrono::milliseconds CLOSE_TIMEOUT{2000};

  // Start-up, then one event loop serves every host until SIGINT or SIGTERM (or the
  // console's close on Windows), which ends every session cleanly: returns 0 then. Returns
  // 1 when a file cannot be read or the configuration is unusable (the reason on standard
  // error), -1 after a host line with a bad port.
  static int main(int argc, char** argv);

  // Read adminRights.cfg from the working directory. Throws IOError, or
  // std::invalid_argument for a prefix that is not a single byte.
  static void loadConfig();
  // Reads hosts.txt and starts opening one session per host line, all at once, each host on
  // a strand of `io`. Throws IOError, or BadHostLine after logging the fatal line.
  static std::vector<std::unique_ptr<Host>> loadHosts(asio::io_context& io,
                                                      SessionTimeouts timeouts = {});
  // Ends every host's session cleanly, each on its strand, then calls `done` (on one of
  // them) once all are closed.
  static void closeHosts(const std::vector<std::unique_ptr<Host>>& hosts,
                         std::function<void()> done);

  static char getPrefix();
  // A port field of a host line, or any number setting: an optional '-' and decimal
  // digits within 32 bits, nothing else.
  static std::optional<int> parseDecimal(const std::string& field);

  // The rights store of this process, on the working directory unless replaced. Safe from
  // any strand.
  static std::shared_ptr<RightsStore> store();
  // Puts another store in its place (tests give one on a folder of their own); returns the
  // one it replaces.
  static std::shared_ptr<RightsStore> replaceStore(std::shared_ptr<RightsStore> store);
  static RightsStore::CommandTable loadCommands() { return store()->loadCommands(); }
  static RightsStore::AdminTable loadAdmins() { return store()->loadAdmins(); }
  static bool checkRights(const std::string& username, const std::string& command) {
    return store()->checkRights(username, command);
  }
  static std::optional<std::string> getTranslation(const std::string& command) {
    return store()->getTranslation(command);
  }
  static RightsStore::CommandTable getCommandsMap() { return store()->getCommandsMap(); }
  static RightsStore::AdminTable getAdminMap() { return store()->getAdminMap(); }
  static void addCommand(const std::string& command, const std::string& translation) {
    store()->addCommand(command, translation);
  }
  static void updateCommand(const std::string& command, const std::string& translation) {
    store()->updateCommand(command, translation);
  }
  static void removeCommand(const std::string& command) { store()->removeCommand(command); }
  static void addAdmin(const std::string& username) { store()->addAdmin(username); }
  static void removeAdmin(const std::string& username) { store()->removeAdmin(username); }
  static void toggleAuthorization(const std::string& username, const std::string& command) {
    store()->toggleAuthorization(username, command);
  }
};
