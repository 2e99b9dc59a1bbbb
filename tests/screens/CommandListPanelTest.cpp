#include <gtest/gtest.h>

#include <filesystem>

#include "HostSession.h"
#include "Pitwarden.h"
#include "screens/CommandListPanel.h"

namespace {

const char* const PANEL_LOGGER = "it.corvane.LFS.Pitwarden.Screens.CommandListPanel";

const std::vector<Button> NEW_COMMAND_ROW_AND_NAVIGATION = {
    {"^2Add", 15, 140, 15, 10, 10, 40, 0},    {"^3$^7<New Command>", 30, 140, 35, 10, 8, 40, 30},
    {"<Effect>", 65, 140, 30, 10, 9, 40, 30}, {"Prev", 15, 150, 40, 10, 4, 32, 0},
    {"Next", 55, 150, 40, 10, 5, 32, 0},      {"^7Back to Main", 15, 160, 40, 10, 6, 41, 0},
    {"^2Close", 55, 160, 40, 10, 7, 41, 0},
};

class CommandListPanelTest : public testing::Test {
 protected:
  CommandListPanelTest() {
    HostSession::setStore({{"ban", "/ban"}, {"kick", "/kick"}},
                          {{"alice", {"kick", "ban"}}, {"bob", {"kick"}}});
  }

  void open() {
    session.say(HostSession::ADMIN, "$adminGUI");
    session.sim.clearReceived();
    session.click(HostSession::ADMIN, 2);
  }

  std::string file(const std::string& name) const {
    return std::filesystem::exists(session.dir / name) ? session.dir.read(name) : "(none)";
  }

  HostSession session;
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
  EXPECT_EQ(session.clearsReceived(), 1);
  EXPECT_EQ(session.buttonsReceived(), expected);
}

TEST_F(CommandListPanelTest, EmptyTableShowsTheNewCommandRowAndNavigationOnly) {
  HostSession::setStore({}, {});
  open();
  std::vector<Button> expected = {{"Command List", 15, 30, 80, 10, 40, 33, 0}};
  expected.insert(expected.end(), NEW_COMMAND_ROW_AND_NAVIGATION.begin(),
                  NEW_COMMAND_ROW_AND_NAVIGATION.end());
  EXPECT_EQ(session.buttonsReceived(), expected);
}

TEST_F(CommandListPanelTest, ElevenCommandsTakeTwoPages) {
  RightsStore::CommandTable commands;
  for (int i = 10; i < 21; ++i) {
    commands["c" + std::to_string(i)] = "/c" + std::to_string(i);
  }
  HostSession::setStore(commands, {});
  open();
  EXPECT_EQ(session.shownButton(70), (Button{"/c19", 60, 130, 35, 10, 70, 40, 30}));
  EXPECT_EQ(session.shownButton(4).text, "Prev");
  EXPECT_EQ(session.shownButton(5), (Button{"^7Next", 55, 150, 40, 10, 5, 41, 0}));

  session.click(HostSession::ADMIN, CommandListPanel::NEXTBUTTON);
  EXPECT_EQ(session.shown().size(), 11u);
  EXPECT_EQ(session.shownButton(41), (Button{"^1Del", 15, 40, 15, 10, 41, 40, 0}));
  EXPECT_EQ(session.shownButton(42), (Button{"^3$^7c20", 30, 40, 30, 10, 42, 32, 0}));
  EXPECT_EQ(session.shownButton(43), (Button{"/c20", 60, 40, 35, 10, 43, 40, 30}));
  EXPECT_EQ(session.shownButton(4), (Button{"^7Prev", 15, 150, 40, 10, 4, 41, 0}));
  EXPECT_EQ(session.shownButton(5), (Button{"Next", 55, 150, 40, 10, 5, 32, 0}));

  // Its only command removed, page 2 stays, empty, with Prev usable.
  session.click(HostSession::ADMIN, 41);
  EXPECT_EQ(session.shown().size(), 8u);
  EXPECT_EQ(session.shownButton(4).text, "^7Prev");
  EXPECT_EQ(session.shownButton(5).text, "Next");
}

TEST_F(CommandListPanelTest, NewCommandIsAddedOnlyWithBothTexts) {
  open();
  session.type(HostSession::ADMIN, CommandListPanel::NEWCOMMANDBUTTON, " Warn ");
  EXPECT_EQ(session.shownButton(8).text, "^3$^7Warn");
  session.click(HostSession::ADMIN, CommandListPanel::ADDBUTTON);
  EXPECT_EQ(file("commands.txt"), "(none)");
  EXPECT_EQ(session.shownButton(8).text, "^3$^7Warn");

  session.type(HostSession::ADMIN, CommandListPanel::NEWEFFECTBUTTON, "/msg warned ");
  EXPECT_EQ(session.shownButton(9).text, "/msg warned");
  session.click(HostSession::ADMIN, CommandListPanel::ADDBUTTON);
  EXPECT_EQ(file("commands.txt"), "Warn;/msg warned\nban;/ban\nkick;/kick\n");
  EXPECT_EQ(session.shownButton(8).text, "^3$^7<New Command>");
  EXPECT_EQ(session.shownButton(9).text, "<Effect>");
  EXPECT_EQ(session.shownButton(42).text, "^3$^7Warn");  // capitals sort first

  // An existing command keeps its row and gets the new translation.
  session.type(HostSession::ADMIN, CommandListPanel::NEWCOMMANDBUTTON, "kick");
  session.type(HostSession::ADMIN, CommandListPanel::NEWEFFECTBUTTON, "/kick -now");
  session.click(HostSession::ADMIN, CommandListPanel::ADDBUTTON, true);
  EXPECT_EQ(file("commands.txt"), "Warn;/msg warned\nban;/ban\nkick;/kick -now\n");
  EXPECT_EQ(session.shown().size(), 17u);
}

TEST_F(CommandListPanelTest, TypedTranslationReplacesTheOneShown) {
  open();
  session.sim.clearReceived();
  session.type(HostSession::ADMIN, 46, "  /kick now ");
  EXPECT_EQ(file("commands.txt"), "ban;/ban\nkick;/kick now\n");
  EXPECT_EQ(session.shownButton(46), (Button{"/kick now", 60, 50, 35, 10, 46, 40, 30}));
  EXPECT_EQ(session.clearsReceived(), 0);

  session.sim.clearReceived();
  session.type(HostSession::ADMIN, 46, " \t ");
  EXPECT_TRUE(session.buttonsReceived().empty());
  EXPECT_EQ(file("commands.txt"), "ban;/ban\nkick;/kick now\n");
}

TEST_F(CommandListPanelTest, DelRemovesTheCommandAndEveryRightToIt) {
  open();
  session.click(HostSession::ADMIN, 44, true);
  EXPECT_EQ(file("commands.txt"), "ban;/ban\n");
  EXPECT_EQ(file("admins.txt"), "alice;ban\nbob\n");
  EXPECT_EQ(session.shownButton(42).text, "^3$^7ban");
  EXPECT_EQ(session.shown().size(), 11u);
}

TEST_F(CommandListPanelTest, TextsTheFileCannotHoldAreRefusedAndTheListShowsWhatIsStored) {
  open();
  session.type(HostSession::ADMIN, 46, "/kick;/ban");
  session.type(HostSession::ADMIN, CommandListPanel::NEWCOMMANDBUTTON, "a;b");
  session.type(HostSession::ADMIN, CommandListPanel::NEWEFFECTBUTTON, "/x");
  session.click(HostSession::ADMIN, CommandListPanel::ADDBUTTON);

  EXPECT_EQ(session.privateMessages(HostSession::ADMIN),
            (std::vector<std::string>{
                "^1Translation refused: A translation must not contain ';' or a line break",
                "^1New Command refused: A command must not contain ';' or a line break"}));
  EXPECT_EQ(session.log.messages(PANEL_LOGGER, log4cplus::INFO_LOG_LEVEL).size(), 2u);
  EXPECT_EQ(session.shownButton(46).text, "/kick") << "the list shows the stored translation";
  EXPECT_EQ(session.shownButton(8).text, "^3$^7a;b");  // the new command's texts stay
  EXPECT_EQ(session.shownButton(9).text, "/x");
  EXPECT_EQ(file("commands.txt"), "(none)");

  // Changed meanwhile from another connection, the translation shows at the next drawing.
  Pitwarden::updateCommand("kick", "/kick -other");
  session.type(HostSession::ADMIN, 46, "/kick;again");
  EXPECT_EQ(session.shownButton(46).text, "/kick -other");

  session.type(HostSession::ADMIN, 46, "/kick -now");
  EXPECT_EQ(session.shownButton(46).text, "/kick -now");
  EXPECT_EQ(file("commands.txt"), "ban;/ban\nkick;/kick -now\n");
}

TEST_F(CommandListPanelTest, AChangeNotSavedIsLoggedAndToldAndThePanelGoesOn) {
  std::filesystem::create_directory(session.dir / "commands.txt");  // cannot be replaced
  open();
  session.type(HostSession::ADMIN, CommandListPanel::NEWCOMMANDBUTTON, "warn");
  session.type(HostSession::ADMIN, CommandListPanel::NEWEFFECTBUTTON, "/w");
  session.click(HostSession::ADMIN, CommandListPanel::ADDBUTTON);
  EXPECT_EQ(session.shownButton(8).text, "^3$^7warn");  // both texts kept for another try
  EXPECT_EQ(session.shownButton(9).text, "/w");
  session.type(HostSession::ADMIN, 43, "/ban now");
  session.click(HostSession::ADMIN, 41);

  const auto errors = session.log.messages(PANEL_LOGGER, log4cplus::ERROR_LOG_LEVEL);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_TRUE(errors[0].starts_with("Failed to add new Command!\n"));
  EXPECT_TRUE(errors[1].starts_with("Failed to update Command!\n"));
  EXPECT_TRUE(errors[2].starts_with("Failed to remove Command!\n"));
  EXPECT_EQ(session.privateMessages(HostSession::ADMIN),
            (std::vector<std::string>{
                "^1New Command not saved: cannot write commands.txt (Is a directory)",
                "^1Translation not saved: cannot write commands.txt (Is a directory)",
                "^1Command removal not saved: cannot write commands.txt (Is a directory)"}));
  EXPECT_FALSE(session.log.contains("Something went wrong"));
}

TEST_F(CommandListPanelTest, ARemovalTheRightsFileCannotHoldIsRefusedWithAPrivateMessage) {
  // alice's line ends with kick: without it, the empty command would end the line, and an
  // empty field there is not read back.
  HostSession::setStore({{"", "/empty"}, {"kick", "/kick"}},
                        {{"alice", {"", "kick"}}, {"bob", {"kick"}}});
  open();
  EXPECT_EQ(session.shownButton(42).text, "^3$^7");
  EXPECT_EQ(session.shownButton(45).text, "^3$^7kick");
  session.click(HostSession::ADMIN, 44);
  EXPECT_EQ(session.privateMessages(HostSession::ADMIN),
            std::vector<std::string>{"^1Command removal refused: alice's rights would end with the "
                                     "empty command, which admins.txt cannot hold"});
  EXPECT_EQ(HostSession::storedRights(),
            (HostSession::Rights{{"alice", {"", "kick"}}, {"bob", {"kick"}}}));
  EXPECT_EQ(file("commands.txt"), "(none)");
  EXPECT_EQ(file("admins.txt"), "(none)");
  EXPECT_EQ(session.shownButton(45).text, "^3$^7kick");

  // The empty command itself can go.
  session.click(HostSession::ADMIN, 41);
  EXPECT_EQ(file("commands.txt"), "kick;/kick\n");
  EXPECT_EQ(file("admins.txt"), "alice;kick\nbob;kick\n");
}

}  // namespace
