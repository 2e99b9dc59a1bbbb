/*
 * Holds the command translations and the admins' authorizations in memory and mirrors them in two
 * text files. The load functions only read and return tables; these take effect through
 * setCommandList and setAdminList. Changes are made under mutex_, and the affected file is
 * rewritten whole before the lock is released, so files are written in the order of the changes.
 */
#include "RightsStore.h"

#include <algorithm>

#include "TextFile.h"

namespace {

// Guards the file format: a ';' would split the value into extra fields, a line break would start
// another record, and a blank line would end the reading early.
void refuseUnwritable(const std::string& value, const char* what) {
  if (TextFile::isBlank(value)) {
    throw RefusedValue(std::string(what) + " must not be empty");
  }
  if (value.find_first_of(";\r\n") != std::string::npos) {
    throw RefusedValue(std::string(what) + " must not contain ';' or a line break");
  }
}

}  // namespace

RightsStore::RightsStore(std::filesystem::path directory) : directory_(std::move(directory)) {}

std::string RightsStore::toLowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](char c) {
    // Changes ASCII letters only, whatever the locale; other bytes pass through and the length
    // stays the same.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return text;
}

RightsStore::CommandTable RightsStore::loadCommands() const {
  CommandTable commands;
  for (const auto& line : TextFile::readRecords(directory_ / COMMANDS_FILE)) {
    auto fields = TextFile::splitFields(line);
    // Lines without exactly two fields are ignored, and for a repeated command the last line wins.
    if (fields.size() == 2) {
      commands[fields[0]] = fields[1];
    }
  }
  return commands;
}

RightsStore::AdminTable RightsStore::loadAdmins() const {
  // Works on a copy, so the lock is not held while the file is read. If no commands have been set
  // yet, every authorization in the file is dropped.
  const CommandTable commands = getCommandsMap();
  AdminTable admins;
  for (const auto& line : TextFile::readRecords(directory_ / ADMINS_FILE)) {
    const auto fields = TextFile::splitFields(line);
    // A line of nothing but ';' splits into no fields, so there would be no name to read.
    if (fields.empty()) {
      continue;
    }
    auto admin = std::make_shared<Admin>(toLowerCase(fields[0]));
    for (std::size_t i = 1; i < fields.size(); ++i) {
      if (commands.contains(fields[i])) {
        admin->addAuthorizationFor(fields[i]);
      }
    }
    // A later line for the same name replaces the earlier admin together with its authorizations.
    admins[admin->getUsername()] = admin;
  }
  return admins;
}

void RightsStore::setCommandList(CommandTable commands) {
  std::lock_guard lock(mutex_);
  commandList_ = std::move(commands);
}

void RightsStore::setAdminList(AdminTable admins) {
  std::lock_guard lock(mutex_);
  adminList_ = std::move(admins);
}

bool RightsStore::checkRights(const std::string& username, const std::string& command) const {
  std::lock_guard lock(mutex_);
  // Keys are stored in lower case, so the name is folded before the search. An unknown user has no
  // rights.
  const auto found = adminList_.find(toLowerCase(username));
  return found != adminList_.end() && found->second->isAuthorizedFor(command);
}

std::optional<std::string> RightsStore::getTranslation(const std::string& command) const {
  std::lock_guard lock(mutex_);
  const auto found = commandList_.find(command);
  if (found == commandList_.end()) {
    return std::nullopt;
  }
  return found->second;
}

RightsStore::CommandTable RightsStore::getCommandsMap() const {
  std::lock_guard lock(mutex_);
  return commandList_;
}

RightsStore::AdminTable RightsStore::getAdminMap() const {
  std::lock_guard lock(mutex_);
  // The table is copied but its Admin objects are shared, so a later toggle shows through a copy
  // taken earlier.
  return adminList_;
}

void RightsStore::addCommand(const std::string& command, const std::string& translation) {
  // Both values are checked before anything changes, so a refused one leaves memory and file
  // untouched.
  refuseUnwritable(command, "A command");
  refuseUnwritable(translation, "A translation");
  std::lock_guard lock(mutex_);
  commandList_[command] = translation;
  saveCommandList();
}

void RightsStore::updateCommand(const std::string& command, const std::string& translation) {
  // Adding overwrites an existing entry, so it serves as the update too; an unknown command is
  // created.
  addCommand(command, translation);
}

void RightsStore::removeCommand(const std::string& command) {
  std::lock_guard lock(mutex_);
  // Authorizations go first, and their file is saved before the command is erased: if that write
  // throws, the command is still in the table and in its file.
  for (const auto& [name, admin] : adminList_) {
    admin->removeAuthorizationFor(command);
  }
  saveAdminList();
  commandList_.erase(command);
  saveCommandList();
}

void RightsStore::addAdmin(const std::string& username) {
  refuseUnwritable(username, "A user name");
  auto admin = std::make_shared<Admin>(toLowerCase(username));
  std::lock_guard lock(mutex_);
  // A name that is already stored gets the new record in place of its old one.
  adminList_[admin->getUsername()] = admin;
  saveAdminList();
}

void RightsStore::removeAdmin(const std::string& username) {
  std::lock_guard lock(mutex_);
  // The name is matched as given, so it must be in the lower-case form used as the key. An absent
  // name changes nothing in the table.
  adminList_.erase(username);
  saveAdminList();
}

void RightsStore::toggleAuthorization(const std::string& username, const std::string& command) {
  refuseUnwritable(command, "A command");
  std::lock_guard lock(mutex_);
  const auto found = adminList_.find(username);
  if (found == adminList_.end()) {
    throw std::out_of_range("No admin is stored under the name " + username);
  }
  Admin& admin = *found->second;
  // The removal doubles as the test: when it reports that nothing was removed, the admin lacked
  // the authorization and is given it.
  if (!admin.removeAuthorizationFor(command)) {
    admin.addAuthorizationFor(command);
  }
  saveAdminList();
}

// Takes no lock itself, so the caller must hold mutex_. An admin with two authorizations becomes a
// line such as "user1;kick;ban".
void RightsStore::saveAdminList() const {
  std::string contents;
  for (const auto& [name, admin] : adminList_) {
    contents += admin->getUsername();
    for (const auto& command : admin->getAuthorizations()) {
      contents += ';';
      contents += command;
    }
    contents += '\n';
  }
  TextFile::replaceContents(directory_ / ADMINS_FILE, contents);
}

// As with the admin list, the caller must hold mutex_.
void RightsStore::saveCommandList() const {
  std::string contents;
  for (const auto& [command, translation] : commandList_) {
    contents += command + ';' + translation + '\n';
  }
  TextFile::replaceContents(directory_ / COMMANDS_FILE, contents);
}
