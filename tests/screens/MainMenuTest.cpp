#include <gtest/gtest.h>

#include "HostSession.h"

namespace {

const std::vector<Button> MAIN_MENU = {
    {"^2Close", 35, 65, 40, 10, 1, 41, 0},
    {"Command List", 35, 35, 40, 10, 2, 41, 0},
    {"Admin Rights", 35, 45, 40, 10, 3, 41, 0},
    {"Last Commands", 35, 55, 40, 10, 13, 41, 0},
};

struct Panel {
  std::uint8_t menuButton;
  std::string title;
};

const Panel PANELS[] = {{2, "Command List"}, {3, "Admin Rights"}, {13, "Last Used Commands"}};

class MainMenuTest : public testing::Test {
 protected:
  MainMenuTest() {
    // Enough rows for a second page everywhere.
    RightsStore::CommandTable commands;
    HostSession::Rights admins;
    for (int i = 10; i < 23; ++i) {
      commands["c" + std::to_string(i)] = "/c" + std::to_string(i);
      admins["admin" + std::to_string(i)] = {};
    }
    HostSession::setStore(commands, admins);
    session.say(HostSession::ADMIN, "$adminGUI");
  }

  bool showsTitle(const std::string& title) const { return session.clickIdOf(title) == 40; }

  HostSession session;
};

TEST_F(MainMenuTest, MenuButtonsOpenTheirPanelsAndBackToMainComesBackToAFreshMenu) {
  for (const auto& panel : PANELS) {
    SCOPED_TRACE(panel.title);
    for (const bool right : {false, true}) {
      session.click(HostSession::ADMIN, panel.menuButton, right);
      EXPECT_TRUE(showsTitle(panel.title));
      // Page 2, then back to the menu and in again: the panel starts on page 1.
      session.click(HostSession::ADMIN, 5, right);
      session.click(HostSession::ADMIN, 6, right);
      EXPECT_EQ(session.shown(), MAIN_MENU);
      session.click(HostSession::ADMIN, panel.menuButton, right);
      EXPECT_EQ(session.shown()[0].text, "Prev");  // not usable: page 1
      session.click(HostSession::ADMIN, 6, right);
    }
  }
}

TEST_F(MainMenuTest, CloseOfEveryPanelClearsTwiceAndDrawsNothing) {
  for (const auto& panel : PANELS) {
    SCOPED_TRACE(panel.title);
    session.click(HostSession::ADMIN, panel.menuButton);
    session.sim.clearReceived();
    session.click(HostSession::ADMIN, 7);
    EXPECT_EQ(session.clearsReceived(), 2);
    EXPECT_TRUE(session.buttonsReceived().empty());
    EXPECT_TRUE(session.shown().empty());
    session.say(HostSession::ADMIN, "$adminGUI");
  }
}

TEST_F(MainMenuTest, TypedTextAndUnknownIdsLeaveTheMenuInstalled) {
  session.sim.clearReceived();
  session.type(HostSession::ADMIN, 8, "kick");
  EXPECT_TRUE(session.buttonsReceived().empty());
  session.click(HostSession::ADMIN, 7);  // Close of the panels, not of the menu
  EXPECT_EQ(session.clearsReceived(), 1);
  EXPECT_EQ(session.shown(), MAIN_MENU);
}

}  // namespace
