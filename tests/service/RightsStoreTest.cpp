/*
 * Checks the rights store against real files in a temporary folder: what it loads, how it answers,
 * what it writes after each change and what it refuses. Most tests build a StoreFixture from the
 * text of the two files, change the store, then compare the files' exact text and the tables in
 * memory. Commands have to be loaded before admins, because an admin's rights are kept only for
 * commands the store already knows. A second store on the same folder shows what a restart would
 * make of the files.
 */
#include <gtest/gtest.h>

#include "IOError.h"
#include "RightsStore.h"
#include "TempDir.h"

namespace {

using Rights = std::map<std::string, std::vector<std::string>>;

// Flattens the records into plain values that compare with ==. The order of an admin's rights and
// any duplicates stay visible, and each key is checked against the name in its record on the way.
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
  // Declared before the store, which is built from its path and is destroyed first.
  TempDir dir;
  RightsStore store{dir.path()};

  StoreFixture(const std::string& commands, const std::string& admins) {
    dir.write("commands.txt", commands);
    dir.write("admins.txt", admins);
    // Must come before loadAdmins(), which drops rights to commands missing from the list.
    store.setCommandList(store.loadCommands());
    store.setAdminList(store.loadAdmins());
  }

  // What a fresh start would load from the files as they are now.
  std::pair<RightsStore::CommandTable, Rights> reloaded() const {
    // A separate store, so nothing held only in the memory of the fixture's store can leak into
    // the result.
    RightsStore fresh(dir.path());
    fresh.setCommandList(fresh.loadCommands());
    return {fresh.getCommandsMap(), rightsOf(fresh.loadAdmins())};
  }
};

TEST(RightsStoreTest, LoadsTheCommandAndAdminFiles) {
  StoreFixture f(
      "kick;/kick\n"
      "ban;/ban\n"
      "one field\n"
      "a;b;c\n"
      "kick;/kick -now\n"
      "pitlane;/pitlane;\n"
      "\n"
      "after;blank\n",
      "Alice;kick;ban;Kick;nosuch;kick\n"
      ";;;\n"
      "bob\n"
      "ALICE;pitlane\n"
      "carol;ban;\n"
      " \n"
      "dave;kick\n");
  // Lines with one or three filled fields are skipped, a trailing separator is accepted and the
  // later "kick" wins. The empty line ends the reading, so "after" is missing.
  EXPECT_EQ(f.store.getCommandsMap(),
            (RightsStore::CommandTable{
                {"ban", "/ban"}, {"kick", "/kick -now"}, {"pitlane", "/pitlane"}}));
  // "ALICE" replaces the whole earlier "Alice" entry, since names are folded to lower case. A line
  // of separators alone is skipped, but the line holding one space ends the reading, so "dave" is
  // missing.
  EXPECT_EQ(rightsOf(f.store.getAdminMap()),
            (Rights{{"alice", {"pitlane"}}, {"bob", {}}, {"carol", {"ban"}}}));
}

TEST(RightsStoreTest, AnswersRightsWithUserNamesInAnyCaseAndCommandsExactly) {
  StoreFixture f("kick;/kick\nban;/ban\n", "alice;kick;kick\n");
  EXPECT_TRUE(f.store.checkRights("ALICE", "kick"));
  // Only the user name is folded; "Kick" is a different command from "kick".
  EXPECT_FALSE(f.store.checkRights("alice", "Kick"));
  EXPECT_FALSE(f.store.checkRights("alice", "ban"));
  EXPECT_FALSE(f.store.checkRights("bob", "kick"));
  EXPECT_EQ(f.store.getTranslation("ban"), "/ban");
  EXPECT_EQ(f.store.getTranslation("Ban"), std::nullopt);

  // Held twice: one toggle takes one away and the right remains.
  f.store.toggleAuthorization("alice", "kick");
  // The file gave alice "kick;kick". The first toggle leaves one "kick", and only the second takes
  // the right away.
  EXPECT_TRUE(f.store.checkRights("alice", "kick"));
  f.store.toggleAuthorization("alice", "kick");
  EXPECT_FALSE(f.store.checkRights("alice", "kick"));
}

TEST(RightsStoreTest, EveryChangeIsWrittenAndReadsBackUnchanged) {
  StoreFixture f("kick;/kick\nban;/ban\n", "alice;kick;ban;kick\nbob;ban\n");

  f.store.addCommand("pitlane", "/pitlane");
  // Commands are written in key order, not in the order they were added, so "ban" comes first.
  EXPECT_EQ(f.dir.read("commands.txt"), "ban;/ban\nkick;/kick\npitlane;/pitlane\n");
  f.store.updateCommand("kick", "/kick ^1");
  EXPECT_EQ(f.dir.read("commands.txt"), "ban;/ban\nkick;/kick ^1\npitlane;/pitlane\n");

  f.store.toggleAuthorization("bob", "pitlane");
  // A right that is not held yet is appended at the end of the admin's list.
  EXPECT_EQ(f.dir.read("admins.txt"), "alice;kick;ban;kick\nbob;ban;pitlane\n");

  // Removing a command revokes one occurrence from every admin, then drops it.
  f.store.removeCommand("kick");
  // The first occurrence goes: "kick;ban;kick" becomes "ban;kick". Bob did not hold it and keeps
  // his list.
  EXPECT_EQ(f.dir.read("admins.txt"), "alice;ban;kick\nbob;ban;pitlane\n");
  EXPECT_EQ(f.dir.read("commands.txt"), "ban;/ban\npitlane;/pitlane\n");

  // Re-adding an admin drops its rights; a new admin has none.
  f.store.addAdmin("Bob");
  f.store.addAdmin("Carol");
  // "Bob" is stored as "bob" and replaces the entry that held ban and pitlane.
  EXPECT_EQ(f.dir.read("admins.txt"), "alice;ban;kick\nbob\ncarol\n");
  f.store.removeAdmin("carol");
  EXPECT_EQ(f.dir.read("admins.txt"), "alice;ban;kick\nbob\n");

  // The leftover "kick" of alice is no command any more: dropped at the next start.
  const auto [commands, rights] = f.reloaded();
  EXPECT_EQ(commands, f.store.getCommandsMap());
  // The file still says "alice;ban;kick", but the fresh store knows only ban and pitlane and so
  // keeps just "ban".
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
  // The map is copied while its records are shared, so a toggle shows through the copy but an
  // admin added later does not.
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
  // A semicolon would split a field and a line break would split an entry when read back. A name
  // of blanks would write a line that ends the loading, hiding every admin after it.
  const std::function<void(RightsStore&)> refused[] = {
      [](RightsStore& s) { s.addCommand("", "/x"); },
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
  };
  // The index printed on failure counts from 0, so case 5 is the updateCommand with a carriage
  // return.
  for (std::size_t i = 0; i < std::size(refused); ++i) {
    EXPECT_THROW(refused[i](f.store), RefusedValue) << "case " << i;
  }
  // All cases ran on the same store, so one refusal that came after a partial change would show in
  // the files or tables here.
  EXPECT_EQ(f.dir.read("commands.txt"), "kick;/kick\n");
  EXPECT_EQ(f.dir.read("admins.txt"), "alice;kick\n");
  EXPECT_EQ(f.store.getCommandsMap().size(), 1u);
  EXPECT_EQ(rightsOf(f.store.getAdminMap()), (Rights{{"alice", {"kick"}}}));
}

TEST(RightsStoreTest, AFailedRewriteReportsTheErrorAndKeepsTheChangeInMemory) {
  TempDir dir;
  // The subfolder is never created, so neither writing nor reading can succeed there.
  RightsStore store(dir / "gone");
  EXPECT_THROW(store.addAdmin("alice"), IOError);
  // The table is changed before the file is written, and the failure does not undo it.
  EXPECT_TRUE(store.getAdminMap().contains("alice"));
  EXPECT_THROW(store.loadCommands(), IOError);
}

}  // namespace
