#include "RightsStore.h"

#include <algorithm>
#include <functional>
#include <set>
#include <utility>
#include <variant>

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
// the last right on an admin's line. `rights`: the line's fields after the name, as written.
void refuseUnholdable(const std::string& username, const std::vector<std::string>& rights) {
  if (!rights.empty() && rights.back().empty()) {
    throw RefusedValue(username +
                       "'s rights would end with the empty command, which admins.txt cannot hold");
  }
}

// The fields of an admin's line after the name, as written, once its first own right to
// `command` is taken out; nullopt when it holds none.
std::optional<std::vector<std::string>> withoutFirst(const std::vector<Grant>& grants,
                                                     const std::string& command) {
  std::vector<std::string> fields;
  bool taken = false;
  for (const Grant& grant : grants) {
    if (!taken && grant.plain() && grant.name == command) {
      taken = true;
    } else {
      fields.push_back(grant.text);
    }
  }
  return taken ? std::optional(fields) : std::nullopt;
}

// The fields of an admin's line after the name, as written.
std::vector<std::string> fieldsOf(const std::vector<Grant>& grants) {
  std::vector<std::string> fields;
  for (const Grant& grant : grants) {
    fields.push_back(grant.text);
  }
  return fields;
}

// "@moderators on 10.0.0.7:29999 until 2027-01-31": a grant as the audit lines tell it.
std::string described(const Grant& grant) {
  return grant.text + " (on " + grant.reach.describe() +
         (grant.until ? ", until the end of " + grant.until->text() : std::string()) + ")";
}

// An audit line: logged, and kept in the trail.
void audit(AuditTrail& trail, std::string line) {
  LOG4CPLUS_INFO(serviceLogger(), line);
  trail.record({AuditTrail::Clock::now(), std::nullopt, std::nullopt, std::move(line)});
}

// Lines for what `after` holds that `before` did not ("now ...") and the other way round ("no
// longer ..."), of the grants that `audited` picks.
void auditChanges(AuditTrail& trail, const std::string& file, const std::string& who,
                  const std::string& verb, const std::vector<Grant>& before,
                  const std::vector<Grant>& after,
                  const std::function<bool(const Grant&)>& audited) {
  const auto texts = [&audited](const std::vector<Grant>& grants) {
    std::multiset<std::string> set;
    for (const Grant& grant : grants) {
      if (audited(grant)) {
        set.insert(grant.text);
      }
    }
    return set;
  };
  const auto was = texts(before);
  const auto is = texts(after);
  for (const Grant& grant : after) {
    if (audited(grant) && !was.contains(grant.text)) {
      audit(trail, file + " changed by hand: " + who + " now " + verb + " " + described(grant));
    }
  }
  for (const Grant& grant : before) {
    if (audited(grant) && !is.contains(grant.text)) {
      audit(trail,
            file + " changed by hand: " + who + " no longer " + verb + " " + described(grant));
    }
  }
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

// A command word that a group, a reach or an end date could also be read as: the command it is
// wins, as it always did, and the operator is told.
void warnOfClash(std::size_t number, const std::string& username, const std::string& field,
                 const GrantNames& names, LoadWarnings& warnings) {
  if (field.find_first_of("@~") == std::string::npos) {
    return;
  }
  GrantNames otherwise = names;
  otherwise.isCommand = [&names, &field](const std::string& command) {
    return command != field && names.isCommand(command);
  };
  if (std::holds_alternative<Grant>(readGrant(field, otherwise))) {
    warnings.likelyMistake(RightsStore::ADMINS_FILE, number,
                           "right " + LoadWarnings::quoted(field) + " of " + username +
                               " is the command " + field +
                               " of commands.txt, not the right "
                               "it would be read as without that command");
  }
}

// The changes of a hand edit that the audit tells of: an admin's group, reach or end date (own
// rights are told in counts, as they always were); every change of a group.
void auditAdmins(AuditTrail& trail, const RightsStore::AdminTable& before,
                 const RightsStore::AdminTable& after) {
  const auto limits = [](const Grant& grant) { return !grant.plain(); };
  const std::vector<Grant> none;
  for (const auto& [name, admin] : after) {
    const auto was = before.find(name);
    auditChanges(trail, RightsStore::ADMINS_FILE, name, "holds",
                 was == before.end() ? none : was->second->getGrants(), admin->getGrants(), limits);
  }
  for (const auto& [name, admin] : before) {
    if (!after.contains(name)) {
      auditChanges(trail, RightsStore::ADMINS_FILE, name, "holds", admin->getGrants(), none,
                   limits);
    }
  }
}

void auditGroups(AuditTrail& trail, const GroupsFile::Table& before,
                 const GroupsFile::Table& after) {
  const auto all = [](const Grant&) { return true; };
  for (const auto& [key, group] : after) {
    const auto was = before.find(key);
    if (was == before.end()) {
      audit(trail,
            std::string(GroupsFile::NAME) + " changed by hand: group " + group.name + " added");
    }
    auditChanges(trail, GroupsFile::NAME, "group " + group.name, "carries",
                 was == before.end() ? std::vector<Grant>{} : was->second.items, group.items, all);
  }
  for (const auto& [key, group] : before) {
    if (!after.contains(key)) {
      audit(trail,
            std::string(GroupsFile::NAME) + " changed by hand: group " + group.name + " removed");
    }
  }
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
    for (const auto& grant : admin->getGrants()) {
      contents += ';';
      contents += grant.text;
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
                         SettledRead settledRead, std::function<Clock::time_point()> now)
    : directory_(std::move(directory)),
      worker_(worker),
      settledRead_(std::move(settledRead)),
      now_(now ? std::move(now) : [] { return Clock::now(); }) {}

GrantNames RightsStore::namesOf(const CommandTable& commands,
                                const GroupsFile::Table* groups) const {
  GrantNames names;
  names.isCommand = [&commands](const std::string& command) { return commands.contains(command); };
  names.isGroup = [groups](const std::string& name) {
    return groups != nullptr && groups->contains(name);
  };
  names.groupsFile = groups != nullptr;
  names.window = WINDOW_WORD;
  return names;
}

GroupsFile::Table RightsStore::parseGroups(const std::string& contents,
                                           const CommandTable& commands,
                                           LoadWarnings& warnings) const {
  return GroupsFile::parse(contents, namesOf(commands, nullptr), warnings);
}

void RightsStore::loadGroups() {
  LoadWarnings warnings;
  loadGroups(warnings);
}

void RightsStore::loadGroups(LoadWarnings& warnings) {
  // A file that is not there holds no group, as an empty one.
  std::error_code missing;
  const bool there = std::filesystem::exists(directory_ / GROUPS_FILE, missing);
  std::string found = there ? TextFile::readAll(directory_ / GROUPS_FILE) : std::string();
  std::lock_guard lock(changes_);
  auto groups = parseGroups(found, commandList_, warnings);
  groupsFile_ = !found.empty();
  groupsFileState_.known = std::move(found);
  {
    std::lock_guard tables(mutex_);
    groups_ = std::move(groups);
  }
  resolve();
}

void RightsStore::resolve() {
  const auto now = now_();
  auto effective = EffectiveRights::resolve(adminList_, groups_, now);
  std::lock_guard tables(mutex_);
  effective_ = std::move(effective);
  resolvedAt_ = now;
}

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
  GroupsFile::Table groups;
  {
    std::lock_guard lock(mutex_);
    groups = groups_;
  }
  auto admins = parseAdmins(found, commands, groups, warnings);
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
                                                 const GroupsFile::Table& groups,
                                                 LoadWarnings& warnings) const {
  const GrantNames names = namesOf(commands, groupsFile_ ? &groups : nullptr);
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
    std::vector<Grant> grants;
    for (std::size_t k = 1; k < fields.size(); ++k) {
      const std::string& field = fields[k];
      warnOfBlanks(ADMINS_FILE, number, "right", field, warnings, " of " + fields[0]);
      if (commands.contains(field)) {
        // Today's reading first: a command word is that command, whatever else it could mean.
        warnOfClash(number, fields[0], field, names, warnings);
        grants.push_back(Grant::plainCommand(field));
      } else if (!field.empty()) {
        auto read = readGrant(field, names);
        if (const auto* why = std::get_if<std::string>(&read)) {
          warnings.partNotLoaded(ADMINS_FILE, number, "right " + field + " of " + fields[0], *why);
          continue;
        }
        grants.push_back(std::get<Grant>(std::move(read)));
      } else {
        continue;
      }
      grants.back().line = number;
    }
    // Written back, the empty command last would be an empty field at the end of the line,
    // which is no right when read: loaded, it would be lost at the next start without a word.
    while (!grants.empty() && grants.back().text.empty()) {
      grants.pop_back();
      warnings.partNotLoaded(
          ADMINS_FILE, number, "right to the empty command of " + fields[0],
          std::string("the rights would end with it, which ") + ADMINS_FILE + " cannot hold");
    }
    auto admin = std::make_shared<Admin>(toLowerCase(fields[0]));
    for (auto& grant : grants) {
      admin->addGrant(std::move(grant));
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
  std::lock_guard change(changes_);
  {
    std::lock_guard lock(mutex_);
    commandList_ = std::move(commands);
  }
  resolve();
}

void RightsStore::setAdminList(AdminTable admins) {
  std::lock_guard change(changes_);
  {
    std::lock_guard lock(mutex_);
    adminList_ = std::move(admins);
  }
  resolve();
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
  if (name == GROUPS_FILE) {
    return groupsFileState_;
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
  // What the reload tells (counts, audit lines) is told once the new tables are in force:
  // whoever reads a line of it may act on it at once.
  std::vector<std::function<void()>> tell;
  const auto inForce = [this, &tell] {
    resolve();
    for (const auto& line : tell) {
      line();
    }
  };
  // Only the holder of changes_ changes the tables: it reads them without mutex_.
  if (&file == &commandsFile_) {
    auto commands = parseCommands(contents, warnings);
    file.comments = commandComments(contents);
    file.asFound = copyDue(contents, commandsText(commands, file.comments));
    tell.push_back([counts = changeCounts(commandList_, commands, "command", std::equal_to<>())] {
      LOG4CPLUS_INFO(serviceLogger(), COMMANDS_FILE << " reloaded: " << counts);
    });
    std::lock_guard tables(mutex_);
    commandList_ = std::move(commands);
  } else if (&file == &groupsFileState_) {
    auto groups = parseGroups(contents, commandList_, warnings);
    tell.push_back(
        [this, before = groups_,
         counts = changeCounts(groups_, groups, "group", [](const Group& a, const Group& b) {
           return fieldsOf(a.items) == fieldsOf(b.items);
         })] {
          LOG4CPLUS_INFO(serviceLogger(), GROUPS_FILE << " reloaded: " << counts);
          auditGroups(audit_, before, groups_);
        });
    groupsFile_ = !contents.empty();
    std::lock_guard tables(mutex_);
    groups_ = std::move(groups);
  }
  if (&file != &groupsFileState_ && &file != &adminsFile_ && groupsFileState_.known) {
    // A group carries only commands of the command table.
    auto groups = parseGroups(*groupsFileState_.known, commandList_, warnings);
    std::lock_guard tables(mutex_);
    groups_ = std::move(groups);
  }
  if (&file != &adminsFile_) {
    // Rights are held only to commands of the command table and groups of the groups.
    if (adminsFile_.known) {
      auto admins = parseAdmins(*adminsFile_.known, commandList_, groups_, warnings);
      adminsFile_.asFound = copyDue(*adminsFile_.known, adminsText(admins, adminsFile_.comments));
      std::lock_guard tables(mutex_);
      adminList_ = std::move(admins);
    }
    inForce();
    return;
  }
  auto admins = parseAdmins(contents, commandList_, groups_, warnings);
  file.comments = adminComments(contents);
  file.asFound = copyDue(contents, adminsText(admins, file.comments));
  const std::string counts =
      changeCounts(adminList_, admins, "admin", [](const auto& a, const auto& b) {
        return fieldsOf(a->getGrants()) == fieldsOf(b->getGrants());
      });
  AdminTable before;
  {
    std::lock_guard tables(mutex_);
    before = std::exchange(adminList_, std::move(admins));
  }
  tell.push_back([this, &before, &counts] {
    LOG4CPLUS_INFO(serviceLogger(), ADMINS_FILE << " reloaded: " << counts);
    auditAdmins(audit_, before, adminList_);
  });
  inForce();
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

namespace {

// The user name as the tables key it, lower-cased into a buffer kept from call to call: every
// command asks.
const std::string& keyOf(const std::string& username) {
  thread_local std::string lowered;
  lowered.assign(username);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), asciiLower<char>);
  return lowered;
}

}  // namespace

std::optional<std::string> RightsStore::getAuthorizedTranslation(const std::string& username,
                                                                 const std::string& command,
                                                                 const HostRef& host) const {
  std::lock_guard lock(mutex_);
  if (!effective_.holds(keyOf(username), command, host, now_)) {
    return std::nullopt;
  }
  const auto found = commandList_.find(command);
  if (found == commandList_.end()) {
    return std::nullopt;
  }
  return found->second;
}

bool RightsStore::holdsOn(const std::string& username, const std::string& command,
                          const HostRef& host) const {
  std::lock_guard lock(mutex_);
  return effective_.holds(keyOf(username), command, host, now_);
}

bool RightsStore::holdsAnywhere(const std::string& username, const std::string& command) const {
  std::lock_guard lock(mutex_);
  return effective_.holdsAnywhere(keyOf(username), command, now_);
}

RightsStore::CommandTable RightsStore::commandsHeldOn(const std::string& username,
                                                      const HostRef& host) const {
  const std::string key = keyOf(username);
  std::lock_guard lock(mutex_);
  CommandTable held;
  for (const auto& [command, translation] : commandList_) {
    if (effective_.holds(key, command, host, now_)) {
      held.emplace_hint(held.end(), command, translation);
    }
  }
  return held;
}

bool RightsStore::holdsAnyOn(const std::string& username, const HostRef& host) const {
  const std::string key = keyOf(username);
  std::lock_guard lock(mutex_);
  return std::any_of(commandList_.begin(), commandList_.end(), [&](const auto& entry) {
    return effective_.holds(key, entry.first, host, now_);
  });
}

bool RightsStore::windowGranted() const {
  std::lock_guard lock(mutex_);
  return effective_.windowGranted();
}

bool RightsStore::holdsWindow(const std::string& username, const HostRef& host) const {
  std::lock_guard lock(mutex_);
  return effective_.holdsWindow(keyOf(username), host, now_);
}

bool RightsStore::usesGroupsOrLimits() const {
  std::lock_guard lock(mutex_);
  if (!groups_.empty() || effective_.windowGranted()) {
    return true;
  }
  return std::any_of(adminList_.begin(), adminList_.end(), [](const auto& entry) {
    const auto grants = entry.second->getGrants();
    return std::any_of(grants.begin(), grants.end(),
                       [](const Grant& grant) { return !grant.plain(); });
  });
}

std::optional<std::vector<EffectiveRights::Source>> RightsStore::sourcesOf(
    const std::string& username) const {
  std::lock_guard lock(mutex_);
  const Admin* admin = findAdmin(username);
  if (admin == nullptr) {
    return std::nullopt;
  }
  return EffectiveRights::sourcesOf(*admin, groups_);
}

void RightsStore::warnOfUnknownReaches(const std::vector<HostRef>& hosts,
                                       LoadWarnings& warnings) const {
  const auto reachesNone = [&hosts](const Grant& grant) {
    return !grant.reach.everywhere() &&
           std::none_of(hosts.begin(), hosts.end(),
                        [&grant](const HostRef& host) { return grant.reach.covers(host); });
  };
  const auto tell = [&](const char* file, std::size_t line, const std::string& what,
                        const Grant& grant) {
    warnings.likelyMistake(file, line,
                           what + " reaches " + grant.reach.describe() + ", which " + "hosts.txt" +
                               " does not list: it is held nowhere");
  };
  std::lock_guard lock(mutex_);
  for (const auto& [name, group] : groups_) {
    for (const Grant& item : group.items) {
      if (reachesNone(item)) {
        tell(GROUPS_FILE, group.line, item.text + " of group " + group.name, item);
      }
    }
  }
  for (const auto& [name, admin] : adminList_) {
    for (const Grant& grant : admin->getGrants()) {
      if (reachesNone(grant)) {
        tell(ADMINS_FILE, grant.line, "right " + grant.text + " of " + name, grant);
      }
    }
  }
}

std::optional<RightsStore::Clock::time_point> RightsStore::nextEnd() const {
  std::lock_guard lock(mutex_);
  return effective_.nextEnd();
}

std::optional<RightsStore::Clock::time_point> RightsStore::takeEndings() {
  std::lock_guard change(changes_);
  const auto now = now_();
  const auto endedNow = [this, &now](const Grant& grant) {
    const auto ends = grant.endsAt();
    return ends && resolvedAt_ < *ends && *ends <= now;
  };
  const auto tell = [this](const std::string& whose, const Grant& grant) {
    audit(audit_, whose + " " + grant.text + " ended with " + grant.until->text() + " (on " +
                      grant.reach.describe() + ")");
  };
  for (const auto& [name, group] : groups_) {
    for (const Grant& item : group.items) {
      if (endedNow(item)) {
        tell("Group " + group.name + "'s", item);
      }
    }
  }
  for (const auto& [name, admin] : adminList_) {
    for (const Grant& grant : admin->getGrants()) {
      if (endedNow(grant)) {
        tell(name + "'s", grant);
      }
    }
  }
  resolve();
  std::lock_guard lock(mutex_);
  return effective_.nextEnd();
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

std::size_t RightsStore::groupCount() const {
  std::lock_guard lock(mutex_);
  return groups_.size();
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
  resolve();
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
    if (const auto rights = withoutFirst(admin->getGrants(), command)) {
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
  resolve();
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
      found != adminList_.end() && found->second->getGrants().empty()) {
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    adminList_[admin->getUsername()] = admin;
  }
  saveAdminList();
  resolve();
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
  resolve();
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
  // Rights change only while changes_ is held, so the list checked is the list changed. Only
  // the admin's own right is granted or revoked: groups, reaches and end dates stay as written.
  const auto grants = admin.getGrants();
  auto fields = fieldsOf(grants);
  const auto revoked = withoutFirst(grants, command);
  if (!revoked) {
    fields.push_back(command);
  }
  refuseUnholdable(username, revoked ? *revoked : fields);
  {
    std::lock_guard lock(mutex_);
    if (!admin.removeAuthorizationFor(command)) {
      admin.addAuthorizationFor(command);
    }
  }
  saveAdminList();
  resolve();
  return true;
}

void RightsStore::saveAdminList() {
  rewrite(adminsFile_, adminsText(adminList_, adminsFile_.comments));
}

void RightsStore::saveCommandList() {
  rewrite(commandsFile_, commandsText(commandList_, commandsFile_.comments));
}

void RightsStore::rewrite(FileState& file, const std::string& contents) {
  try {
    rewriteOrThrow(file, contents);
  } catch (const IOError&) {
    writeFailures_.fetch_add(1, std::memory_order_relaxed);
    throw;
  }
}

void RightsStore::rewriteOrThrow(FileState& file, const std::string& contents) {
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
