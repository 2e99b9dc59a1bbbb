#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "IOError.h"
#include "LogCapture.h"
#include "RightsStore.h"
#include "TempDir.h"

namespace {

// A host for the checks: rights without a reach reach it, as every host.
const HostRef ANY_HOST{"lfs1", 29999};

std::uintmax_t inodeOf(const std::filesystem::path& file) {
  struct stat info {};
  ::stat(file.c_str(), &info);
  return info.st_ino;
}

using Rights = std::map<std::string, std::vector<std::string>>;

Rights rightsOf(const RightsStore::AdminTable& admins) {
  Rights rights;
  for (const auto& [name, admin] : admins) {
    EXPECT_EQ(name, admin->getUsername());
    rights[name] = admin->getAuthorizations();
  }
  return rights;
}

// A store on a temporary folder, loaded from the two files as at start-up.
struct StoreFixture {
  TempDir dir;
  RightsStore store{dir.path()};

  StoreFixture(const std::string& commands, const std::string& admins) {
    dir.write("commands.txt", commands);
    dir.write("admins.txt", admins);
    store.setCommandList(store.loadCommands());
    store.setAdminList(store.loadAdmins());
  }

  // What a fresh start would load from the files as they are now.
  std::pair<RightsStore::CommandTable, Rights> reloaded() const {
    RightsStore fresh(dir.path());
    fresh.setCommandList(fresh.loadCommands());
    return {fresh.getCommandsMap(), rightsOf(fresh.loadAdmins())};
  }
};

// Lines of today's files that hold '@' or '~' load as they did before groups, reaches and end
// dates were known: a field that names a command is that command, a user name is a user name,
// and a field that named nothing is still warned of in the words it was (a hint may follow).
TEST(RightsStoreTest, TodaysLinesWithAtSignsAndTildesLoadAsBefore) {
  const struct {
    std::string line;
    Rights loaded;
    std::vector<std::string> warnings;
  } cases[] = {
      {"bob;k@x;k~1;@grp", {{"bob", {"k@x", "k~1", "@grp"}}}, {}},
      {"@carol;kick", {{"@carol", {"kick"}}}, {}},
      {"frank@x~1;kick", {{"frank@x~1", {"kick"}}}, {}},
      {"dave;@nogroup",
       {{"dave", {}}},
       {"admins.txt line 1: right @nogroup of dave not loaded: commands.txt has no command "
        "@nogroup"}},
      {"dave;kick@",
       {{"dave", {}}},
       {"admins.txt line 1: right kick@ of dave not loaded: commands.txt has no command kick@ (no "
        "host after @: write host:port or host)"}},
      {"dave;kick~2027-13-01",
       {{"dave", {}}},
       {"admins.txt line 1: right kick~2027-13-01 of dave not loaded: commands.txt has no "
        "command kick~2027-13-01 (2027-13-01 is no date: write YYYY-MM-DD)"}},
  };
  for (const auto& c : cases) {
    LogCapture log;
    StoreFixture f("kick;/kick\nk@x;/kx\nk~1;/k1\n@grp;/g\n", c.line + "\n");
    EXPECT_EQ(rightsOf(f.store.getAdminMap()), c.loaded) << c.line;
    EXPECT_EQ(log.messages("it.corvane.LFS.Pitwarden.Pitwarden", log4cplus::WARN_LOG_LEVEL),
              c.warnings)
        << c.line;
    EXPECT_FALSE(f.store.usesGroupsOrLimits()) << c.line;
  }
}

TEST(RightsStoreTest, LoadsTheCommandAndAdminFilesWarningOfEveryLineAndRightNotLoaded) {
  LogCapture log;
  StoreFixture f(
      "\xEF\xBB\xBFkick;/kick\n"  // a byte-order mark first, as some editors write
      "ban;/ban\n"
      "one field\n"
      "a;b;c\n"
      "kick;/kick -now\n"
      "pitlane;/pitlane;\n"
      " ;/blank\n"
      "warn; \t\n"
      "\n"
      "after;blank\n",
      "\xEF\xBB\xBF"
      "Alice;kick;ban;Kick;nosuch;kick\n"
      ";;;\n"
      "bob\n"
      "ALICE;pitlane\n"
      "carol;ban;\n"
      ";nosuch\n"
      " ;kick\n"
      "dave;;kick\n"
      " \n"
      "erin;kick\n"
      "\n"
      "frank\n");
  // Fields are taken as they stand: a blank command word or translation is loaded.
  EXPECT_EQ(f.store.getCommandsMap(), (RightsStore::CommandTable{{" ", "/blank"},
                                                                 {"ban", "/ban"},
                                                                 {"kick", "/kick -now"},
                                                                 {"pitlane", "/pitlane"},
                                                                 {"warn", " \t"}}));
  EXPECT_EQ(rightsOf(f.store.getAdminMap()),
            (Rights{{"alice", {"pitlane"}}, {"bob", {}}, {"carol", {"ban"}}, {"dave", {"kick"}}}));
  EXPECT_EQ(
      log.messages("it.corvane.LFS.Pitwarden.Pitwarden", log4cplus::WARN_LOG_LEVEL),
      (std::vector<std::string>{
          "commands.txt line 3 not loaded: it has 1 field, a command line has 2 "
          "(command;translation)",
          "commands.txt line 4 not loaded: it has 3 fields, a command line has 2 "
          "(command;translation)",
          "commands.txt line 1 not loaded: line 5 defines the command kick again",
          "commands.txt line 7: command \" \" has blanks around it",
          "commands.txt line 8: translation \" \t\" of warn does not start with \"/\": the host "
          "takes it as chat, not as a command",
          "commands.txt line 10 not loaded: it follows the blank line 9",
          "admins.txt line 1: right Kick of Alice not loaded: commands.txt has no command Kick",
          "admins.txt line 1: right nosuch of Alice not loaded: commands.txt has no command nosuch",
          "admins.txt line 2 not loaded: the user name is blank",
          "admins.txt line 1 not loaded: line 4 lists the user alice again",
          "admins.txt line 6 not loaded: the user name is blank",
          "admins.txt line 7 not loaded: the user name is blank",
          "admins.txt line 10 not loaded: it follows the blank line 9",
          "admins.txt line 12 not loaded: it follows the blank line 9",
      }));
}

TEST(RightsStoreTest, TheEmptyCommandLastInAnAdminsRightsIsNotLoadedAndWarnedOf) {
  LogCapture log;
  StoreFixture f(";/x\nkick;/kick\n", "Alice;;nosuch;;\nbob;kick;;;nosuch\n");
  EXPECT_EQ(rightsOf(f.store.getAdminMap()), (Rights{{"alice", {}}, {"bob", {"kick"}}}));
  EXPECT_EQ(
      log.messages("it.corvane.LFS.Pitwarden.Pitwarden", log4cplus::WARN_LOG_LEVEL),
      (std::vector<std::string>{
          "admins.txt line 1: right nosuch of Alice not loaded: commands.txt has no command nosuch",
          "admins.txt line 1: right to the empty command of Alice not loaded: the rights would "
          "end with it, which admins.txt cannot hold",
          "admins.txt line 2: right nosuch of bob not loaded: commands.txt has no command nosuch",
          "admins.txt line 2: right to the empty command of bob not loaded: the rights would end "
          "with it, which admins.txt cannot hold",
          "admins.txt line 2: right to the empty command of bob not loaded: the rights would end "
          "with it, which admins.txt cannot hold",
      }));
}

TEST(RightsStoreTest, EveryRecordLoadedSurvivesARewriteAndARestart) {
  namespace fs = std::filesystem;
  const struct {
    const char* commands;
    const char* admins;
    Rights loaded;
  } cases[] = {
      {"kick;/kick\n", ";nosuch\nalice;kick\nbob;kick\n", {{"alice", {"kick"}}, {"bob", {"kick"}}}},
      {"kick;/kick\n", " ;kick\n\t\x01;\nalice;kick\n", {{"alice", {"kick"}}}},
      // ";/x" defines the empty command; a right to it is held in the middle of a line, and
      // empty fields at the end of one are no rights.
      {";/x\nkick;/kick\n",
       "bob;;kick\nalice;kick;;\ncarol;;\n",
       {{"alice", {"kick"}}, {"bob", {"", "kick"}}, {"carol", {}}}},
      {";/empty\n ;/blank\nkick;/kick\n",
       "alice;;kick\nbob;kick; \n",
       {{"alice", {"", "kick"}}, {"bob", {"kick", " "}}}},
      {"kick; \n;\nban;/ban\n", "alice;kick;ban\n", {{"alice", {"kick", "ban"}}}},
      {"kick;/kick\r\nban;/ban\r\n",
       " alice ;kick\r\nBob;ban;kick;ban\r\n",
       {{" alice ", {"kick"}}, {"bob", {"ban", "kick", "ban"}}}},
      // A record that starts with the bytes of a byte-order mark keeps them when it is
      // written first, where reading skips a mark.
      {"\xF0;/f\n\xEF\xBB\xBF;/mark\n",
       "\xF0\n\xEF\xBB\xBF"
       "bob;\xEF\xBB\xBF\n",
       {{"\xEF\xBB\xBF"
         "bob",
         {"\xEF\xBB\xBF"}},
        {"\xF0", {}}}},
      // The empty command cannot end a line: where the rights after it are not loaded, it is
      // not loaded either.
      {";/x\nkick;/kick\n",
       "alice;;nosuch\nbob;;kick;;nosuch\ncarol;;;kick\n",
       {{"alice", {}}, {"bob", {"", "kick"}}, {"carol", {"", "", "kick"}}}},
  };
  for (const auto& c : cases) {
    StoreFixture f(c.commands, c.admins);
    ASSERT_EQ(rightsOf(f.store.getAdminMap()), c.loaded) << c.admins;
    f.store.removeCommand("none");  // rewrites both files, changing nothing
    const auto [commands, rights] = f.reloaded();
    EXPECT_EQ(commands, f.store.getCommandsMap()) << c.commands;
    EXPECT_EQ(rights, c.loaded) << c.admins;
    // A copy as found is kept of a file only when it is not written back byte for byte.
    for (const auto& [file, found] :
         {std::pair{"commands.txt", c.commands}, {"admins.txt", c.admins}}) {
      EXPECT_EQ(fs::exists(f.dir / (std::string(file) + ".bak")), f.dir.read(file) != found)
          << file << ": " << found;
    }
  }

  // A toggle of one right leaves the others where they were.
  StoreFixture f("kick;/kick\n", ";nosuch\nalice;kick\nbob;kick\n");
  f.store.toggleAuthorization("alice", "kick");
  EXPECT_EQ(f.reloaded().second, (Rights{{"alice", {}}, {"bob", {"kick"}}}));
}

TEST(RightsStoreTest, BlankAndEmptyCommandsAreToggledWhereAdminsTxtCanHoldTheRights) {
  StoreFixture f(";/empty\n ;/blank\nkick;/kick\n", "alice;;kick\nbob\n");
  const auto holds = [&f](const Rights& rights, const std::string& admins) {
    EXPECT_EQ(rightsOf(f.store.getAdminMap()), rights);
    EXPECT_EQ(f.dir.read("admins.txt"), admins);
    EXPECT_EQ(f.reloaded().second, rights);
  };

  // A blank command is granted and revoked like any other.
  f.store.toggleAuthorization("bob", " ");
  f.store.toggleAuthorization("bob", "kick");
  holds({{"alice", {"", "kick"}}, {"bob", {" ", "kick"}}}, "alice;;kick\nbob; ;kick\n");
  f.store.toggleAuthorization("bob", " ");
  holds({{"alice", {"", "kick"}}, {"bob", {"kick"}}}, "alice;;kick\nbob;kick\n");

  // Empty fields at the end of a line are dropped when it is read, so no change may leave
  // the empty command last in a list: granting it appends it, and revoking what follows it
  // leaves it there. Nothing changes then, in memory or in the file.
  EXPECT_THROW(f.store.toggleAuthorization("bob", ""), RefusedValue);
  EXPECT_THROW(f.store.toggleAuthorization("alice", "kick"), RefusedValue);
  EXPECT_THROW(f.store.removeCommand("kick"), RefusedValue);
  holds({{"alice", {"", "kick"}}, {"bob", {"kick"}}}, "alice;;kick\nbob;kick\n");

  // Revoked first, the empty command no longer stands in the way.
  f.store.toggleAuthorization("alice", "");
  f.store.removeCommand("kick");
  holds({{"alice", {}}, {"bob", {}}}, "alice\nbob\n");

  // Their translations are edited like any other.
  f.store.updateCommand("", "/e");
  f.store.updateCommand(" ", "/b");
  EXPECT_EQ(f.dir.read("commands.txt"), ";/e\n ;/b\n");
  EXPECT_EQ(f.reloaded().first, f.store.getCommandsMap());
}

TEST(RightsStoreTest, TheFirstRewriteKeepsAFileNotLoadedAsFoundBesideIt) {
  namespace fs = std::filesystem;
  LogCapture log;
  const std::string commands = "kick;/kick\nban;/ban\n";  // loaded whole, written sorted
  const std::string admins = "bob\nalice;kick;nosuch\n\nlost;kick\n";
  StoreFixture f(commands, "alice;kick\n");
  f.dir.write("admins.txt.bak", "an older copy\n");

  // A file written back as it was found needs no copy, and an older one stays.
  f.store.toggleAuthorization("alice", "ban");
  EXPECT_EQ(f.dir.read("admins.txt.bak"), "an older copy\n");
  EXPECT_FALSE(fs::exists(f.dir / "commands.txt.bak"));

  fs::permissions(f.dir / "commands.txt", fs::perms(0640));
  f.store.addCommand("pit", "/pit");
  EXPECT_EQ(f.dir.read("commands.txt.bak"), commands);
  EXPECT_EQ(fs::status(f.dir / "commands.txt.bak").permissions(), fs::perms(0640));
  EXPECT_EQ(f.dir.read("commands.txt"), "ban;/ban\nkick;/kick\npit;/pit\n");
  EXPECT_EQ(log.count("commands.txt as found at start-up is kept in commands.txt.bak"), 1u);
  fs::remove(f.dir / "commands.txt.bak");
  f.store.addCommand("warn", "/w");  // only the first rewrite makes a copy
  EXPECT_FALSE(fs::exists(f.dir / "commands.txt.bak"));

  // No rewrite without the copy: while it cannot be made, the file stays as found.
  f.dir.write("admins.txt", admins);
  f.store.setAdminList(f.store.loadAdmins());
  fs::remove(f.dir / "admins.txt.bak");
  fs::create_directory(f.dir / "admins.txt.bak");
  EXPECT_THROW(f.store.toggleAuthorization("bob", "ban"), IOError);
  EXPECT_EQ(f.dir.read("admins.txt"), admins);
  fs::remove(f.dir / "admins.txt.bak");
  f.dir.write("admins.txt.bak", "an older copy\n");
  f.store.toggleAuthorization("bob", "kick");
  EXPECT_EQ(f.dir.read("admins.txt.bak"), admins) << "the older copy is replaced";
  EXPECT_EQ(f.dir.read("admins.txt"), "alice;kick\nbob;ban;kick\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(f.dir.path()), fs::directory_iterator()), 3)
      << "no temporary file is left behind";
}

// A line whose first non-blank character is '#' is a comment in both files: it loads nothing,
// is told nothing (unless it reads as a command chat could run) and every rewrite puts it back
// before the record it stood before; a file written in order comes back byte for byte, with
// no copy kept.
TEST(RightsStoreTest, CommentsLoadNothingAndEveryRewriteKeepsThemWhereTheyStand) {
  namespace fs = std::filesystem;
  LogCapture log;
  const std::string commands =
      "# Commands of the league\n#top;/top\nban;/ban\n  # kick: for the stewards\nkick;/kick\n"
      "# end\n";
  const std::string admins = "# the stewards\nalice;kick\n#dave;kick\n# bob: ban only\nBob;ban\n";
  StoreFixture f(commands, admins);
  EXPECT_EQ(f.store.getCommandsMap(),
            (RightsStore::CommandTable{{"ban", "/ban"}, {"kick", "/kick"}}));
  EXPECT_EQ(rightsOf(f.store.getAdminMap()), (Rights{{"alice", {"kick"}}, {"bob", {"ban"}}}));
  EXPECT_EQ(log.messages("it.corvane.LFS.Pitwarden.Pitwarden", log4cplus::WARN_LOG_LEVEL),
            std::vector<std::string>{"commands.txt line 2: \"#top;/top\" is a comment, not the "
                                     "command #top (a command word cannot start with \"#\")"});

  f.store.addCommand("pit", "/pit");
  EXPECT_EQ(
      f.dir.read("commands.txt"),
      "# Commands of the league\n#top;/top\nban;/ban\n  # kick: for the stewards\nkick;/kick\n"
      "pit;/pit\n# end\n");
  f.store.removeCommand("ban");
  EXPECT_EQ(f.dir.read("commands.txt"),
            "# Commands of the league\n#top;/top\n  # kick: for the stewards\nkick;/kick\n"
            "pit;/pit\n# end\n")
      << "the comments before a record that goes stand before the one that takes its place";
  EXPECT_FALSE(fs::exists(f.dir / "commands.txt.bak"));

  f.store.addAdmin("carol");
  EXPECT_EQ(f.dir.read("admins.txt"),
            "# the stewards\nalice;kick\n#dave;kick\n# bob: ban only\nbob\ncarol\n");
  EXPECT_EQ(f.dir.read("admins.txt.bak"), admins) << "Bob was written bob: the file as found";
  EXPECT_EQ(f.reloaded().second, rightsOf(f.store.getAdminMap()));

  // A hand edit's comments are the ones the next rewrite keeps; out of order, each goes with
  // the record it stood before.
  f.dir.write("admins.txt", "carol\n# alice, since May\nalice;kick\n");
  f.store.reload("admins.txt", f.dir.read("admins.txt"));
  f.store.addAdmin("bob");
  EXPECT_EQ(f.dir.read("admins.txt"), "# alice, since May\nalice;kick\nbob\ncarol\n");
}

TEST(RightsStoreTest, AChangeOverAFileEditedByHandIsRefusedAndTheEditReloaded) {
  namespace fs = std::filesystem;
  LogCapture log;
  StoreFixture f("kick;/kick\nban;/ban\n", "alice;kick\nbob\n");
  const std::string edited = "alice;kick\nbob\ndave;kick\n";
  f.dir.write("admins.txt", edited);

  // Granted on the tables the window showed, the right would be written over dave's line.
  EXPECT_THROW(f.store.toggleAuthorization("bob", "ban"), FileChangedOnDisk);
  EXPECT_EQ(f.dir.read("admins.txt"), edited) << "nothing is written";
  EXPECT_EQ(rightsOf(f.store.getAdminMap()),
            (Rights{{"alice", {"kick"}}, {"bob", {}}, {"dave", {"kick"}}}));
  EXPECT_TRUE(f.store.checkRights("Dave", "kick"));
  EXPECT_EQ(log.count("admins.txt reloaded: 3 admins (1 added, 0 removed, 0 changed)"), 1u);

  // Made again on what is now loaded, the change keeps dave.
  f.store.toggleAuthorization("bob", "ban");
  EXPECT_EQ(f.dir.read("admins.txt"), "alice;kick\nbob;ban\ndave;kick\n");

  // Contents count, not time stamps: a file saved again as it was is no change.
  f.dir.write("admins.txt", "alice;kick\nbob;ban\ndave;kick\n");
  f.store.addAdmin("erin");
  EXPECT_EQ(f.dir.read("admins.txt"), "alice;kick\nbob;ban\ndave;kick\nerin\n");

  // A removal rewrites both files, so an edit of either refuses it.
  f.dir.write("commands.txt", "kick;/kick\nban;/ban\npit;/pit\n");
  EXPECT_THROW(f.store.removeCommand("ban"), FileChangedOnDisk);
  EXPECT_EQ(f.store.getTranslation("pit"), "/pit");
  EXPECT_TRUE(f.store.checkRights("bob", "ban"));

  // A file that cannot be read to be compared is not written over either.
  fs::remove(f.dir / "admins.txt");
  EXPECT_THROW(f.store.addAdmin("frank"), IOError);
  EXPECT_FALSE(fs::exists(f.dir / "admins.txt"));
  EXPECT_FALSE(f.store.getAdminMap().contains("frank"));
}

// A change that leaves the tables as they are answers false and writes no file (a rewrite
// replaces the file, which gives it a new inode).
TEST(RightsStoreTest, AChangeThatChangesNothingWritesNoFile) {
  StoreFixture f("kick;/kick\nban;/ban\n", "alice;kick\nbob\n");
  const auto inode = [&f](const char* name) {
    return std::pair(f.dir.read(name), inodeOf(f.dir / name));
  };
  const auto admins = inode("admins.txt");
  const auto commands = inode("commands.txt");
  EXPECT_FALSE(f.store.addAdmin("Bob")) << "an admin without rights added again";
  EXPECT_FALSE(f.store.removeAdmin("carol"));
  EXPECT_FALSE(f.store.addCommand("kick", "/kick"));
  EXPECT_FALSE(f.store.removeCommand("pit"));
  EXPECT_EQ(inode("admins.txt"), admins);
  EXPECT_EQ(inode("commands.txt"), commands);

  // A command nobody holds goes from commands.txt alone.
  EXPECT_TRUE(f.store.removeCommand("ban"));
  EXPECT_EQ(inode("admins.txt"), admins);
  EXPECT_EQ(f.dir.read("commands.txt"), "kick;/kick\n");
  EXPECT_TRUE(f.store.addAdmin("alice")) << "an admin with rights added again loses them";
  EXPECT_EQ(f.dir.read("admins.txt"), "alice\nbob\n");
}

TEST(RightsStoreTest, AReloadTakesTheFileWithTheStartUpWarningsAndTellsWhatChanged) {
  LogCapture log;
  StoreFixture f("kick;/kick\nban;/ban\n", "alice;kick;ban\nbob;ban\n");

  // A hand edit, as whoever watches the file hands it over.
  const auto edit = [&f](const std::string& name, const std::string& contents) {
    f.dir.write(name, contents);
    f.store.reload(name, contents);
  };
  // The store's own contents are no change.
  edit("admins.txt", "alice;kick;ban\nbob;ban\n");
  EXPECT_FALSE(log.contains("admins.txt reloaded"));

  edit("admins.txt", "alice;kick\ncarol;nosuch\n\nlost\n");
  EXPECT_EQ(rightsOf(f.store.getAdminMap()), (Rights{{"alice", {"kick"}}, {"carol", {}}}));
  EXPECT_EQ(log.messages("it.corvane.LFS.Pitwarden.Pitwarden"),
            (std::vector<std::string>{
                "admins.txt line 2: right nosuch of carol not loaded: commands.txt has no command "
                "nosuch",
                "admins.txt line 4 not loaded: it follows the blank line 3",
                "admins.txt reloaded: 2 admins (1 added, 1 removed, 1 changed)",
            }));
  EXPECT_FALSE(f.store.checkRights("alice", "ban"));

  // A command removed by hand takes its rights with it; one added may be granted at once.
  log.clear();
  edit("commands.txt", "ban;/ban\npit;/pit\n");
  EXPECT_EQ(f.store.getCommandsMap(),
            (RightsStore::CommandTable{{"ban", "/ban"}, {"pit", "/pit"}}));
  EXPECT_FALSE(f.store.checkRights("alice", "kick"));
  EXPECT_EQ(log.count("commands.txt reloaded: 2 commands (1 added, 1 removed, 0 changed)"), 1u);
  EXPECT_EQ(log.count("admins.txt line 1: right kick of alice not loaded"), 1u);

  // The next rewrite keeps the file as found at its reload beside it, as at start-up.
  f.store.toggleAuthorization("alice", "pit");
  EXPECT_EQ(f.dir.read("admins.txt.bak"), "alice;kick\ncarol;nosuch\n\nlost\n");
  EXPECT_EQ(f.dir.read("admins.txt"), "alice;pit\ncarol\n");
  EXPECT_EQ(log.count("admins.txt as found at its last reload is kept in admins.txt.bak"), 1u);
}

TEST(RightsStoreTest, AnswersRightsWithUserNamesInAnyCaseAndCommandsExactly) {
  StoreFixture f("kick;/kick\nban;/ban\n", "alice;kick;kick\n");
  EXPECT_TRUE(f.store.checkRights("ALICE", "kick"));
  EXPECT_FALSE(f.store.checkRights("alice", "Kick"));
  EXPECT_FALSE(f.store.checkRights("alice", "ban"));
  EXPECT_FALSE(f.store.checkRights("bob", "kick"));
  EXPECT_EQ(f.store.getTranslation("ban"), "/ban");
  EXPECT_EQ(f.store.getTranslation("Ban"), std::nullopt);
  // Both questions at once, as a command asks them.
  EXPECT_EQ(f.store.getAuthorizedTranslation("Alice", "kick", ANY_HOST), "/kick");
  EXPECT_EQ(f.store.getAuthorizedTranslation("alice", "ban", ANY_HOST), std::nullopt) << "not held";
  EXPECT_EQ(f.store.getAuthorizedTranslation("bob", "kick", ANY_HOST), std::nullopt) << "no admin";
  StoreFixture gone("kick;/kick\n", "alice;kick\n");
  gone.store.setCommandList({});
  EXPECT_EQ(gone.store.getAuthorizedTranslation("alice", "kick", ANY_HOST), std::nullopt)
      << "held, but the command has gone";

  // Held twice: one toggle takes one away and the right remains.
  f.store.toggleAuthorization("alice", "kick");
  EXPECT_TRUE(f.store.checkRights("alice", "kick"));
  f.store.toggleAuthorization("alice", "kick");
  EXPECT_FALSE(f.store.checkRights("alice", "kick"));
}

TEST(RightsStoreTest, EveryChangeIsWrittenAndReadsBackUnchanged) {
  StoreFixture f("kick;/kick\nban;/ban\n", "alice;kick;ban;kick\nbob;ban\n");

  f.store.addCommand("pitlane", "/pitlane");
  EXPECT_EQ(f.dir.read("commands.txt"), "ban;/ban\nkick;/kick\npitlane;/pitlane\n");
  f.store.updateCommand("kick", "/kick ^1");
  EXPECT_EQ(f.dir.read("commands.txt"), "ban;/ban\nkick;/kick ^1\npitlane;/pitlane\n");

  f.store.toggleAuthorization("bob", "pitlane");
  EXPECT_EQ(f.dir.read("admins.txt"), "alice;kick;ban;kick\nbob;ban;pitlane\n");

  // Removing a command revokes one occurrence from every admin, then drops it.
  f.store.removeCommand("kick");
  EXPECT_EQ(f.dir.read("admins.txt"), "alice;ban;kick\nbob;ban;pitlane\n");
  EXPECT_EQ(f.dir.read("commands.txt"), "ban;/ban\npitlane;/pitlane\n");

  // Re-adding an admin drops its rights; a new admin has none.
  f.store.addAdmin("Bob");
  f.store.addAdmin("Carol");
  EXPECT_EQ(f.dir.read("admins.txt"), "alice;ban;kick\nbob\ncarol\n");
  f.store.removeAdmin("carol");
  EXPECT_EQ(f.dir.read("admins.txt"), "alice;ban;kick\nbob\n");

  // The leftover "kick" of alice is no command any more: dropped at the next start.
  const auto [commands, rights] = f.reloaded();
  EXPECT_EQ(commands, f.store.getCommandsMap());
  EXPECT_EQ(rights, (Rights{{"alice", {"ban"}}, {"bob", {}}}));

  // A command added again after its removal is held by nobody.
  f.store.addCommand("kick", "/kick");
  EXPECT_FALSE(f.store.checkRights("alice", "kick") && f.store.checkRights("bob", "kick"));
}

TEST(RightsStoreTest, TheAdminMapIsACopyHoldingTheLiveRecords) {
  StoreFixture f("kick;/kick\n", "alice\n");
  const auto copy = f.store.getAdminMap();
  f.store.toggleAuthorization("alice", "kick");
  f.store.addAdmin("bob");
  EXPECT_TRUE(copy.at("alice")->isAuthorizedFor("kick"));
  EXPECT_FALSE(copy.contains("bob"));
}

TEST(RightsStoreTest, TogglingAnUnknownAdminFailsAndWritesNothing) {
  StoreFixture f("kick;/kick\n", "alice\n");
  EXPECT_THROW(f.store.toggleAuthorization("bob", "kick"), std::out_of_range);
  EXPECT_EQ(f.dir.read("admins.txt"), "alice\n");
}

TEST(RightsStoreTest, RefusesValuesTheFilesCannotHold) {
  StoreFixture f("kick;/kick\n", "alice;kick\n");
  const std::function<void(RightsStore&)> refused[] = {
      [](RightsStore& s) { s.addCommand("k;b", "/x"); },
      [](RightsStore& s) { s.addCommand("k", ""); },
      [](RightsStore& s) { s.addCommand("k", "/x;y"); },
      [](RightsStore& s) { s.addCommand("k", "/x\ny"); },
      [](RightsStore& s) { s.updateCommand("kick", "/kick\r"); },
      [](RightsStore& s) { s.addAdmin(""); },
      [](RightsStore& s) { s.addAdmin("   "); },
      [](RightsStore& s) { s.addAdmin("a;b"); },
      [](RightsStore& s) { s.addAdmin("a\nb"); },
      [](RightsStore& s) { s.toggleAuthorization("alice", "a;b"); },
      [](RightsStore& s) { s.toggleAuthorization("alice", "a\rb"); },
      [](RightsStore& s) { s.toggleAuthorization("alice", ""); },
      // Read back, a line that starts so is a comment.
      [](RightsStore& s) { s.addCommand("#top", "/top"); },
      [](RightsStore& s) { s.addCommand(" \t#top", "/top"); },
      [](RightsStore& s) { s.addAdmin("#bob"); },
      [](RightsStore& s) { s.addAdmin("  #bob"); },
  };
  for (std::size_t i = 0; i < std::size(refused); ++i) {
    EXPECT_THROW(refused[i](f.store), RefusedValue) << "case " << i;
  }
  EXPECT_EQ(f.dir.read("commands.txt"), "kick;/kick\n");
  EXPECT_EQ(f.dir.read("admins.txt"), "alice;kick\n");
  EXPECT_EQ(f.store.getCommandsMap().size(), 1u);
  EXPECT_EQ(rightsOf(f.store.getAdminMap()), (Rights{{"alice", {"kick"}}}));
}

TEST(RightsStoreTest, AFailedRewriteReportsTheErrorAndKeepsTheChangeInMemory) {
  TempDir dir;
  RightsStore store(dir / "gone");
  EXPECT_THROW(store.addAdmin("alice"), IOError);
  EXPECT_TRUE(store.getAdminMap().contains("alice"));
  EXPECT_THROW(store.loadCommands(), IOError);
}

}  // namespace
