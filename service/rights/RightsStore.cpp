#include "RightsStore.h"

#include <algorithm>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include "TextFile.h"

namespace {

// The store's operations are the service's own, and so is its logger.
log4cplus::Logger& logger() {
  static log4cplus::Logger instance =
      log4cplus::Logger::getInstance("it.corvane.LFS.Pitwarden.Pitwarden");
  return instance;
}

// The files have no escape for the field separator or a line end.
void refuseSeparators(const std::string& value, const char* what) {
  if (value.find_first_of(";\r\n") != std::string::npos) {
    throw RefusedValue(std::string(what) + " must not contain ';' or a line break");
  }
}

// An empty field at the end of a line is dropped when the line is read, and a translation is
// the last field of its line.
void refuseEmpty(const std::string& value, const char* what) {
  if (value.empty()) {
    throw RefusedValue(std::string(what) + " must not be empty");
  }
}

// A user name starts its line: a blank one without rights would make a blank line, which ends
// the reading of the file.
void refuseBlank(const std::string& value, const char* what) {
  if (TextFile::isBlank(value)) {
    throw RefusedValue(std::string(what) + " must not be empty");
  }
}

// An empty field at the end of a line is dropped when it is read: the empty command cannot be
// the last right on an admin's line.
void refuseUnholdable(const std::string& username, const std::vector<std::string>& rights) {
  if (!rights.empty() && rights.back().empty()) {
    throw RefusedValue(username +
                       "'s rights would end with the empty command, which admins.txt cannot hold");
  }
}

// The list as it is after its first `command` is taken out; nullopt when it holds none.
std::optional<std::vector<std::string>> withoutFirst(std::vector<std::string> rights,
                                                     const std::string& command) {
  const auto held = std::find(rights.begin(), rights.end(), command);
  if (held == rights.end()) {
    return std::nullopt;
  }
  rights.erase(held);
  return rights;
}

void lineNotLoaded(const char* file, std::size_t line, const std::string& why) {
  LOG4CPLUS_WARN(logger(), file << " line " << line << " not loaded: " << why);
}

// Lines after the blank one that ends the records; blank ones hold nothing to lose.
void restNotLoaded(const char* file, const TextFile::Lines& lines) {
  const std::size_t blank = lines.records.size() + 1;
  for (std::size_t i = 1; i < lines.rest.size(); ++i) {
    if (!TextFile::isBlank(lines.rest[i])) {
      lineNotLoaded(file, blank + i, "it follows the blank line " + std::to_string(blank));
    }
  }
}

std::string commandsText(const RightsStore::CommandTable& commands) {
  std::string contents;
  for (const auto& [command, translation] : commands) {
    contents += command + ';' + translation + '\n';
  }
  return TextFile::readableAsWritten(std::move(contents));
}

std::string adminsText(const RightsStore::AdminTable& admins) {
  std::string contents;
  for (const auto& [name, admin] : admins) {
    contents += admin->getUsername();
    for (const auto& command : admin->getAuthorizations()) {
      contents += ';';
      contents += command;
    }
    contents += '\n';
  }
  return TextFile::readableAsWritten(std::move(contents));
}

// The bytes as found while they differ from what the loaded table writes.
std::optional<std::string> copyDue(std::string found, const std::string& written) {
  return found == written ? std::nullopt : std::optional(std::move(found));
}

}  // namespace

RightsStore::RightsStore(std::filesystem::path directory) : directory_(std::move(directory)) {}

std::string RightsStore::toLowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return text;
}

RightsStore::CommandTable RightsStore::loadCommands() {
  std::string found = TextFile::readAll(directory_ / COMMANDS_FILE);
  const auto lines = TextFile::splitLines(found);
  CommandTable commands;
  std::map<std::string, std::size_t> lineOf;
  for (std::size_t i = 0; i < lines.records.size(); ++i) {
    const std::size_t number = i + 1;
    const auto fields = TextFile::splitFields(lines.records[i]);
    if (fields.size() != 2) {
      lineNotLoaded(COMMANDS_FILE, number,
                    "it has " + std::to_string(fields.size()) +
                        (fields.size() == 1 ? " field" : " fields") +
                        ", a command line has 2 (command;translation)");
      continue;
    }
    // Neither field is trimmed: an empty or blank command word is a command like any other,
    // and its line reads back whole when it is written again.
    const std::string& command = fields[0];
    if (const auto earlier = lineOf.find(command); earlier != lineOf.end()) {
      lineNotLoaded(
          COMMANDS_FILE, earlier->second,
          "line " + std::to_string(number) + " defines the command " + command + " again");
    }
    lineOf[command] = number;
    commands[command] = fields[1];
  }
  restNotLoaded(COMMANDS_FILE, lines);
  auto due = copyDue(std::move(found), commandsText(commands));
  std::lock_guard lock(mutex_);
  commandsAsFound_ = std::move(due);
  return commands;
}

RightsStore::AdminTable RightsStore::loadAdmins() {
  const CommandTable commands = getCommandsMap();
  std::string found = TextFile::readAll(directory_ / ADMINS_FILE);
  const auto lines = TextFile::splitLines(found);
  AdminTable admins;
  std::map<std::string, std::size_t> lineOf;
  for (std::size_t i = 0; i < lines.records.size(); ++i) {
    const std::size_t number = i + 1;
    const auto fields = TextFile::splitFields(lines.records[i]);
    // Written back, a blank name would make a blank line, which ends the reading of the
    // file: every admin after it would be lost at the next start.
    if (fields.empty() || TextFile::isBlank(fields[0])) {
      lineNotLoaded(ADMINS_FILE, number, "the user name is blank");
      continue;
    }
    std::vector<std::string> rights;
    for (std::size_t k = 1; k < fields.size(); ++k) {
      if (commands.contains(fields[k])) {
        rights.push_back(fields[k]);
      } else if (!fields[k].empty()) {
        LOG4CPLUS_WARN(logger(), ADMINS_FILE << " line " << number << ": right " << fields[k]
                                             << " of " << fields[0] << " not loaded: "
                                             << COMMANDS_FILE << " has no command " << fields[k]);
      }
    }
    // Written back, the empty command last would be an empty field at the end of the line,
    // which is no right when read: loaded, it would be lost at the next start without a word.
    while (!rights.empty() && rights.back().empty()) {
      rights.pop_back();
      LOG4CPLUS_WARN(logger(), ADMINS_FILE << " line " << number
                                           << ": right to the empty command of " << fields[0]
                                           << " not loaded: the rights would end with it, which "
                                           << ADMINS_FILE << " cannot hold");
    }
    auto admin = std::make_shared<Admin>(toLowerCase(fields[0]));
    for (const auto& command : rights) {
      admin->addAuthorizationFor(command);
    }
    const std::string& name = admin->getUsername();
    if (const auto earlier = lineOf.find(name); earlier != lineOf.end()) {
      lineNotLoaded(ADMINS_FILE, earlier->second,
                    "line " + std::to_string(number) + " lists the user " + name + " again");
    }
    lineOf[name] = number;
    admins[name] = admin;
  }
  restNotLoaded(ADMINS_FILE, lines);
  auto due = copyDue(std::move(found), adminsText(admins));
  std::lock_guard lock(mutex_);
  adminsAsFound_ = std::move(due);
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
  return adminList_;
}

void RightsStore::addCommand(const std::string& command, const std::string& translation) {
  refuseSeparators(command, "A command");
  refuseSeparators(translation, "A translation");
  refuseEmpty(translation, "A translation");
  std::lock_guard lock(mutex_);
  commandList_[command] = translation;
  saveCommandList();
}

void RightsStore::updateCommand(const std::string& command, const std::string& translation) {
  addCommand(command, translation);
}

void RightsStore::removeCommand(const std::string& command) {
  std::lock_guard lock(mutex_);
  // Every admin is checked before any right goes, so the removal is made whole or not at all.
  for (const auto& [name, admin] : adminList_) {
    if (const auto rights = withoutFirst(admin->getAuthorizations(), command)) {
      refuseUnholdable(name, *rights);
    }
  }
  for (const auto& [name, admin] : adminList_) {
    admin->removeAuthorizationFor(command);
  }
  saveAdminList();
  commandList_.erase(command);
  saveCommandList();
}

void RightsStore::addAdmin(const std::string& username) {
  refuseBlank(username, "A user name");
  refuseSeparators(username, "A user name");
  auto admin = std::make_shared<Admin>(toLowerCase(username));
  std::lock_guard lock(mutex_);
  adminList_[admin->getUsername()] = admin;
  saveAdminList();
}

void RightsStore::removeAdmin(const std::string& username) {
  std::lock_guard lock(mutex_);
  adminList_.erase(username);
  saveAdminList();
}

void RightsStore::toggleAuthorization(const std::string& username, const std::string& command) {
  refuseSeparators(command, "A command");
  std::lock_guard lock(mutex_);
  const auto found = adminList_.find(username);
  if (found == adminList_.end()) {
    throw std::out_of_range("No admin is stored under the name " + username);
  }
  Admin& admin = *found->second;
  // Rights change only under the store's lock, so the list checked is the list changed.
  auto rights = admin.getAuthorizations();
  const auto revoked = withoutFirst(rights, command);
  if (!revoked) {
    rights.push_back(command);
  }
  refuseUnholdable(username, revoked ? *revoked : rights);
  if (!admin.removeAuthorizationFor(command)) {
    admin.addAuthorizationFor(command);
  }
  saveAdminList();
}

void RightsStore::saveAdminList() {
  rewrite(ADMINS_FILE, adminsAsFound_, adminsText(adminList_));
}

void RightsStore::saveCommandList() {
  rewrite(COMMANDS_FILE, commandsAsFound_, commandsText(commandList_));
}

void RightsStore::rewrite(const char* name, std::optional<std::string>& asFound,
                          const std::string& contents) {
  const std::filesystem::path file = directory_ / name;
  if (asFound) {
    // Until the copy is made, the file is not replaced: what was not loaded lives only there.
    std::filesystem::path copy = file;
    copy += COPY_SUFFIX;
    TextFile::replaceContents(copy, *asFound, file);
    asFound.reset();
    LOG4CPLUS_INFO(logger(), name << " as found at start-up is kept in " << name << COPY_SUFFIX);
  }
  TextFile::replaceContents(file, contents);
}
