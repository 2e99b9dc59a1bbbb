/*
 * Drives the command list screen by clicks and typed texts, and checks the buttons drawn, the two
 * stored files, the log and the private messages. The store is filled before open(), which goes
 * through the main menu to the panel. Buttons are addressed by click id: row n, counted from 0,
 * has its Del at 41 + 3n, the command at 42 + 3n and the translation at 43 + 3n. Rows follow the
 * sort order of the commands, so adding or removing one moves the ids of those behind it.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "CommandListPanel.h"
#include "LogCapture.h"
#include "RecordingCanvas.h"

namespace {

const char* const PANEL_LOGGER = "it.corvane.LFS.Pitwarden.Screens.CommandListPanel";

// The seven buttons below the rows, as drawn on a single page with nothing typed. Prev and Next
// are in their unusable form, style 32 without ^7; a usable one has style 41 and ^7. The fields
// follow Button: text, left, top, width, height, click id, style, type-in length.
const std::vector<Button> NEW_COMMAND_ROW_AND_NAVIGATION = {
    {"^2Add", 15, 140, 15, 10, 10, 40, 0},    {"^3$^7<New Command>", 30, 140, 35, 10, 8, 40, 30},
    {"<Effect>", 65, 140, 30, 10, 9, 40, 30}, {"Prev", 15, 150, 40, 10, 4, 32, 0},
    {"Next", 55, 150, 40, 10, 5, 32, 0},      {"^7Back to Main", 15, 160, 40, 10, 6, 41, 0},
    {"^2Close", 55, 160, 40, 10, 7, 41, 0},
};

class CommandListPanelTest : public testing::Test {
 protected:
  // Nothing is written to disk here: the tests expect file() to give (none) until a change is
  // saved.
  CommandListPanelTest() {
    canvas.setStore({{"ban", "/ban"}, {"kick", "/kick"}},
                    {{"alice", {"kick", "ban"}}, {"bob", {"kick"}}});
  }

  // The menu's own buttons and clears are dropped before click 2 opens the list, so the counts
  // start with the panel's first drawing.
  void open() {
    canvas.openMenu();
    canvas.clearReceived();
    canvas.click(2);
  }

  RecordingCanvas canvas;
  LogCapture log;
};

TEST_F(CommandListPanelTest, DrawsEveryButtonInOrder) {
  open();
  std::vector<Button> expected = {
      {"Command List", 15, 30, 80, 10, 40, 33, 0}, {"^1Del", 15, 40, 15, 10, 41, 40, 0},
      {"^3$^7ban", 30, 40, 30, 10, 42, 32, 0},     {"/ban", 60, 40, 35, 10, 43, 40, 30},
      {"^1Del", 15, 50, 15, 10, 44, 40, 0},        {"^3$^7kick", 30, 50, 30, 10, 45, 32, 0},
      {"/kick", 60, 50, 35, 10, 46, 40, 30},
  };
  expected.insert(expected.end(), NEW_COMMAND_ROW_AND_NAVIGATION.begin(),
                  NEW_COMMAND_ROW_AND_NAVIGATION.end());
  EXPECT_EQ(canvas.clearsReceived(), 1);
  EXPECT_EQ(canvas.buttonsReceived(), expected);
}

TEST_F(CommandListPanelTest, EmptyTableShowsTheNewCommandRowAndNavigationOnly) {
  canvas.setStore({}, {});
  open();
  std::vector<Button> expected = {{"Command List", 15, 30, 80, 10, 40, 33, 0}};
  expected.insert(expected.end(), NEW_COMMAND_ROW_AND_NAVIGATION.begin(),
                  NEW_COMMAND_ROW_AND_NAVIGATION.end());
  EXPECT_EQ(canvas.buttonsReceived(), expected);
}

TEST_F(CommandListPanelTest, ElevenCommandsTakeTwoPages) {
  RightsStore::CommandTable commands;
  // Two-digit numbers only, so that text order equals number order; c9 would sort behind c20.
  for (int i = 10; i < 21; ++i) {
    commands["c" + std::to_string(i)] = "/c" + std::to_string(i);
  }
  canvas.setStore(commands, {});
  open();
  // The tenth row, n = 9: id 43 + 27 = 70 and top 40 + 90 = 130. c20 is left for page 2.
  EXPECT_EQ(canvas.shownButton(70), (Button{"/c19", 60, 130, 35, 10, 70, 40, 30}));
  EXPECT_EQ(canvas.shownButton(4).text, "Prev");
  EXPECT_EQ(canvas.shownButton(5), (Button{"^7Next", 55, 150, 40, 10, 5, 41, 0}));

  canvas.click(CommandListPanel::NEXTBUTTON);
  EXPECT_EQ(canvas.shown().size(), 11u);
  EXPECT_EQ(canvas.shownButton(41), (Button{"^1Del", 15, 40, 15, 10, 41, 40, 0}));
  EXPECT_EQ(canvas.shownButton(42), (Button{"^3$^7c20", 30, 40, 30, 10, 42, 32, 0}));
  EXPECT_EQ(canvas.shownButton(43), (Button{"/c20", 60, 40, 35, 10, 43, 40, 30}));
  EXPECT_EQ(canvas.shownButton(4), (Button{"^7Prev", 15, 150, 40, 10, 4, 41, 0}));
  EXPECT_EQ(canvas.shownButton(5), (Button{"Next", 55, 150, 40, 10, 5, 32, 0}));

  // Its only command removed, page 2 stays, empty, with Prev usable.
  canvas.click(41);
  EXPECT_EQ(canvas.shown().size(), 8u);
  EXPECT_EQ(canvas.shownButton(4).text, "^7Prev");
  EXPECT_EQ(canvas.shownButton(5).text, "Next");
}

TEST_F(CommandListPanelTest, NewCommandIsAddedOnlyWithBothTexts) {
  open();
  // Blanks around the text are cut off. With only one of the two texts given, Add changes nothing
  // and keeps what was typed.
  canvas.type(CommandListPanel::NEWCOMMANDBUTTON, " Warn ");
  EXPECT_EQ(canvas.shownButton(8).text, "^3$^7Warn");
  canvas.click(CommandListPanel::ADDBUTTON);
  EXPECT_EQ(canvas.file("commands.txt"), "(none)");
  EXPECT_EQ(canvas.shownButton(8).text, "^3$^7Warn");

  canvas.type(CommandListPanel::NEWEFFECTBUTTON, "/msg warned ");
  EXPECT_EQ(canvas.shownButton(9).text, "/msg warned");
  canvas.click(CommandListPanel::ADDBUTTON);
  EXPECT_EQ(canvas.file("commands.txt"), "Warn;/msg warned\nban;/ban\nkick;/kick\n");
  EXPECT_EQ(canvas.shownButton(8).text, "^3$^7<New Command>");
  EXPECT_EQ(canvas.shownButton(9).text, "<Effect>");
  EXPECT_EQ(canvas.shownButton(42).text, "^3$^7Warn");  // capitals sort first

  // An existing command keeps its row and gets the new translation.
  canvas.type(CommandListPanel::NEWCOMMANDBUTTON, "kick");
  canvas.type(CommandListPanel::NEWEFFECTBUTTON, "/kick -now");
  // A right click on Add works like a left one. kick is already in the table, so the count stays
  // at 1 + 3 * 3 + 7 = 17.
  canvas.click(CommandListPanel::ADDBUTTON, true);
  EXPECT_EQ(canvas.file("commands.txt"), "Warn;/msg warned\nban;/ban\nkick;/kick -now\n");
  EXPECT_EQ(canvas.shown().size(), 17u);
}

TEST_F(CommandListPanelTest, TypedTranslationReplacesTheOneShown) {
  open();
  canvas.clearReceived();
  canvas.type(46, "  /kick now ");
  EXPECT_EQ(canvas.file("commands.txt"), "ban;/ban\nkick;/kick now\n");
  EXPECT_EQ(canvas.shownButton(46), (Button{"/kick now", 60, 50, 35, 10, 46, 40, 30}));
  EXPECT_EQ(canvas.clearsReceived(), 1) << "drawn anew once the change is made";

  canvas.clearReceived();
  // Nothing is left of this text once trimmed, so it is ignored: no drawing, no write, and the
  // stored translation stays.
  canvas.type(46, " \t ");
  EXPECT_TRUE(canvas.buttonsReceived().empty());
  EXPECT_EQ(canvas.file("commands.txt"), "ban;/ban\nkick;/kick now\n");
}

TEST_F(CommandListPanelTest, DelRemovesTheCommandAndEveryRightToIt) {
  open();
  // Id 44 is the second row's Del, for kick. bob loses his only right but stays in admins.txt, as
  // a line with just his name.
  canvas.click(44, true);
  EXPECT_EQ(canvas.file("commands.txt"), "ban;/ban\n");
  EXPECT_EQ(canvas.file("admins.txt"), "alice;ban\nbob\n");
  EXPECT_EQ(canvas.shownButton(42).text, "^3$^7ban");
  EXPECT_EQ(canvas.shown().size(), 11u);
}

TEST_F(CommandListPanelTest, EveryChangeIsLoggedWithTheHostTheUserAndWhatChanged) {
  canvas.username = "Dave";
  canvas.host = "[10.0.0.7:29999]";
  open();
  canvas.type(CommandListPanel::NEWCOMMANDBUTTON, "warn");
  canvas.type(CommandListPanel::NEWEFFECTBUTTON, "/msg warned");
  canvas.click(CommandListPanel::ADDBUTTON);
  canvas.type(CommandListPanel::NEWCOMMANDBUTTON, "kick");
  canvas.type(CommandListPanel::NEWEFFECTBUTTON, "/kick -now");
  canvas.click(CommandListPanel::ADDBUTTON);
  canvas.type(43, "/ban -1d");                    // ban's translation
  canvas.click(41);                               // ban's Del
  // The first row still shows kick, as this call does not draw the panel anew. The text typed
  // there next finds no kick in the store and is therefore logged as added, not as changed.
  canvas.getRightsStore().removeCommand("kick");  // from another connection
  canvas.type(43, "/kick");                       // kick's translation, drawn first after ban went
  EXPECT_EQ(log.messages(PANEL_LOGGER, log4cplus::INFO_LOG_LEVEL),
            (std::vector<std::string>{
                "[10.0.0.7:29999] Dave added command warn as /msg warned",
                "[10.0.0.7:29999] Dave changed kick from /kick to /kick -now",
                "[10.0.0.7:29999] Dave changed ban from /ban to /ban -1d",
                "[10.0.0.7:29999] Dave removed command ban (/ban -1d), revoking it from alice",
                "[10.0.0.7:29999] Dave added command kick as /kick",
            }));
}

TEST_F(CommandListPanelTest, TextsTheFileCannotHoldAreRefusedAndTheListShowsWhatIsStored) {
  open();
  // The semicolon separates the fields of a line in commands.txt, so a text with one in it would
  // be split when read back.
  canvas.type(46, "/kick;/ban");
  canvas.type(CommandListPanel::NEWCOMMANDBUTTON, "a;b");
  canvas.type(CommandListPanel::NEWEFFECTBUTTON, "/x");
  canvas.click(CommandListPanel::ADDBUTTON);

  // The user is told the reason alone; the log adds the host, the user and the attempted change.
  EXPECT_EQ(canvas.privateMessages(),
            (std::vector<std::string>{
                "^1Translation refused: A translation must not contain ';' or a line break",
                "^1New Command refused: A command must not contain ';' or a line break"}));
  EXPECT_EQ(log.messages(PANEL_LOGGER, log4cplus::INFO_LOG_LEVEL),
            (std::vector<std::string>{
                "[lfs1:29999] alice could not change kick to /kick;/ban: A translation must not "
                "contain ';' or a line break",
                "[lfs1:29999] alice could not add command a;b as /x: A command must not contain "
                "';' or a line break"}));
  EXPECT_EQ(canvas.shownButton(46).text, "/kick") << "the list shows the stored translation";
  EXPECT_EQ(canvas.shownButton(8).text, "^3$^7a;b");  // the new command's texts stay
  EXPECT_EQ(canvas.shownButton(9).text, "/x");
  EXPECT_EQ(canvas.file("commands.txt"), "(none)");

  // Changed meanwhile from another connection, the translation shows at the next drawing.
  canvas.getRightsStore().updateCommand("kick", "/kick -other");
  canvas.type(46, "/kick;again");
  EXPECT_EQ(canvas.shownButton(46).text, "/kick -other");

  canvas.type(46, "/kick -now");
  EXPECT_EQ(canvas.shownButton(46).text, "/kick -now");
  EXPECT_EQ(canvas.file("commands.txt"), "ban;/ban\nkick;/kick -now\n");
}

TEST_F(CommandListPanelTest, AChangeNotSavedIsLoggedAndToldAndThePanelGoesOn) {
  // With a directory under the file's name the saves below fail, yet the changes stay in memory:
  // the third record names /ban now, the translation whose own save had failed.
  std::filesystem::create_directory(canvas.dir / "commands.txt");  // cannot be replaced
  open();
  canvas.type(CommandListPanel::NEWCOMMANDBUTTON, "warn");
  canvas.type(CommandListPanel::NEWEFFECTBUTTON, "/w");
  canvas.click(CommandListPanel::ADDBUTTON);
  EXPECT_EQ(canvas.shownButton(8).text, "^3$^7warn");  // both texts kept for another try
  EXPECT_EQ(canvas.shownButton(9).text, "/w");
  // warn sorts behind ban, so ban's row keeps ids 41 to 43 whether or not the unsaved command is
  // listed.
  canvas.type(43, "/ban now");
  canvas.click(41);

  // Each failure in one record: the panel's own words, then who made which change on which
  // host, and why it was not saved.
  const auto errors = log.messages(PANEL_LOGGER, log4cplus::ERROR_LOG_LEVEL);
  ASSERT_EQ(errors.size(), 3u);
  const std::string notSaved =
      ", not saved: Cannot replace " + (canvas.dir / "commands.txt").string();
  EXPECT_TRUE(errors[0].starts_with(
      "Failed to add new Command!\n[lfs1:29999] alice added command warn as /w" + notSaved))
      << errors[0];
  EXPECT_TRUE(errors[1].starts_with(
      "Failed to update Command!\n[lfs1:29999] alice changed ban from /ban to /ban now" + notSaved))
      << errors[1];
  // The comparison stops at the translation, because a removal record goes on with the admins who
  // lose the right before it gives the reason.
  EXPECT_TRUE(errors[2].starts_with(
      "Failed to remove Command!\n[lfs1:29999] alice removed command ban (/ban now)"))
      << errors[2];
  // The user is given the bare file name; the full path appears in the log.
  EXPECT_EQ(canvas.privateMessages(),
            (std::vector<std::string>{
                "^1New Command not saved: cannot write commands.txt (Is a directory)",
                "^1Translation not saved: cannot write commands.txt (Is a directory)",
                "^1Command removal not saved: cannot write commands.txt (Is a directory)"}));
}

TEST_F(CommandListPanelTest, ARemovalTheRightsFileCannotHoldIsRefusedWithAPrivateMessage) {
  // alice's line ends with kick: without it, the empty command would end the line, and an
  // empty field there is not read back.
  canvas.setStore({{"", "/empty"}, {"kick", "/kick"}},
                  {{"alice", {"", "kick"}}, {"bob", {"kick"}}});
  open();
  EXPECT_EQ(canvas.shownButton(42).text, "^3$^7");
  EXPECT_EQ(canvas.shownButton(45).text, "^3$^7kick");
  // Id 44 is kick's Del, as the empty command sorts first. alice's line would go from alice;;kick
  // to alice; with nothing behind the separator.
  canvas.click(44);
  EXPECT_EQ(canvas.privateMessages(),
            std::vector<std::string>{"^1Command removal refused: alice's rights would end with the "
                                     "empty command, which admins.txt cannot hold"});
  // The refusal is complete: bob keeps kick too, though his own line could do without it, and
  // neither file is written.
  EXPECT_EQ(canvas.storedRights(), (Rights{{"alice", {"", "kick"}}, {"bob", {"kick"}}}));
  EXPECT_EQ(canvas.file("commands.txt"), "(none)");
  EXPECT_EQ(canvas.file("admins.txt"), "(none)");
  EXPECT_EQ(canvas.shownButton(45).text, "^3$^7kick");

  // The empty command itself can go.
  canvas.click(41);
  EXPECT_EQ(canvas.file("commands.txt"), "kick;/kick\n");
  EXPECT_EQ(canvas.file("admins.txt"), "alice;kick\nbob;kick\n");
}

}  // namespace
