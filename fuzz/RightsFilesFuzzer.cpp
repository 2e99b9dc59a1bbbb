// Loads a fuzzed commands.txt and admins.txt into a rights store as the service does at start-up
// (commands first, installed, then admins), has the store rewrite both files, and loads what it
// wrote into a second store on the same folder.
//
// The input is commands.txt, a NUL byte, then admins.txt (empty when there is no NUL); a NUL
// in admins.txt stays in it, but two NUL bytes end it: what follows them is groups.txt, which
// is not there at all when they are not.
//
// Beyond the sanitizers, the promises of RightsStore.h are checked:
// - nothing is dropped without a word: every line of a file that is not a comment is loaded or
//   named in a warning, and so is every right of a loaded admin's line (a field that names a
//   command, or that is not empty); every warning is logged as it is told;
// - a copy of a file as found is kept beside it at the first rewrite exactly when the loaded
//   table does not write it back byte for byte;
// - what the loader took comes back the same: the second store holds the same commands and the
//   same admins with the same rights in the same order, loads the files without a warning of
//   anything not loaded (a likely mistake is loaded, and written back, as it stands), and
//   writes them back byte for byte, comments included.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Grant.h"
#include "LoadWarnings.h"
#include "LogKeeper.h"
#include "RightsStore.h"
#include "ScratchFolder.h"
#include "TextFile.h"

namespace {

namespace fs = std::filesystem;

void require(bool holds, const char* what, const std::string& detail = {}) {
  if (!holds) {
    std::fprintf(stderr, "rights_files: %s\n  %s\n", what, detail.c_str());
    std::abort();
  }
}

struct Fixture {
  LogKeeper& warnings = LogKeeper::install(log4cplus::WARN_LOG_LEVEL);
  ScratchFolder folder{"rights-fuzz"};

  std::string read(const char* name) const { return TextFile::readAll(folder.path() / name); }
  bool has(const std::string& name) const { return fs::exists(folder.path() / name); }

  // The folder holds the two files alone.
  void reset(std::string_view commands, std::string_view admins,
             std::optional<std::string_view> groups) const {
    for (const auto& entry : fs::directory_iterator(folder.path())) {
      fs::remove(entry.path());
    }
    TextFile::replaceContents(folder.path() / RightsStore::COMMANDS_FILE, commands);
    TextFile::replaceContents(folder.path() / RightsStore::ADMINS_FILE, admins);
    if (groups) {
      TextFile::replaceContents(folder.path() / RightsStore::GROUPS_FILE, *groups);
    }
  }

  std::vector<std::string> takeLogged() {
    std::vector<std::string> taken;
    for (const auto& record : warnings.records()) {
      taken.push_back(record.message);
    }
    warnings.clear();
    return taken;
  }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

using Rights = std::map<std::string, std::vector<std::string>>;

Rights rightsOf(const RightsStore::AdminTable& admins) {
  Rights rights;
  for (const auto& [name, admin] : admins) {
    require(name == admin->getUsername(), "an admin stored under another name", name);
    // Every right, group and limit as the line writes it.
    auto& held = rights[name];
    for (const Grant& grant : admin->getGrants()) {
      held.push_back(grant.text);
    }
  }
  return rights;
}

std::string describe(const Rights& rights) {
  std::string text;
  for (const auto& [name, commands] : rights) {
    text += "[" + name + "]";
    for (const auto& command : commands) {
      text += " <" + command + ">";
    }
    text += "\n  ";
  }
  return text;
}

using Warnings = std::vector<LoadWarnings::Warning>;

// The warnings of a kind about a file, and about one of its lines when `line` is not 0.
std::size_t countOf(const Warnings& warnings, LoadWarnings::Kind kind, const char* file,
                    std::size_t line = 0) {
  std::size_t count = 0;
  for (const auto& warning : warnings) {
    count += warning.kind == kind && warning.file == file && (line == 0 || warning.line == line);
  }
  return count;
}

// The lines a file holds that the loader must either take or warn of: its records and every
// line that is not blank after them, comments aside.
std::size_t linesToAccountFor(const TextFile::Lines& lines) {
  std::size_t count = static_cast<std::size_t>(
      std::count_if(lines.records.begin(), lines.records.end(),
                    [](const std::string& line) { return !TextFile::isComment(line); }));
  for (std::size_t i = 1; i < lines.rest.size(); ++i) {
    count += TextFile::isBlank(lines.rest[i]) || TextFile::isComment(lines.rest[i]) ? 0 : 1;
  }
  return count;
}

// Every right field of an admin's line that was taken is in the admin's list or has its
// warning. The line taken for each admin is the last one of its name.
void checkRightsAccountedFor(std::string_view admins, const RightsStore::CommandTable& commands,
                             const Rights& loaded, const Warnings& warnings) {
  const auto records = TextFile::splitLines(admins).records;
  std::map<std::string, std::size_t> lineOf;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto fields = TextFile::splitFields(records[i]);
    if (!TextFile::isComment(records[i]) && !fields.empty() && !TextFile::isBlank(fields[0])) {
      lineOf[RightsStore::toLowerCase(fields[0])] = i;
    }
  }
  for (const auto& [name, i] : lineOf) {
    const auto fields = TextFile::splitFields(records[i]);
    std::size_t named = 0;
    for (std::size_t k = 1; k < fields.size(); ++k) {
      named += !fields[k].empty() || commands.contains(fields[k]) ? 1 : 0;
    }
    const std::size_t warned =
        countOf(warnings, LoadWarnings::Kind::PART_NOT_LOADED, RightsStore::ADMINS_FILE, i + 1);
    require(loaded.contains(name), "an admin's line was neither loaded nor warned of", name);
    require(loaded.at(name).size() + warned == named,
            "a right of an admin was dropped without a warning, or warned of and loaded",
            records[i]);
  }
}

struct Loaded {
  RightsStore::CommandTable commands;
  Rights rights;
  Warnings warnings;
};

Loaded load(RightsStore& store) {
  LoadWarnings warnings;
  store.setCommandList(store.loadCommands(warnings));
  store.loadGroups(warnings);
  store.setAdminList(store.loadAdmins(warnings));
  const auto logged = fixture().takeLogged();
  require(logged.size() == warnings.told().size(), "a warning told was not logged, or more were");
  for (std::size_t i = 0; i < logged.size(); ++i) {
    require(logged[i] == warnings.told()[i].text, "a warning was logged otherwise than told",
            logged[i]);
  }
  return {store.getCommandsMap(), rightsOf(store.getAdminMap()), warnings.told()};
}

// Warnings of something not loaded from the files the store writes; groups.txt is only read,
// so what was not loaded from it is warned of again.
std::size_t notLoaded(const Warnings& warnings) {
  return static_cast<std::size_t>(
      std::count_if(warnings.begin(), warnings.end(), [](const auto& w) {
        return w.kind != LoadWarnings::Kind::LIKELY_MISTAKE && w.file != RightsStore::GROUPS_FILE;
      }));
}

void checkCopyAsFound(const char* name, std::string_view found) {
  const Fixture& f = fixture();
  const std::string copy = std::string(name) + RightsStore::COPY_SUFFIX;
  require(f.has(copy) == (f.read(name) != found),
          f.has(copy) ? "a copy of a file written back as it was found"
                      : "no copy of a file not written back as it was found",
          name);
  require(!f.has(copy) || f.read(copy.c_str()) == found, "the copy is not the file as found", name);
}

// A name no key of `table` has in any letter case: "probe", then "probe_", ...
template <typename Table>
std::string unusedName(const Table& table) {
  std::string name = "probe";
  const auto taken = [&table](const std::string& candidate) {
    return std::any_of(table.begin(), table.end(), [&candidate](const auto& entry) {
      return RightsStore::toLowerCase(entry.first) == candidate;
    });
  };
  while (taken(name)) {
    name += '_';
  }
  return name;
}

// A change that reaches both files, then its undoing: the store writes each file as it holds
// it, and holds what it held before.
void rewriteBoth(RightsStore& store) {
  const std::string command = unusedName(store.getCommandsMap());
  const std::string admin = unusedName(store.getAdminMap());
  require(store.addCommand(command, "probe") && store.addAdmin(admin) &&
              store.toggleAuthorization(admin, command) && store.removeCommand(command) &&
              store.removeAdmin(admin),
          "a change to the files was not made", command + " / " + admin);
}

void run(std::string_view commandsFound, std::string_view adminsFound,
         std::optional<std::string_view> groupsFound) {
  Fixture& f = fixture();
  f.reset(commandsFound, adminsFound, groupsFound);
  f.takeLogged();

  RightsStore store(f.folder.path());
  const Loaded first = load(store);
  constexpr auto LINE = LoadWarnings::Kind::LINE_NOT_LOADED;
  require(first.commands.size() + countOf(first.warnings, LINE, RightsStore::COMMANDS_FILE) ==
              linesToAccountFor(TextFile::splitLines(commandsFound)),
          "a line of commands.txt was dropped without a warning, or warned of and loaded");
  require(first.rights.size() + countOf(first.warnings, LINE, RightsStore::ADMINS_FILE) ==
              linesToAccountFor(TextFile::splitLines(adminsFound)),
          "a line of admins.txt was dropped without a warning, or warned of and loaded");
  checkRightsAccountedFor(adminsFound, first.commands, first.rights, first.warnings);
  require(store.groupCount() + countOf(first.warnings, LINE, RightsStore::GROUPS_FILE) ==
              linesToAccountFor(TextFile::splitLines(groupsFound.value_or(""))),
          "a line of groups.txt was dropped without a warning, or warned of and loaded");

  rewriteBoth(store);
  checkCopyAsFound(RightsStore::COMMANDS_FILE, commandsFound);
  checkCopyAsFound(RightsStore::ADMINS_FILE, adminsFound);
  const std::string commandsWritten = f.read(RightsStore::COMMANDS_FILE);
  const std::string adminsWritten = f.read(RightsStore::ADMINS_FILE);

  RightsStore again(f.folder.path());
  const Loaded second = load(again);
  require(second.commands == first.commands, "the commands did not come back the same",
          commandsWritten);
  require(second.rights == first.rights, "the admins did not come back the same",
          "loaded:\n  " + describe(first.rights) + "read back:\n  " + describe(second.rights));
  require(notLoaded(second.warnings) == 0,
          "the store did not load all of what it wrote itself, or warned that it did not");

  rewriteBoth(again);
  require(f.read(RightsStore::COMMANDS_FILE) == commandsWritten &&
              f.read(RightsStore::ADMINS_FILE) == adminsWritten,
          "the files written did not come back byte for byte");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  std::string_view admins =
      split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  std::optional<std::string_view> groups;
  if (const std::size_t end = admins.find(std::string_view("\0\0", 2));
      end != std::string_view::npos) {
    groups = admins.substr(end + 2);
    admins = admins.substr(0, end);
  }
  run(input.substr(0, split), admins, groups);
  return 0;
}
