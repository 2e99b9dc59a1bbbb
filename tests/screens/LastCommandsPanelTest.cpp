#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <thread>

#include "HostSession.h"
#include "screens/LastCommandsPanel.h"

namespace {

using namespace std::chrono;

const std::vector<Button> NAVIGATION = {
    {"Prev", 30, 160, 25, 10, 4, 32, 0},
    {"Next", 55, 160, 25, 10, 5, 32, 0},
    {"^7Back to Main", 5, 160, 25, 10, 6, 41, 0},
    {"^2Close", 80, 160, 25, 10, 7, 41, 0},
};

class LastCommandsPanelTest : public testing::Test {
 protected:
  LastCommandsPanelTest() {
    HostSession::setStore({{"kick", "/kick"}, {"pit", "/pit"}}, {{"bob", {"kick", "pit"}}});
  }

  void open() {
    session.say(HostSession::ADMIN, "$adminGUI");
    session.sim.clearReceived();
    session.click(HostSession::ADMIN, 13);
  }

  HostSession session;
};

TEST_F(LastCommandsPanelTest, EmptyLogShowsTitleAndNavigation) {
  open();
  std::vector<Button> expected = {{"Last Used Commands", 5, 30, 110, 10, 40, 33, 0}};
  expected.insert(expected.end(), NAVIGATION.begin(), NAVIGATION.end());
  EXPECT_EQ(session.buttonsReceived(), expected);
}

TEST_F(LastCommandsPanelTest, SevenEntriesNewestFirstSixAPage) {
  for (int i = 1; i <= 6; ++i) {
    session.say(HostSession::USER, "$kick " + std::to_string(i));
    std::this_thread::sleep_for(3ms);  // a date of its own for every entry
  }
  session.say(HostSession::USER, "$pit");
  const auto log = session.loggedCommands();
  ASSERT_EQ(log.size(), 7u);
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
  for (int i = 5; i >= 1; --i) {
    const int top = 40 + (6 - i) * 20;
    const int id = 45 + (5 - i) * 4;
    expected.push_back({dateOf(i), 5, top, 40, 10, id, 40, 0});
    expected.push_back({"Bob", 45, top, 35, 10, id + 1, 40, 0});
    expected.push_back({"^3$^7kick", 80, top, 35, 10, id + 2, 40, 0});
    expected.push_back({"^3/kick " + std::to_string(i + 1), 5, top + 10, 110, 10, id + 3, 40, 0});
  }
  expected.insert(expected.end(), NAVIGATION.begin(), NAVIGATION.end());
  expected[expected.size() - 3] = {"^7Next", 55, 160, 25, 10, 5, 41, 0};
  EXPECT_EQ(session.buttonsReceived(), expected);

  session.click(HostSession::ADMIN, LastCommandsPanel::NEXTBUTTON, true);
  EXPECT_EQ(session.shown().size(), 9u);
  EXPECT_EQ(session.shownButton(41), (Button{dateOf(0), 5, 40, 40, 10, 41, 40, 0}));
  EXPECT_EQ(session.shownButton(44), (Button{"^3/kick 1", 5, 50, 110, 10, 44, 40, 0}));
  EXPECT_EQ(session.shownButton(4), (Button{"^7Prev", 30, 160, 25, 10, 4, 41, 0}));
  EXPECT_EQ(session.shownButton(5).text, "Next");

  // A command run meanwhile shows at the next drawing, at the top of page 1.
  std::this_thread::sleep_for(3ms);
  session.say(HostSession::USER, "$kick late");
  session.click(HostSession::ADMIN, LastCommandsPanel::PREVBUTTON);
  EXPECT_EQ(session.shownButton(44).text, "^3/kick late");
}

TEST_F(LastCommandsPanelTest, DatesAreShownInUtcWhateverTheLocalZone) {
  setenv("TZ", "JST-9", 1);  // nine hours ahead of UTC
  tzset();
  const LoggedCommand::Date dates[] = {
      sys_days{2024y / March / 1} + 30min + 5s + 123ms,
      sys_days{2023y / December / 31} + 23h + 30min,
      sys_days{1999y / January / 9} + 9h + 8min + 7s,
  };
  const std::string shown[] = {"01/03/2024 00:30.05", "31/12/2023 23:30.00", "09/01/1999 09:08.07"};
  for (std::size_t i = 0; i < std::size(dates); ++i) {
    EXPECT_EQ(LastCommandsPanel::formatDate(dates[i]), shown[i]);
  }
  unsetenv("TZ");
  tzset();
}

}  // namespace
