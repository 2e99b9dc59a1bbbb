#include "RightsStore.h"

#include <algorithm>
#include <functional>
#include <utility>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include "AsciiCase.h"
#include "Counted.h"
#include "FileWorker.h"
#include "IOError.h"
#include "LoadWarnings.h"
#include "ServiceLogger.h"
#include "TextFile.h"

namespace {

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

// A line whose first non-blank character is '#' is read as a comment.
void refuseCommentStart(const std::string& value, const char* what) {
  if (TextFile::isComment(value)) {
    throw RefusedValue(std::string(what) +
                       " must not start with '#': its line would be read as a comment");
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

// A field is taken with the blanks around it, which no user types and no LFS name holds.
// `of` names whose value it is (" of alice"), if anyone's.
void warnOfBlanks(const char* file, std::size_t line, const std::string& what,
                  const std::string& value, LoadWarnings& warnings, const std::string& of = {}) {
  if (LoadWarnings::hasBlanksAround(value)) {
    warnings.likelyMistake(file, line,
                           what + " " + LoadWarnings::quoted(value) + of + " has blanks around it");
  }
}

// A user name that holds ',' or a blank between words followed by a command's word is likely a
// whole line written with other separators than ';': the admin would hold no right.
void warnOfOtherSeparators(std::size_t number, const std::string& username,
                           const RightsStore::CommandTable& commands, LoadWarnings& warnings) {
  const std::size_t first = username.find_first_not_of(" \t");
  if (first == std::string::npos) {
    return;
  }
  const std::string trimmed = username.substr(first, username.find_last_not_of(" \t") + 1 - first);
  bool likely = trimmed.find(',') != std::string::npos;
  std::size_t end = trimmed.find_first_of(" \t");
  while (!likely && end != std::string::npos) {
    const std::size_t start = trimmed.find_first_not_of(" \t", end);
    end = trimmed.find_first_of(" \t", start);
    likely = commands.contains(trimmed.substr(start, end - start));
  }
  if (likely) {
    warnings.likelyMistake(
        RightsStore::ADMINS_FILE, number,
        "user name " + LoadWarnings::quoted(username) +
            " holds \",\" or blanks where \";\" was likely meant: fields are separated by \";\"");
  }
}

// A comment line that reads as a command line would have been the command of its first field,
// which chat reaches: a command word cannot start with '#' any more, and the operator is told.
void warnOfCommentedCommand(const std::string& line, std::size_t number,
                            const std::vector<std::string>& fields, LoadWarnings& warnings) {
  if (line.front() != '#' || fields.size() != 2 || fields[0].find(' ') != std::string::npos) {
    return;
  }
  warnings.likelyMistake(RightsStore::COMMANDS_FILE, number,
                         LoadWarnings::quoted(line) + " is a comment, not the command " +
                             fields[0] + " (a command word cannot start with \"#\")");
}

// "3 admins (1 added, 0 removed, 1 changed)": how a table differs from the one it replaces.
template <class Table, class Same>
std::string changeCounts(const Table& before, const Table& after, const char* thing, Same same) {
  std::size_t added = 0;
  std::size_t removed = 0;
  std::size_t changed = 0;
  for (const auto& [key, value] : after) {
    const auto found = before.find(key);
    if (found == before.end()) {
      ++added;
    } else if (!same(found->second, value)) {
      ++changed;
    }
  }
  for (const auto& [key, value] : before) {
    removed += after.contains(key) ? 0 : 1;
  }
  return counted(after.size(), thing) + " (" + std::to_string(added) + " added, " +
         std::to_string(removed) + " removed, " + std::to_string(changed) + " changed)";
}

std::string commandsText(const RightsStore::CommandTable& commands, const CommentLines& comments) {
  std::string contents;
  std::size_t comment = 0;
  for (const auto& [command, translation] : commands) {
    comments.writeBefore(contents, command, comment);
    contents += command + ';' + translation + '\n';
  }
  comments.writeRest(contents, comment);
  return TextFile::readableAsWritten(std::move(contents));
}

std::string adminsText(const RightsStore::AdminTable& admins, const CommentLines& comments) {
  std::string contents;
  std::size_t comment = 0;
  for (const auto& [name, admin] : admins) {
    comments.writeBefore(contents, name, comment);
    contents += admin->getUsername();
    for (const auto& command : admin->getAuthorizations()) {
      contents += ';';
      contents += command;
    }
    contents += '\n';
  }
  comments.writeRest(contents, comment);
  return TextFile::readableAsWritten(std::move(contents));
}

// The comments of commands.txt or admins.txt, each before the record of its key.
CommentLines commandComments(const std::string& contents) {
  return CommentLines(TextFile::splitLines(contents), [](std::string_view line) {
    return std::string(line.substr(0, line.find(';')));
  });
}

CommentLines adminComments(const std::string& contents) {
  return CommentLines(TextFile::splitLines(contents), [](std::string_view line) {
    return RightsStore::toLowerCase(std::string(line.substr(0, line.find(';'))));
  });
}

// The bytes as found while they differ from what the loaded table writes.
std::optional<std::string> copyDue(const std::string& found, const std::string& written) {
  return found == written ? std::nullopt : std::optional(found);
}

}  // namespace

RightsStore::RightsStore(std::filesystem::path directory, FileWorker* worker,
                         SettledRead settledRead)
    : directory_(std::move(directory)), worker_(worker), settledRead_(std::move(settledRead)) {}

std::string RightsStore::toLowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), asciiLower<char>);
  return text;
}

RightsStore::CommandTable RightsStore::loadCommands() {
  LoadWarnings warnings;
  return loadCommands(warnings);
}

RightsStore::CommandTable RightsStore::loadCommands(LoadWarnings& warnings) {
  std::string found = TextFile::readAll(directory_ / COMMANDS_FILE);
  auto commands = parseCommands(found, warnings);
  auto comments = commandComments(found);
  auto due = copyDue(found, commandsText(commands, comments));
  std::lock_guard lock(changes_);
  commandsFile_.known = std::move(found);
  commandsFile_.asFound = std::move(due);
  commandsFile_.comments = std::move(comments);
  return commands;
}

RightsStore::CommandTable RightsStore::parseCommands(const std::string& contents,
                                                     LoadWarnings& warnings) const {
  const auto lines = TextFile::splitLines(contents);
  CommandTable commands;
  std::map<std::string, std::size_t> lineOf;
  for (std::size_t i = 0; i < lines.records.size(); ++i) {
    const std::size_t number = i + 1;
    const auto fields = TextFile::splitFields(lines.records[i]);
    if (TextFile::isComment(lines.records[i])) {
      warnOfCommentedCommand(lines.records[i], number, fields, warnings);
      continue;
    }
    if (fields.size() != 2) {
      warnings.lineNotLoaded(COMMANDS_FILE, number,
                             "it has " + std::to_string(fields.size()) +
                                 (fields.size() == 1 ? " field" : " fields") +
                                 ", a command line has 2 (command;translation)");
      continue;
    }
    // Neither field is trimmed: an empty or blank command word is a command like any other,
    // and its line reads back whole when it is written again.
    const std::string& command = fields[0];
    if (const auto earlier = lineOf.find(command); earlier != lineOf.end()) {
      warnings.lineNotLoaded(
          COMMANDS_FILE, earlier->second,
          "line " + std::to_string(number) + " defines the command " + command + " again");
    }
    lineOf[command] = number;
    commands[command] = fields[1];
    warnOfBlanks(COMMANDS_FILE, number, "command", command, warnings);
    // The host runs what it gets as a command only when it starts with '/'.
    if (!fields[1].starts_with('/')) {
      warnings.likelyMistake(COMMANDS_FILE, number,
                             "translation " + LoadWarnings::quoted(fields[1]) + " of " + command +
                                 " does not start with \"/\": the host takes it as chat, not as "
                                 "a command");
    }
  }
  warnings.linesAfterBlank(COMMANDS_FILE, lines);
  return commands;
}

RightsStore::AdminTable RightsStore::loadAdmins() {
  LoadWarnings warnings;
  return loadAdmins(warnings);
}

RightsStore::AdminTable RightsStore::loadAdmins(LoadWarnings& warnings) {
  const CommandTable commands = getCommandsMap();
  std::string found = TextFile::readAll(directory_ / ADMINS_FILE);
  auto admins = parseAdmins(found, commands, warnings);
  auto comments = adminComments(found);
  auto due = copyDue(found, adminsText(admins, comments));
  std::lock_guard lock(changes_);
  adminsFile_.known = std::move(found);
  adminsFile_.asFound = std::move(due);
  adminsFile_.comments = std::move(comments);
  return admins;
}

RightsStore::AdminTable RightsStore::parseAdmins(const std::string& contents,
                                                 const CommandTable& commands,
                                                 LoadWarnings& warnings) const {
  const auto lines = TextFile::splitLines(contents);
  AdminTable admins;
  std::map<std::string, std::size_t> lineOf;
  for (std::size_t i = 0; i < lines.records.size(); ++i) {
    const std::size_t number = i + 1;
    if (TextFile::isComment(lines.records[i])) {
      continue;
    }
    const auto fields = TextFile::splitFields(lines.records[i]);
    // Written back, a blank name would make a blank line, which ends the reading of the
    // file: every admin after it would be lost at the next start.
    if (fields.empty() || TextFile::isBlank(fields[0])) {
      warnings.lineNotLoaded(ADMINS_FILE, number, "the user name is blank");
      continue;
    }
    warnOfBlanks(ADMINS_FILE, number, "user name", fields[0], warnings);
    warnOfOtherSeparators(number, fields[0], commands, warnings);
    std::vector<std::string> rights;
    for (std::size_t k = 1; k < fields.size(); ++k) {
      warnOfBlanks(ADMINS_FILE, number, "right", fields[k], warnings, " of " + fields[0]);
      if (commands.contains(fields[k])) {
        rights.push_back(fields[k]);
      } else if (!fields[k].empty()) {
        warnings.partNotLoaded(ADMINS_FILE, number, "right " + fields[k] + " of " + fields[0],
                               std::string(COMMANDS_FILE) + " has no command " + fields[k]);
      }
    }
    // Written back, the empty command last would be an empty field at the end of the line,
    // which is no right when read: loaded, it would be lost at the next start without a word.
    while (!rights.empty() && rights.back().empty()) {
      rights.pop_back();
      warnings.partNotLoaded(
          ADMINS_FILE, number, "right to the empty command of " + fields[0],
          std::string("the rights would end with it, which ") + ADMINS_FILE + " cannot hold");
    }
    auto admin = std::make_shared<Admin>(toLowerCase(fields[0]));
    for (const auto& command : rights) {
      admin->addAuthorizationFor(command);
    }
    const std::string& name = admin->getUsername();
    if (const auto earlier = lineOf.find(name); earlier != lineOf.end()) {
      warnings.lineNotLoaded(
          ADMINS_FILE, earlier->second,
          "line " + std::to_string(number) + " lists the user " + name + " again");
    }
    lineOf[name] = number;
    admins[name] = admin;
  }
  warnings.linesAfterBlank(ADMINS_FILE, lines);
  return admins;
}

void RightsStore::setCommandList(CommandTable commands) {
  std::scoped_lock lock(changes_, mutex_);
  commandList_ = std::move(commands);
}

void RightsStore::setAdminList(AdminTable admins) {
  std::scoped_lock lock(changes_, mutex_);
  adminList_ = std::move(admins);
}

const Admin* RightsStore::findAdmin(const std::string& username) const {
  // Lower-cased into a buffer kept from call to call: every command asks.
  thread_local std::string lowered;
  lowered.assign(username);
  lowered = toLowerCase(std::move(lowered));
  const auto found = adminList_.find(lowered);
  return found == adminList_.end() ? nullptr : found->second.get();
}

void RightsStore::runFileWork(std::function<void()> job) {
  if (worker_ != nullptr) {
    worker_->post(std::move(job));
  } else {
    job();
  }
}

RightsStore::FileState& RightsStore::state(const std::string& name) {
  return const_cast<FileState&>(std::as_const(*this).state(name));
}

const RightsStore::FileState& RightsStore::state(const std::string& name) const {
  if (name == COMMANDS_FILE) {
    return commandsFile_;
  }
  if (name == ADMINS_FILE) {
    return adminsFile_;
  }
  throw std::invalid_argument("The rights store has no file " + name);
}

bool RightsStore::isCurrent(const std::string& name, std::string_view contents) const {
  std::lock_guard lock(changes_);
  const auto& known = state(name).known;
  return known && *known == contents;
}

void RightsStore::reload(const std::string& name, const std::string& contents) {
  std::lock_guard lock(changes_);
  FileState& file = state(name);
  if (file.known != contents) {
    reloadLocked(file, contents);
  }
}

void RightsStore::reloadLocked(FileState& file, const std::string& contents) {
  LoadWarnings warnings;
  file.known = contents;
  file.reloaded = true;
  // Only the holder of changes_ changes the tables: it reads them without mutex_.
  if (&file == &commandsFile_) {
    auto commands = parseCommands(contents, warnings);
    file.comments = commandComments(contents);
    file.asFound = copyDue(contents, commandsText(commands, file.comments));
    LOG4CPLUS_INFO(serviceLogger(), COMMANDS_FILE << " reloaded: "
                                                  << changeCounts(commandList_, commands, "command",
                                                                  std::equal_to<>()));
    {
      std::lock_guard tables(mutex_);
      commandList_ = std::move(commands);
    }
    if (!adminsFile_.known) {
      return;
    }
    // Rights are held only to commands of the command table.
    auto admins = parseAdmins(*adminsFile_.known, commandList_, warnings);
    adminsFile_.asFound = copyDue(*adminsFile_.known, adminsText(admins, adminsFile_.comments));
    std::lock_guard tables(mutex_);
    adminList_ = std::move(admins);
    return;
  }
  auto admins = parseAdmins(contents, commandList_, warnings);
  file.comments = adminComments(contents);
  file.asFound = copyDue(contents, adminsText(admins, file.comments));
  LOG4CPLUS_INFO(
      serviceLogger(),
      ADMINS_FILE << " reloaded: "
                  << changeCounts(adminList_, admins, "admin", [](const auto& a, const auto& b) {
                       return a->getAuthorizations() == b->getAuthorizations();
                     }));
  std::lock_guard tables(mutex_);
  adminList_ = std::move(admins);
}

void RightsStore::checkUnchanged(FileState& file) {
  if (!file.known) {
    return;  // never loaded: there is nothing to compare with
  }
  std::string onDisk;
  try {
    onDisk = TextFile::readAll(directory_ / file.name);
  } catch (const IOError& e) {
    throw IOError(std::string("Cannot read ") + e.what() + " to compare it before a rewrite",
                  std::string("cannot read ") + file.name);
  }
  if (onDisk != *file.known) {
    takeHandSave(file);
  }
}

void RightsStore::takeHandSave(FileState& file) {
  const std::string name = file.name;
  std::optional<std::string> saved;
  try {
    saved = settledRead_ ? settledRead_(name) : TextFile::readAll(directory_ / name);
  } catch (const IOError&) {
    saved.reset();
  }
  // Loaded again in either case: a change that met the save has already been made in memory.
  reloadLocked(file, saved ? *saved : *file.known);
  if (!saved) {
    throw FileChangedOnDisk(name + " is being changed on disk; it is reloaded once that is done");
  }
  throw FileChangedOnDisk(name + " changed on disk and was reloaded");
}

bool RightsStore::checkRights(const std::string& username, const std::string& command) const {
  std::lock_guard lock(mutex_);
  const Admin* admin = findAdmin(username);
  return admin != nullptr && admin->isAuthorizedFor(command);
}

std::optional<std::string> RightsStore::getAuthorizedTranslation(const std::string& username,
                                                                 const std::string& command) const {
  std::lock_guard lock(mutex_);
  const Admin* admin = findAdmin(username);
  if (admin == nullptr || !admin->isAuthorizedFor(command)) {
    return std::nullopt;
  }
  const auto found = commandList_.find(command);
  if (found == commandList_.end()) {
    return std::nullopt;
  }
  return found->second;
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

RightsStore::AdminPage RightsStore::getAdminPage(std::size_t first, std::size_t count) const {
  std::lock_guard lock(mutex_);
  AdminPage page;
  page.total = adminList_.size();
  auto entry = adminList_.begin();
  std::advance(entry, std::min(first, adminList_.size()));
  for (; entry != adminList_.end() && page.admins.size() < count; ++entry) {
    page.admins.emplace_back(entry->first, entry->second);
  }
  return page;
}

bool RightsStore::hasAdmin(const std::string& username) const {
  std::lock_guard lock(mutex_);
  return adminList_.contains(toLowerCase(username));
}

bool RightsStore::addCommand(const std::string& command, const std::string& translation) {
  refuseSeparators(command, "A command");
  refuseCommentStart(command, "A command");
  refuseSeparators(translation, "A translation");
  refuseEmpty(translation, "A translation");
  std::lock_guard change(changes_);
  checkUnchanged(commandsFile_);
  if (const auto found = commandList_.find(command);
      found != commandList_.end() && found->second == translation) {
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    commandList_[command] = translation;
  }
  saveCommandList();
  return true;
}

bool RightsStore::updateCommand(const std::string& command, const std::string& translation) {
  return addCommand(command, translation);
}

bool RightsStore::removeCommand(const std::string& command) {
  std::lock_guard change(changes_);
  checkUnchanged(adminsFile_);
  checkUnchanged(commandsFile_);
  // Every admin is checked before any right goes, so the removal is made whole or not at all.
  bool held = false;
  for (const auto& [name, admin] : adminList_) {
    if (const auto rights = withoutFirst(admin->getAuthorizations(), command)) {
      refuseUnholdable(name, *rights);
      held = true;
    }
  }
  if (!held && !commandList_.contains(command)) {
    return false;
  }
  if (held) {
    {
      std::lock_guard lock(mutex_);
      for (const auto& [name, admin] : adminList_) {
        admin->removeAuthorizationFor(command);
      }
    }
    saveAdminList();
  }
  if (commandList_.contains(command)) {
    {
      std::lock_guard lock(mutex_);
      commandList_.erase(command);
    }
    saveCommandList();
  }
  return true;
}

bool RightsStore::addAdmin(const std::string& username) {
  refuseBlank(username, "A user name");
  refuseSeparators(username, "A user name");
  refuseCommentStart(username, "A user name");
  auto admin = std::make_shared<Admin>(toLowerCase(username));
  std::lock_guard change(changes_);
  checkUnchanged(adminsFile_);
  // An admin added again loses every right; one without rights stays as it is.
  if (const auto found = adminList_.find(admin->getUsername());
      found != adminList_.end() && found->second->getAuthorizations().empty()) {
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    adminList_[admin->getUsername()] = admin;
  }
  saveAdminList();
  return true;
}

bool RightsStore::removeAdmin(const std::string& username) {
  std::lock_guard change(changes_);
  checkUnchanged(adminsFile_);
  if (!adminList_.contains(username)) {
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    adminList_.erase(username);
  }
  saveAdminList();
  return true;
}

bool RightsStore::toggleAuthorization(const std::string& username, const std::string& command) {
  refuseSeparators(command, "A command");
  std::lock_guard change(changes_);
  checkUnchanged(adminsFile_);
  const auto found = adminList_.find(username);
  if (found == adminList_.end()) {
    throw std::out_of_range("No admin is stored under the name " + username);
  }
  Admin& admin = *found->second;
  // Rights change only while changes_ is held, so the list checked is the list changed.
  auto rights = admin.getAuthorizations();
  const auto revoked = withoutFirst(rights, command);
  if (!revoked) {
    rights.push_back(command);
  }
  refuseUnholdable(username, revoked ? *revoked : rights);
  {
    std::lock_guard lock(mutex_);
    if (!admin.removeAuthorizationFor(command)) {
      admin.addAuthorizationFor(command);
    }
  }
  saveAdminList();
  return true;
}

void RightsStore::saveAdminList() {
  rewrite(adminsFile_, adminsText(adminList_, adminsFile_.comments));
}

void RightsStore::saveCommandList() {
  rewrite(commandsFile_, commandsText(commandList_, commandsFile_.comments));
}

void RightsStore::rewrite(FileState& file, const std::string& contents) {
  const std::filesystem::path path = directory_ / file.name;
  if (file.asFound) {
    // Until the copy is made, the file is not replaced: what was not loaded lives only there.
    std::filesystem::path copy = path;
    copy += COPY_SUFFIX;
    TextFile::replaceContents(copy, *file.asFound, TextFile::followLinks(path));
    file.asFound.reset();
    LOG4CPLUS_INFO(serviceLogger(), file.name << " as found at "
                                              << (file.reloaded ? "its last reload" : "start-up")
                                              << " is kept in " << file.name << COPY_SUFFIX);
  }
  try {
    // Only over the file as the store knows it: a save that came since is kept.
    TextFile::replaceContents(path, contents, file.known);
  } catch (const TextFile::ChangedMeanwhile&) {
    takeHandSave(file);
  }
  file.known = contents;
}
