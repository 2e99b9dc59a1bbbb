/*
 * Checks the list of last used commands in three ways: opened from the menu with exact buttons, by
 * its date format alone, and as a panel the test creates and clicks directly. The panel takes its
 * entries from canvas.log, oldest first, and draws them newest first. Each entry uses four buttons
 * on two lines, date, user and command with the full command line below, so entry n of a page,
 * counted from 0, starts at click id 41 + 4n and top 40 + 20n.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>

#include "AdminMainScreen.h"
#include "LastCommandsPanel.h"
#include "RecordingCanvas.h"

namespace {

using namespace std::chrono;

// In drawing order, which is not left to right: Back to Main is drawn third but stands at the left
// edge. Prev and Next are shown unusable here, in style 32.
const std::vector<Button> NAVIGATION = {
    {"Prev", 30, 160, 25, 10, 4, 32, 0},
    {"Next", 55, 160, 25, 10, 5, 32, 0},
    {"^7Back to Main", 5, 160, 25, 10, 6, 41, 0},
    {"^2Close", 80, 160, 25, 10, 7, 41, 0},
};

std::vector<std::string> texts(const std::vector<Button>& buttons) {
  std::vector<std::string> out;
  for (const auto& button : buttons) {
    out.push_back(button.text);
  }
  return out;
}

class LastCommandsPanelTest : public testing::Test {
 protected:
  void open() {
    canvas.openMenu();
    canvas.clearReceived();
    canvas.click(13);
  }

  RecordingCanvas canvas;
};

TEST_F(LastCommandsPanelTest, EmptyLogShowsTitleAndNavigation) {
  open();
  std::vector<Button> expected = {{"Last Used Commands", 5, 30, 110, 10, 40, 33, 0}};
  expected.insert(expected.end(), NAVIGATION.begin(), NAVIGATION.end());
  EXPECT_EQ(canvas.buttonsReceived(), expected);
}

TEST_F(LastCommandsPanelTest, SevenEntriesNewestFirstSixAPage) {
  // As the host logs them, oldest first, a date of its own for each.
  const LoggedCommand::Date start = sys_days{2026y / December / 16} + 9h;
  const auto run = [&](int second, const std::string& command, const std::string& parameters) {
    canvas.log.push_back(std::make_shared<const LoggedCommand>(start + seconds(second), "Bob",
                                                               command, "/" + command, parameters));
  };
  for (int i = 1; i <= 6; ++i) {
    run(i, "kick", " " + std::to_string(i));
  }
  // Without parameters the command line shows as ^3/pit, with no blank at its end.
  run(7, "pit", "");
  const auto log = canvas.log;
  const auto dateOf = [&](int i) {
    return "^7" + LastCommandsPanel::formatDate(log[i]->getDate());
  };
  open();

  std::vector<Button> expected = {
      {"Last Used Commands", 5, 30, 110, 10, 40, 33, 0},
      {dateOf(6), 5, 40, 40, 10, 41, 40, 0},
      {"Bob", 45, 40, 35, 10, 42, 40, 0},
      {"^3$^7pit", 80, 40, 35, 10, 43, 40, 0},
      {"^3/pit", 5, 50, 110, 10, 44, 40, 0},
  };
  // Log index i holds the entry with parameter i + 1. For i = 5 the top is 60 and the id 45; for i
  // = 1 they are 140 and 61. Index 0, the oldest, is left for page 2.
  for (int i = 5; i >= 1; --i) {
    const int top = 40 + (6 - i) * 20;
    const int id = 45 + (5 - i) * 4;
    expected.push_back({dateOf(i), 5, top, 40, 10, id, 40, 0});
    expected.push_back({"Bob", 45, top, 35, 10, id + 1, 40, 0});
    expected.push_back({"^3$^7kick", 80, top, 35, 10, id + 2, 40, 0});
    expected.push_back({"^3/kick " + std::to_string(i + 1), 5, top + 10, 110, 10, id + 3, 40, 0});
  }
  expected.insert(expected.end(), NAVIGATION.begin(), NAVIGATION.end());
  // Third from the end is Next, usable now that a second page exists.
  expected[expected.size() - 3] = {"^7Next", 55, 160, 25, 10, 5, 41, 0};
  EXPECT_EQ(canvas.buttonsReceived(), expected);

  canvas.click(LastCommandsPanel::NEXTBUTTON, true);
  EXPECT_EQ(canvas.shown().size(), 9u);
  EXPECT_EQ(canvas.shownButton(41), (Button{dateOf(0), 5, 40, 40, 10, 41, 40, 0}));
  EXPECT_EQ(canvas.shownButton(44), (Button{"^3/kick 1", 5, 50, 110, 10, 44, 40, 0}));
  EXPECT_EQ(canvas.shownButton(4), (Button{"^7Prev", 30, 160, 25, 10, 4, 41, 0}));
  EXPECT_EQ(canvas.shownButton(5).text, "Next");

  // A command run meanwhile shows at the next drawing, at the top of page 1.
  run(8, "kick", " late");
  canvas.click(LastCommandsPanel::PREVBUTTON);
  EXPECT_EQ(canvas.shownButton(44).text, "^3/kick late");
}

TEST_F(LastCommandsPanelTest, DatesAreShownInUtcWhateverTheLocalZone) {
  // A POSIX zone string has its sign reversed, so -9 means ahead of UTC. In local time the first
  // date would show 09:30.05 and the second would fall in 2024.
  setenv("TZ", "JST-9", 1);  // nine hours ahead of UTC
  tzset();
  const LoggedCommand::Date dates[] = {
      sys_days{2024y / March / 1} + 30min + 5s + 123ms,
      sys_days{2023y / December / 31} + 23h + 30min,
      sys_days{1999y / January / 9} + 9h + 8min + 7s,
  };
  // Day and month come before the year, single digits are padded with a zero, and the 123
  // milliseconds are dropped.
  const std::string shown[] = {"01/03/2024 00:30.05", "31/12/2023 23:30.00", "09/01/1999 09:08.07"};
  for (std::size_t i = 0; i < std::size(dates); ++i) {
    // EXPECT rather than ASSERT, so a mismatch does not return before the zone is reset for later
    // tests.
    EXPECT_EQ(LastCommandsPanel::formatDate(dates[i]), shown[i]);
  }
  unsetenv("TZ");
  tzset();
}

// Screens draw through the canvas alone, so a panel's pages and navigation can be checked
// without any session: seven entries, six a page, newest first.
TEST(LastCommandsPanelCanvas, PagesAndNavigatesWithTheHostsPrefix) {
  RecordingCanvas canvas('!');
  const LoggedCommand::Date start = sys_days{2026y / 12 / 16} + 10h;
  for (int i = 1; i <= 7; ++i) {
    canvas.log.push_back(std::make_shared<const LoggedCommand>(start + minutes(i), "bob", "kick",
                                                               "/kick", " " + std::to_string(i)));
  }
  auto panel = std::make_shared<LastCommandsPanel>(canvas);
  panel->display();
  const auto firstPage = texts(canvas.buttonsReceived());
  ASSERT_EQ(firstPage.size(), 1u + 6 * 4 + 4);
  EXPECT_EQ(firstPage[1], "^716/12/2026 10:07.00");
  EXPECT_EQ(firstPage[3], "^3!^7kick");
  EXPECT_EQ(firstPage[4], "^3/kick 7");
  EXPECT_EQ(firstPage[1 + 5 * 4 + 3], "^3/kick 2");
  EXPECT_EQ(firstPage[firstPage.size() - 3], "^7Next");

  canvas.clearReceived();
  EXPECT_EQ(panel->processClicks(LastCommandsPanel::NEXTBUTTON, false), panel);
  const auto secondPage = texts(canvas.buttonsReceived());
  ASSERT_EQ(secondPage.size(), 1u + 4 + 4);
  EXPECT_EQ(secondPage[4], "^3/kick 1");
  EXPECT_EQ(secondPage[5], "^7Prev");
  EXPECT_EQ(secondPage[6], "Next") << "no page after the last";

  const auto menu = panel->processClicks(LastCommandsPanel::BACKTOMAIN, false);
  ASSERT_NE(std::dynamic_pointer_cast<AdminMainScreen>(menu), nullptr);
  // The test still holds the panel, so it can be clicked after it has handed over to the menu; a
  // null result means no screen is left.
  EXPECT_EQ(panel->processClicks(LastCommandsPanel::CLOSEBUTTON, true), nullptr);
  // clearReceived() resets this count too, so it covers Next, Back to Main and Close.
  EXPECT_EQ(canvas.clearsReceived(), 1);
  EXPECT_TRUE(canvas.privateMessages().empty());
}

}  // namespace
