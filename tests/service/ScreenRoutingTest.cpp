/*
 * Follows screens through a running service: a chat command opens the window, clicks and typed
 * text are routed to the connection's current screen, and Close or a time-out takes it away. The
 * fixture's session sends input through the simulated host and syncs, so that checks see finished
 * work. Time-outs are tested mostly by handing the cleaner a chosen time instead of waiting for
 * one. Expected results are counts of clears and buttons, which is why tests drop earlier packets
 * before the step they examine.
 */
#include <gtest/gtest.h>

#include <thread>

#include "Connection.h"
#include "HostSession.h"
#include "screens/Screen.h"

namespace {

using namespace std::chrono_literals;

class ScreenRoutingTest : public testing::Test {
 protected:
  // Usable only while the connection is in the table: getConnection() gives nullptr once it has
  // left.
  Connection& admin() { return *session.host->getConnection(HostSession::ADMIN); }

  void openWindow() {
    session.say(HostSession::ADMIN, "$adminGUI");
    ASSERT_EQ(session.shown().size(), 4u);
    // Drops the clear and the four buttons of the opening, so later counts start from zero.
    session.sim.clearReceived();
  }

  HostSession session;
};

TEST_F(ScreenRoutingTest, ButtonPrimitivesSendEveryValueAsItsLowEightBitsWithRequestInfoTwo) {
  // In the last case each value exceeds a byte: 259 arrives as 3, 266 as 10, 532 as 20, -1 as 255,
  // 300 as 44 and 297 as 41. The expected Button lists left, top, width, height, not the order of
  // the call.
  const struct {
    std::int32_t typeIn, height, width, left, top, clickId, style;
    Button expected;
  } cases[] = {
      // Distinct values show the order of the arguments: height, width, left, top.
      {0, 11, 22, 33, 44, 55, 40, {"x", 33, 44, 22, 11, 55, 40, 0}},
      {30, 10, 25, 80, 160, 7, 41, {"x", 80, 160, 25, 10, 7, 41, 30}},
      {95, 200, 200, 200, 255, 239, 32 + 8 + 128, {"x", 200, 255, 200, 200, 239, 168, 95}},
      {256 + 3, 256 + 10, 512 + 20, -1, 300, 256 + 41, 41, {"x", 255, 44, 20, 10, 41, 41, 3}},
  };
  for (const auto& c : cases) {
    session.sim.clearReceived();
    session.host->createTextButton(c.typeIn, "x", c.height, c.width, c.left, c.top, c.clickId,
                                   c.style, HostSession::ADMIN);
    // Creating a button does not wait for its delivery; after the sync the packet has been
    // received.
    session.sync();
    const auto packets = session.sim.received(lfssim::ISP_BTN);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(Button::from(packets[0]), c.expected);
    EXPECT_EQ(packets[0].at(2), 2);  // request info
    EXPECT_EQ(packets[0].at(3), HostSession::ADMIN);
  }
  session.sim.clearReceived();
  session.host->createButton("plain", 1, 2, 3, 4, 5, 6, HostSession::USER);
  session.sync();
  ASSERT_EQ(session.sim.buttons(HostSession::USER).size(), 1u);
  // createButton takes no type-in value, so 0 arrives. Height 1, width 2, left 3 and top 4 read
  // back as 3, 4, 2, 1.
  EXPECT_EQ(session.shown(HostSession::USER)[0], (Button{"plain", 3, 4, 2, 1, 5, 6, 0}));
}

TEST_F(ScreenRoutingTest, ButtonTextTooLongForTheHostIsNotSentAndTheFailureIsLogged) {
  // One character more than the 240 bytes of the packet's text field. The caller gets no
  // exception; only the log tells of the failure.
  session.host->createButton(std::string(241, 'x'), 10, 10, 10, 10, 50, 40, HostSession::ADMIN);
  session.sync();
  EXPECT_TRUE(session.sim.received(lfssim::ISP_BTN).empty());
  EXPECT_TRUE(session.log.contains(session.host->toString() + " Failed to create Text button!"));
}

TEST_F(ScreenRoutingTest, CloseClearsTwiceAndLaterClicksAreIgnored) {
  openWindow();
  session.click(HostSession::ADMIN, 1, true);

  EXPECT_EQ(session.clearsReceived(), 2);
  EXPECT_TRUE(session.buttonsReceived().empty());
  EXPECT_EQ(admin().getCurrentScreen(), nullptr);

  session.sim.clearReceived();
  session.click(HostSession::ADMIN, 2);
  session.type(HostSession::ADMIN, 8, "kick");
  // Each of the two inputs syncs once, so a single clear or button sent in reply would raise this
  // count.
  EXPECT_EQ(session.sim.received().size(), 2u);  // the keep-alive answers of the syncs
}

TEST_F(ScreenRoutingTest, UnknownIdRedrawsTheSameScreenAndRestartsTheTimeOut) {
  openWindow();
  const auto screen = admin().getCurrentScreen();
  const auto opened = admin().getLastAction();
  std::this_thread::sleep_for(5ms);  // so that the clock moves on

  session.click(HostSession::ADMIN, 99);

  // The same pointer: the screen was redrawn, not replaced by a new one.
  EXPECT_EQ(admin().getCurrentScreen(), screen);
  EXPECT_EQ(session.clearsReceived(), 1);
  EXPECT_EQ(session.buttonsReceived().size(), 4u);
  EXPECT_GT(admin().getLastAction(), opened);
}

TEST_F(ScreenRoutingTest, DeadlineIsPushedBackByClicksButNotByTypedText) {
  openWindow();
  ScreenCleaner& cleaner = session.host->getScreenCleaner();
  const std::int64_t opened = admin().getLastAction();
  const std::int32_t timeout = admin().getDisplayTimeout();
  ASSERT_EQ(timeout, 60000);
  EXPECT_TRUE(cleaner.isWatching(admin()));

  // The time is passed in, so nothing has to wait. With opened at 1000, the deadline is 61000, and
  // asking at 60999 clears nothing and returns 61000.
  EXPECT_EQ(cleaner.clearDue(opened + timeout - 1), opened + timeout);
  std::this_thread::sleep_for(5ms);
  session.click(HostSession::ADMIN, 3);  // the rights panel
  const std::int64_t clicked = admin().getLastAction();
  ASSERT_GT(clicked, opened);
  session.type(HostSession::ADMIN, 11, "carol");
  // The typed name was handled, yet the time of the last action still is that of the click.
  EXPECT_EQ(admin().getLastAction(), clicked);

  session.sim.clearReceived();
  // The first deadline has passed, but the click moved it: nothing happens.
  EXPECT_EQ(cleaner.clearDue(opened + timeout), clicked + timeout);
  // A clear sent by mistake would have arrived by now, which makes the zero below meaningful.
  session.sync();
  EXPECT_EQ(session.clearsReceived(), 0);
  EXPECT_NE(admin().getCurrentScreen(), nullptr);

  // No next deadline is returned, because the window is cleared and the connection is no longer
  // watched.
  EXPECT_EQ(cleaner.clearDue(clicked + timeout), std::nullopt);
  session.sync();
  EXPECT_EQ(session.clearsReceived(), 1);
  EXPECT_TRUE(session.shown().empty());
  EXPECT_EQ(admin().getCurrentScreen(), nullptr);
  EXPECT_FALSE(cleaner.isWatching(admin()));
}

// The clears and buttons received, as "C" and "B", in order.
std::string drawingHistory(const std::vector<lfssim::Packet>& packets) {
  std::string history;
  // Other packet types, such as keep-alive answers, are left out, so a sync does not alter the
  // history.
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
  admin().setDisplayTimeout(300);
  // The second round shows that a window opened after a time-out is watched again.
  for (int opening = 1; opening <= 2; ++opening) {
    SCOPED_TRACE(opening);
    session.sim.clearReceived();
    // Goes to the simulator directly, without a sync; the wait below covers the whole life of the
    // window, from the opening clear and four buttons to the clear of the time-out.
    session.sim.say(HostSession::ADMIN, "$adminGUI");
    ASSERT_TRUE(session.sim.waitUntil(
        [](const auto& packets) { return drawingHistory(packets) == "CBBBBC"; }, 20s))
        << drawingHistory(session.sim.received());
    session.sync();
    EXPECT_EQ(admin().getCurrentScreen(), nullptr);
    EXPECT_TRUE(session.shown().empty());

    session.click(HostSession::ADMIN, 2);
    // Unchanged history: the click on the vanished menu drew and cleared nothing.
    EXPECT_EQ(drawingHistory(session.sim.received()), "CBBBBC");
  }
}

TEST_F(ScreenRoutingTest, CleanerOfARecordThatLeftTheTableStillClearsAtItsDeadline) {
  openWindow();
  // Read before the connection leaves, since admin() has no record to refer to afterwards.
  const std::int64_t deadline = admin().getLastAction() + admin().getDisplayTimeout();
  session.sim.leave(HostSession::ADMIN);
  session.sync();
  ASSERT_EQ(session.host->getConnection(HostSession::ADMIN), nullptr);

  // The cleaner still acts on the record although the table no longer has it.
  session.host->getScreenCleaner().clearDue(deadline);
  session.sync();
  EXPECT_EQ(session.clearsReceived(HostSession::ADMIN), 1);
}

}  // namespace
