#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "Admin.h"

// A value the store's files cannot hold when they are written: a word with ';', CR or LF
// in it, an empty translation, a blank user name, or a right list that would end with the
// empty command. Refused before anything changes.
class RefusedValue : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Who may run what: the command table (command -> translation, commands.txt) and the
// admin table (lower-case user name -> Admin, admins.txt). Every operation but the two
// loaders holds one lock for its whole run, file rewrite included; every change is made
// in memory and then written to its file as a whole.
class RightsStore {
 public:
  using CommandTable = std::map<std::string, std::string>;
  using AdminTable = std::map<std::string, std::shared_ptr<Admin>>;

  static constexpr const char* COMMANDS_FILE = "commands.txt";
  static constexpr const char* ADMINS_FILE = "admins.txt";
  // Beside a file whose loaded table does not write it back as it was found, a copy of it
  // as found is kept (admins.txt.bak) before it is first rewritten.
  static constexpr const char* COPY_SUFFIX = ".bak";

  explicit RightsStore(std::filesystem::path directory = ".");

  // Read the files; admins' rights are kept only for commands of the current command
  // table, so the commands are loaded and installed first. Nothing is loaded that the
  // store could not write back as it is (no blank user name, no empty command as an admin's
  // last right); commands and translations are taken as they stand, blank or empty command
  // words included.
  // Every line or right not loaded is logged as a warning naming the file, the line and
  // why. Throw IOError.
  CommandTable loadCommands();
  AdminTable loadAdmins();
  void setCommandList(CommandTable commands);
  void setAdminList(AdminTable admins);

  bool checkRights(const std::string& username, const std::string& command) const;
  std::optional<std::string> getTranslation(const std::string& command) const;
  CommandTable getCommandsMap() const;
  // A copy of the table whose values are the store's own records.
  AdminTable getAdminMap() const;

  // The changing operations throw RefusedValue for a change the files cannot hold and
  // IOError when the rewrite fails (the change in memory stays, the file keeps its
  // previous contents).
  void addCommand(const std::string& command, const std::string& translation);
  void updateCommand(const std::string& command, const std::string& translation);
  void removeCommand(const std::string& command);
  void addAdmin(const std::string& username);
  void removeAdmin(const std::string& username);
  // Throws std::out_of_range when no admin is stored under `username`.
  void toggleAuthorization(const std::string& username, const std::string& command);

  static std::string toLowerCase(std::string text);

 private:
  void saveAdminList();
  void saveCommandList();
  // Replaces the file; first puts its copy as found beside it while that is still due.
  void rewrite(const char* name, std::optional<std::string>& asFound, const std::string& contents);

  const std::filesystem::path directory_;
  mutable std::mutex mutex_;
  CommandTable commandList_;
  AdminTable adminList_;
  // The files' bytes as loaded, while a copy of them is due; none when the loaded table
  // writes the file back byte for byte, or once the copy is made.
  std::optional<std::string> commandsAsFound_;
  std::optional<std::string> adminsAsFound_;
};
