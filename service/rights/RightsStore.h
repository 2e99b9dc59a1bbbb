#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Admin.h"
#include "AuditTrail.h"
#include "CommentLines.h"
#include "EffectiveRights.h"
#include "Grant.h"
#include "GroupsFile.h"

class FileWorker;
class LoadWarnings;

// A value the store's files cannot hold when they are written: a word with ';', CR or LF
// in it, an empty translation, a blank user name, or a right list that would end with the
// empty command. Refused before anything changes.
class RefusedValue : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// A change asked for on tables that are no longer those of the file: it was edited on disk
// since the store last loaded or wrote it. The store has reloaded it and changed nothing;
// whoever asked sees the new tables and may ask again.
class FileChangedOnDisk : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Who may run what: the command table (command -> translation, commands.txt) and the
// admin table (lower-case user name -> Admin, admins.txt). Every change is made in memory and
// then written to its file as a whole, but only over the file as the store last loaded or
// wrote it: a file edited by hand meanwhile is reloaded instead, and the change refused.
//
// Safe on any thread. The changes and reloads are made one at a time, each for its whole run,
// file work included; the queries wait only for a change's moment in memory, never for a
// file, so a slow disk holds up nobody who merely asks.
class RightsStore {
 public:
  using CommandTable = std::map<std::string, std::string>;
  using AdminTable = std::map<std::string, std::shared_ptr<Admin>>;

  static constexpr const char* COMMANDS_FILE = "commands.txt";
  static constexpr const char* ADMINS_FILE = "admins.txt";
  // The optional file of groups: what each carries (GroupsFile).
  static constexpr const char* GROUPS_FILE = GroupsFile::NAME;
  // The admin window's command word, after the prefix. Granted as a right, it limits who may
  // open the window (and then who may grant what).
  static constexpr const char* WINDOW_WORD = "adminGUI";
  using Clock = std::chrono::system_clock;
  // Beside a file whose loaded table does not write it back as it was found, a copy of it
  // as found is kept (admins.txt.bak) before it is first rewritten.
  static constexpr const char* COPY_SUFFIX = ".bak";

  // Reads one of the store's files as a hand save left it, once its writer is done: none when
  // the writer was not done within the reader's bound. Throws IOError when it cannot be read.
  using SettledRead = std::function<std::optional<std::string>(const std::string& name)>;

  // The store of the files in `directory`. `worker`: where the file work of changes asked for
  // through runFileWork() is done (with none, on the caller's thread). `settledRead`: how a file
  // found changed by hand before a rewrite is read (by default at once; the service hands in
  // its file watch's reader, which never takes a file half-written), where the change runs.
  // `now` tells the time that rights end by (the system's clock by default).
  explicit RightsStore(std::filesystem::path directory = ".", FileWorker* worker = nullptr,
                       SettledRead settledRead = {}, std::function<Clock::time_point()> now = {});

  // Read the files; admins' rights are kept only for commands of the current command
  // table, so the commands are loaded and installed first. Nothing is loaded that the
  // store could not write back as it is (no blank user name, no empty command as an admin's
  // last right); commands and translations are taken as they stand, blank or empty command
  // words included.
  // Every line or right not loaded is reported as a warning naming the file, the line and
  // why, and so is every value taken that is likely a mistake: a field with blanks around it,
  // a translation that is no host command (logged, unless `warnings` say otherwise). Throw
  // IOError.
  CommandTable loadCommands();
  CommandTable loadCommands(LoadWarnings& warnings);
  // groups.txt, which may not be there (then there are no groups). Loaded after the commands and
  // before the admins, whose lines name the groups. Installs the groups.
  void loadGroups(LoadWarnings& warnings);
  void loadGroups();
  AdminTable loadAdmins();
  AdminTable loadAdmins(LoadWarnings& warnings);
  void setCommandList(CommandTable commands);
  void setAdminList(AdminTable admins);

  // Runs `job`, which changes the store, on the file worker (in the order asked), or at once.
  void runFileWork(std::function<void()> job);

  // Takes new contents of commands.txt, groups.txt or admins.txt, read whole from the file, with
  // the loader of start-up and its warnings, then logs what changed in counts, and every change
  // of a group, a membership, a reach or an end date as an audit line. New commands and groups
  // re-match the admins as last loaded against them. Nothing when the contents are those the
  // store last loaded or wrote. Throws std::invalid_argument for another file name.
  void reload(const std::string& name, const std::string& contents);
  // True when `contents` are what the store last loaded from or wrote to the file.
  bool isCurrent(const std::string& name, std::string_view contents) const;

  // Whether the user holds the command as an own right (everywhere, for ever), as the window
  // grants and revokes it.
  bool checkRights(const std::string& username, const std::string& command) const;
  std::optional<std::string> getTranslation(const std::string& command) const;
  // In one hold of the lock (so with no change between them): the translation when the user may
  // run the command on the host (an own right, a group's, a right that reaches the host and has
  // not ended) and it has one.
  std::optional<std::string> getAuthorizedTranslation(const std::string& username,
                                                      const std::string& command,
                                                      const HostRef& host) const;
  // Whether the user may run the command on the host, or on any host.
  bool holdsOn(const std::string& username, const std::string& command, const HostRef& host) const;
  bool holdsAnywhere(const std::string& username, const std::string& command) const;
  // Every command of the command table the user may run on the host, with its translation.
  CommandTable commandsHeldOn(const std::string& username, const HostRef& host) const;
  // Whether the user may run at least one command of the command table on the host.
  bool holdsAnyOn(const std::string& username, const HostRef& host) const;
  // Whether the window is granted to anybody (then only those who hold it on a host may open it
  // there, and grant only what they hold there), and whether the user holds it on the host.
  bool windowGranted() const;
  bool holdsWindow(const std::string& username, const HostRef& host) const;
  // Whether groups, limited or ending rights or the window's right are in use at all: the window
  // then shows how each right is held.
  bool usesGroupsOrLimits() const;
  // Every way the user holds anything, ended ones included (for a report), and the admin's line;
  // none for a user who is no admin.
  std::optional<std::vector<EffectiveRights::Source>> sourcesOf(const std::string& username) const;
  // Rights that end on a host not listed among `hosts` reach no host: each is told.
  void warnOfUnknownReaches(const std::vector<HostRef>& hosts, LoadWarnings& warnings) const;
  // Rights that ended since the last call (or the last load) are logged, one audit line each,
  // and no longer counted. Answers when the next one ends, if any does.
  std::optional<Clock::time_point> takeEndings();
  // When the next right ends, if any does.
  std::optional<Clock::time_point> nextEnd() const;
  CommandTable getCommandsMap() const;
  // A copy of the table whose values are the store's own records.
  AdminTable getAdminMap() const;
  // Up to `count` admins in table order from the `first` (0 is the first), with the store's own
  // records, and how many the table holds: what a page of the admin window shows, without a copy
  // of a table of thousands.
  struct AdminPage {
    std::vector<std::pair<std::string, std::shared_ptr<Admin>>> admins;
    std::size_t total = 0;
  };
  AdminPage getAdminPage(std::size_t first, std::size_t count) const;
  bool hasAdmin(const std::string& username) const;
  std::size_t groupCount() const;

  // A line whose first non-blank character is '#' is a comment in both files: it holds no
  // record, and the rewrites keep it before the record it stood before. A command word or user
  // name that starts so would be read back as a comment, and is refused.
  //
  // The changing operations answer whether they changed anything: a change that leaves the
  // tables as they are writes no file and answers false. They throw RefusedValue for a change
  // the files cannot hold, FileChangedOnDisk when a file to rewrite was edited by hand, before
  // the change or while it was being written (the hand save stays and is reloaded, the change
  // is not made), IOError when that file cannot be read to be compared (nothing is changed)
  // or when the rewrite fails (the change in memory stays, the file keeps its previous
  // contents).
  bool addCommand(const std::string& command, const std::string& translation);
  bool updateCommand(const std::string& command, const std::string& translation);
  bool removeCommand(const std::string& command);
  bool addAdmin(const std::string& username);
  bool removeAdmin(const std::string& username);
  // Throws std::out_of_range when no admin is stored under `username`.
  bool toggleAuthorization(const std::string& username, const std::string& command);

  static std::string toLowerCase(std::string text);

  // The last changes of rights: by hand and as rights end (the store records those), and made in
  // the window (the window records those once made).
  AuditTrail& auditTrail() const { return audit_; }
  // Rewrites of commands.txt or admins.txt that failed since the start.
  std::uint64_t writeFailures() const { return writeFailures_.load(std::memory_order_relaxed); }

 private:
  // One of the two files: what the store knows of it.
  struct FileState {
    const char* name;
    // The bytes as last loaded or written; none before the file has been loaded.
    std::optional<std::string> known;
    // The bytes as loaded, while a copy of them is due; none when the loaded table writes the
    // file back byte for byte, or once the copy is made.
    std::optional<std::string> asFound;
    bool reloaded = false;  // since start-up
    // As last loaded: what its rewrites keep.
    CommentLines comments{};
  };

  CommandTable parseCommands(const std::string& contents, LoadWarnings& warnings) const;
  GroupsFile::Table parseGroups(const std::string& contents, const CommandTable& commands,
                                LoadWarnings& warnings) const;
  AdminTable parseAdmins(const std::string& contents, const CommandTable& commands,
                         const GroupsFile::Table& groups, LoadWarnings& warnings) const;
  GrantNames namesOf(const CommandTable& commands, const GroupsFile::Table* groups) const;
  // Under changes_: the effective rights anew from the tables, installed under mutex_.
  void resolve();
  FileState& state(const std::string& name);
  const FileState& state(const std::string& name) const;
  // Under changes_: a file about to be rewritten is still as the store knows it; otherwise it
  // is reloaded and FileChangedOnDisk thrown.
  void checkUnchanged(FileState& file);
  // Under changes_: the file holds a hand save. The tables are loaded from it, once its writer
  // is done (or, when it is still being written, from the file as the store last knew it, and
  // the watch takes the save later), and FileChangedOnDisk is thrown.
  [[noreturn]] void takeHandSave(FileState& file);
  void reloadLocked(FileState& file, const std::string& contents);
  void saveAdminList();
  void saveCommandList();
  // Replaces the file; first puts its copy as found beside it while that is still due.
  void rewrite(FileState& file, const std::string& contents);
  void rewriteOrThrow(FileState& file, const std::string& contents);
  // The admin stored under the user name in any letter case; called with the lock held.
  const Admin* findAdmin(const std::string& username) const;

  const std::filesystem::path directory_;
  FileWorker* const worker_;
  const SettledRead settledRead_;
  // Held by every change and reload for its whole run: only its holder changes the tables,
  // so it may read them without mutex_.
  mutable std::mutex changes_;
  // Held while the tables change, and by every reader.
  mutable std::mutex mutex_;
  mutable AuditTrail audit_;
  std::atomic<std::uint64_t> writeFailures_{0};
  const std::function<Clock::time_point()> now_;
  CommandTable commandList_;
  AdminTable adminList_;
  GroupsFile::Table groups_;
  bool groupsFile_ = false;  // groups.txt was there when last loaded
  EffectiveRights effective_;
  Clock::time_point resolvedAt_{};
  FileState commandsFile_{COMMANDS_FILE, {}, {}};
  FileState adminsFile_{ADMINS_FILE, {}, {}};
  FileState groupsFileState_{GROUPS_FILE, {}, {}};
};
