#include <gtest/gtest.h>

#include <future>
#include <random>
#include <thread>

#include "Connection.h"
#include "Eventually.h"
#include "HostSession.h"
#include "Screen.h"

namespace {

using namespace std::chrono_literals;

class ScreenRoutingTest : public testing::Test {
 protected:
  // The admin's record; its fields are read through session.onHost.
  std::shared_ptr<Connection> admin() { return session.connection(HostSession::ADMIN); }
  // Only on the host's strand.
  ScreenCleaner& cleaner() { return session.host->getScreenCleaner(); }

  void openWindow() {
    session.say(HostSession::ADMIN, "$adminGUI");
    ASSERT_EQ(session.shown().size(), 4u);
    session.sim.clearReceived();
  }

  HostSession session;
};

TEST_F(ScreenRoutingTest, ButtonPrimitivesSendEveryValueAsItsLowEightBitsWithRequestInfoTwo) {
  const struct {
    std::int32_t typeIn, height, width, left, top, clickId, style;
    Button expected;
  } cases[] = {
      // Distinct values show where each of height, width, left and top goes.
      {0, 11, 22, 33, 44, 55, 40, {"x", 33, 44, 22, 11, 55, 40, 0}},
      {30, 10, 25, 80, 160, 7, 41, {"x", 80, 160, 25, 10, 7, 41, 30}},
      {95, 200, 200, 200, 255, 239, 32 + 8 + 128, {"x", 200, 255, 200, 200, 239, 168, 95}},
      {256 + 3, 256 + 10, 512 + 20, -1, 300, 256 + 41, 41, {"x", 255, 44, 20, 10, 41, 41, 3}},
  };
  for (const auto& c : cases) {
    session.sim.clearReceived();
    session.onHost([&] {
      session.host->createTextButton(
          c.typeIn, "x", {.left = c.left, .top = c.top, .width = c.width, .height = c.height},
          c.clickId, c.style, HostSession::ADMIN);
    });
    session.sync();
    const auto packets = session.sim.received(lfssim::ISP_BTN);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(Button::from(packets[0]), c.expected);
    EXPECT_EQ(packets[0].at(2), 2);  // request info
    EXPECT_EQ(packets[0].at(3), HostSession::ADMIN);
  }
  session.sim.clearReceived();
  session.onHost([&] {
    session.host->createButton("plain", {.left = 3, .top = 4, .width = 2, .height = 1}, 5, 6,
                               HostSession::USER);
  });
  session.sync();
  ASSERT_EQ(session.sim.buttons(HostSession::USER).size(), 1u);
  EXPECT_EQ(session.shown(HostSession::USER)[0], (Button{"plain", 3, 4, 2, 1, 5, 6, 0}));
}

TEST_F(ScreenRoutingTest, ButtonTextTooLongForTheHostIsNotSentAndTheFailureIsLogged) {
  session.onHost([&] {
    session.host->createButton(std::string(241, 'x'),
                               {.left = 10, .top = 10, .width = 10, .height = 10}, 50, 40,
                               HostSession::ADMIN);
  });
  session.sync();
  EXPECT_TRUE(session.sim.received(lfssim::ISP_BTN).empty());
  EXPECT_TRUE(session.log.contains(session.host->toString() + " Failed to create Text button!"));
}

TEST_F(ScreenRoutingTest, CloseClearsTwiceAndLaterClicksAreIgnored) {
  openWindow();
  session.click(HostSession::ADMIN, 1, true);

  EXPECT_EQ(session.clearsReceived(), 2);
  EXPECT_TRUE(session.buttonsReceived().empty());
  const auto record = admin();
  EXPECT_EQ(session.onHost([&] { return record->getCurrentScreen(); }), nullptr);

  session.sim.clearReceived();
  session.click(HostSession::ADMIN, 2);
  session.type(HostSession::ADMIN, 8, "kick");
  EXPECT_EQ(session.sim.received().size(), 2u);  // the keep-alive answers of the syncs
}

TEST_F(ScreenRoutingTest, UnknownIdRedrawsTheSameScreenAndRestartsTheTimeOut) {
  openWindow();
  const auto record = admin();
  const auto [screen, opened] = session.onHost(
      [&] { return std::pair(record->getCurrentScreen(), record->getLastAction()); });
  std::this_thread::sleep_for(5ms);  // so that the clock moves on

  session.click(HostSession::ADMIN, 99);

  EXPECT_EQ(session.onHost([&] { return record->getCurrentScreen(); }), screen);
  EXPECT_EQ(session.clearsReceived(), 1);
  EXPECT_EQ(session.buttonsReceived().size(), 4u);
  EXPECT_GT(session.onHost([&] { return record->getLastAction(); }), opened);
}

TEST_F(ScreenRoutingTest, DeadlineIsPushedBackByClicksButNotByTypedText) {
  openWindow();
  const auto record = admin();
  const auto deadline = [&] { return session.onHost([&] { return record->getDeadline(); }); };
  const auto clearDue = [&](Connection::Clock::time_point now) {
    return session.onHost([&] { return cleaner().clearDue(now); });
  };
  const auto opened = session.onHost([&] { return record->getLastAction(); });
  ASSERT_EQ(session.onHost([&] { return record->getDisplayTimeout(); }), 60000);
  EXPECT_EQ(deadline(), opened + 60s);
  EXPECT_TRUE(session.onHost([&] { return cleaner().isWatching(*record); }));

  EXPECT_EQ(clearDue(opened + 60s - 1ms), opened + 60s);
  std::this_thread::sleep_for(5ms);
  session.click(HostSession::ADMIN, 3);  // the rights panel
  const auto clicked = session.onHost([&] { return record->getLastAction(); });
  ASSERT_GT(clicked, opened);
  session.type(HostSession::ADMIN, 11, "carol");
  EXPECT_EQ(session.onHost([&] { return record->getLastAction(); }), clicked);

  session.sim.clearReceived();
  // The first deadline has passed, but the click moved it: nothing happens.
  EXPECT_EQ(clearDue(opened + 60s), clicked + 60s);
  session.sync();
  EXPECT_EQ(session.clearsReceived(), 0);
  EXPECT_NE(session.onHost([&] { return record->getCurrentScreen(); }), nullptr);

  EXPECT_EQ(clearDue(clicked + 60s), std::nullopt);
  session.sync();
  EXPECT_EQ(session.clearsReceived(), 1);
  EXPECT_TRUE(session.shown().empty());
  EXPECT_EQ(session.onHost([&] { return record->getCurrentScreen(); }), nullptr);
  EXPECT_FALSE(session.onHost([&] { return cleaner().isWatching(*record); }));
}

// The clears and buttons received, as "C" and "B", in order.
std::string drawingHistory(const std::vector<lfssim::Packet>& packets) {
  std::string history;
  for (const auto& p : packets) {
    if (p.type() == lfssim::ISP_BFN) {
      history += 'C';
    } else if (p.type() == lfssim::ISP_BTN) {
      history += 'B';
    }
  }
  return history;
}

TEST_F(ScreenRoutingTest, WindowGoesAfterAShortenedTimeOutAndLaterClicksAreIgnored) {
  const auto record = admin();
  session.onHost([&] { record->setDisplayTimeout(300); });
  for (int opening = 1; opening <= 2; ++opening) {
    SCOPED_TRACE(opening);
    session.sim.clearReceived();
    session.sim.say(HostSession::ADMIN, "$adminGUI");
    ASSERT_TRUE(session.sim.waitUntil(
        [](const auto& packets) { return drawingHistory(packets) == "CBBBBC"; }, 20s))
        << drawingHistory(session.sim.received());
    session.sync();
    EXPECT_EQ(session.onHost([&] { return record->getCurrentScreen(); }), nullptr);
    EXPECT_TRUE(session.shown().empty());

    session.click(HostSession::ADMIN, 2);
    EXPECT_EQ(drawingHistory(session.sim.received()), "CBBBBC");
  }
}

// Redraws are clicked in at random moments around a deadline of 20 ms. Whatever the order of
// time-out and redraw, once the window has been left alone past its deadline it must be gone
// both for the service and on the host: buttons without a screen behind them would ignore
// every click.
TEST_F(ScreenRoutingTest, ATimeOutRacingARedrawNeverLeavesButtonsWithoutAScreen) {
  const auto record = admin();
  session.onHost([&] { record->setDisplayTimeout(20); });
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> pause(0, 25);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    session.sim.say(HostSession::ADMIN, "$adminGUI");
    for (int redraw = 0; redraw < 3; ++redraw) {
      std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
      session.sim.click(HostSession::ADMIN, 99);  // an id of no button: the screen redraws
    }
    std::this_thread::sleep_for(60ms);
    session.sync();
    ASSERT_EQ(session.onHost([&] { return record->getCurrentScreen(); }), nullptr);
    ASSERT_TRUE(session.shown().empty()) << session.shown().size() << " buttons left shown";
  }
}

TEST_F(ScreenRoutingTest, CleanerOfARecordThatLeftTheTableStillClearsAtItsDeadline) {
  openWindow();
  const auto record = admin();
  const auto deadline = session.onHost([&] { return record->getDeadline(); });
  session.sim.leave(HostSession::ADMIN);
  session.sync();
  ASSERT_EQ(session.connection(HostSession::ADMIN), nullptr);

  session.onHost([&] { cleaner().clearDue(deadline); });
  session.sync();
  EXPECT_EQ(session.clearsReceived(HostSession::ADMIN), 1);
}

// Clicks that come while a change of the window is being written (a slow disk) are held and
// taken once it is done, on the window as the user saw it when they clicked: a second click on
// Add or on a Del makes no second change, and each change is told once.
TEST_F(ScreenRoutingTest, ClicksWhileAChangeIsWrittenAreTakenOnceItIsDone) {
  session.setStore({{"kick", "/kick"}}, {{"alice", {}}, {"bob", {}}});
  openWindow();
  session.click(HostSession::ADMIN, 3);
  session.type(HostSession::ADMIN, 11, "Dave");
  const int bobsDel = session.clickIdOf("^7bob") - 1;
  const int alicesKick = session.clickIdOf("^7alice") + 1;

  // The file worker is held up by a job of the test's: every change waits behind it.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  session.service.service().getRightsStore().runFileWork([released] { released.wait(); });
  session.click(HostSession::ADMIN, 12);
  session.click(HostSession::ADMIN, 12);
  session.click(HostSession::ADMIN, static_cast<std::uint8_t>(bobsDel));
  session.click(HostSession::ADMIN, static_cast<std::uint8_t>(bobsDel), true);
  session.click(HostSession::ADMIN, static_cast<std::uint8_t>(alicesKick));
  session.sync();
  EXPECT_EQ(session.storedRights(), (HostSession::Rights{{"alice", {}}, {"bob", {}}}));
  release.set_value();

  const std::string host = session.host->toString();
  // Told once the last change is done, which the window is drawn anew after.
  EXPECT_TRUE(session.log.waitFor(host + " Alice granted kick to alice"));
  session.sync();
  EXPECT_EQ(session.storedRights(), (HostSession::Rights{{"alice", {"kick"}}, {"dave", {}}}));
  EXPECT_EQ(
      session.log.messages("it.corvane.LFS.Pitwarden.Screens.AdminRightsPanel"),
      (std::vector<std::string>{host + " Alice added admin dave", host + " Alice removed admin bob",
                                host + " Alice granted kick to alice"}));
  EXPECT_EQ(session.shownButton(11).text, "<New Admin Username>");
  EXPECT_NO_FATAL_FAILURE(session.clickIdOf("^7dave"));
}

}  // namespace
