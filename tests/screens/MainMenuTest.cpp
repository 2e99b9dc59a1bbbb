/*
 * Drives the main menu and the panels behind it on a recording canvas, with no service or network
 * involved. The fixture fills the store and opens the menu, then each test clicks by id and
 * compares what the canvas shows or has received. A panel can only be entered while the menu is
 * installed, so tests that visit several panels return to the menu or reopen it between rounds.
 */
#include <gtest/gtest.h>

#include "RecordingCanvas.h"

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
    Rights admins;
    // The numbers 10 to 22 give 13 rows, all with two digits, so text order and numeric order
    // agree.
    for (int i = 10; i < 23; ++i) {
      commands["c" + std::to_string(i)] = "/c" + std::to_string(i);
      admins["admin" + std::to_string(i)] = {};
    }
    canvas.setStore(commands, admins);
    canvas.openMenu();
  }

  bool showsTitle(const std::string& title) const { return canvas.clickIdOf(title) == 40; }

  RecordingCanvas canvas;
};

TEST_F(MainMenuTest, MenuButtonsOpenTheirPanelsAndBackToMainComesBackToAFreshMenu) {
  for (const auto& panel : PANELS) {
    SCOPED_TRACE(panel.title);
    for (const bool right : {false, true}) {
      canvas.click(panel.menuButton, right);
      EXPECT_TRUE(showsTitle(panel.title));
      // Page 2, then back to the menu and in again: the panel starts on page 1.
      canvas.click(5, right);
      canvas.click(6, right);
      EXPECT_EQ(canvas.shown(), MAIN_MENU);
      canvas.click(panel.menuButton, right);
      // Without a reset to page 1, the earlier click on 5 would still count and "Prev" would carry
      // a marking.
      EXPECT_EQ(canvas.shown()[0].text, "Prev");  // not usable: page 1
      // Leaves the menu installed, which the next round's click on the panel's button needs.
      canvas.click(6, right);
    }
  }
}

TEST_F(MainMenuTest, CloseOfEveryPanelClearsTwiceAndDrawsNothing) {
  for (const auto& panel : PANELS) {
    SCOPED_TRACE(panel.title);
    canvas.click(panel.menuButton);
    // Opening the panel has drawn already; dropping that leaves the counts below to Close alone.
    canvas.clearReceived();
    canvas.click(7);
    EXPECT_EQ(canvas.clearsReceived(), 2);
    EXPECT_TRUE(canvas.buttonsReceived().empty());
    EXPECT_TRUE(canvas.shown().empty());
    // Close leaves no screen, so the next panel's button would otherwise find nothing to answer
    // it.
    canvas.openMenu();
  }
}

TEST_F(MainMenuTest, TypedTextAndUnknownIdsLeaveTheMenuInstalled) {
  canvas.clearReceived();
  canvas.type(8, "kick");
  EXPECT_TRUE(canvas.buttonsReceived().empty());
  canvas.click(7);  // Close of the panels, not of the menu
  // The count covers both inputs since the clear at the top: the unknown id accounts for the one
  // redraw.
  EXPECT_EQ(canvas.clearsReceived(), 1);
  EXPECT_EQ(canvas.shown(), MAIN_MENU);
}

}  // namespace
