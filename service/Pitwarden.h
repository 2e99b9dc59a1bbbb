#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Properties.h"
#include "RightsStore.h"

class Host;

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

  // Start-up, then supervision until the process is killed. Returns the exit status
  // when start-up fails: 1 when a file cannot be read or the configuration is unusable
  // (the reason on standard error), -1 after a host line with a bad port.
  static int main(int argc, char** argv);

  // Read adminRights.cfg from the working directory. Throws IOError, or
  // std::invalid_argument for a prefix that is not a single byte.
  static void loadConfig();
  // Reads hosts.txt and opens one session per host line. Throws IOError, or BadHostLine
  // after logging the fatal line.
  static std::vector<std::unique_ptr<Host>> loadHosts();
  // Calls testConnection on every host, once per interval, for ever.
  [[noreturn]] static void supervise(const std::vector<std::unique_ptr<Host>>& hosts,
                                     std::chrono::milliseconds interval);

  static char getPrefix();
  // A port field of a host line, or any number setting: an optional '-' and decimal
  // digits within 32 bits, nothing else.
  static std::optional<int> parseDecimal(const std::string& field);

  // The rights store of this process, on the working directory.
  static RightsStore& store();
  static RightsStore::CommandTable loadCommands() { return store().loadCommands(); }
  static RightsStore::AdminTable loadAdmins() { return store().loadAdmins(); }
  static bool checkRights(const std::string& username, const std::string& command) {
    return store().checkRights(username, command);
  }
  static std::optional<std::string> getTranslation(const std::string& command) {
    return store().getTranslation(command);
  }
  static RightsStore::CommandTable getCommandsMap() { return store().getCommandsMap(); }
  static RightsStore::AdminTable getAdminMap() { return store().getAdminMap(); }
  static void addCommand(const std::string& command, const std::string& translation) {
    store().addCommand(command, translation);
  }
  static void updateCommand(const std::string& command, const std::string& translation) {
    store().updateCommand(command, translation);
  }
  static void removeCommand(const std::string& command) { store().removeCommand(command); }
  static void addAdmin(const std::string& username) { store().addAdmin(username); }
  static void removeAdmin(const std::string& username) { store().removeAdmin(username); }
  static void toggleAuthorization(const std::string& username, const std::string& command) {
    store().toggleAuthorization(username, command);
  }
};
