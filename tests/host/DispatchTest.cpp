/*
 * Checks where packets from the host go once they arrive: the window command to the main menu,
 * other prefixed chat to command execution, plain chat to the log alone, and clicks to the screen
 * of their connection. The tests compare what the simulated host receives and which lines the
 * listener logs. Several of them rely on sync, whose keep-alive has an answer of its own, so one
 * received packet there means that nothing else was sent.
 */
#include <gtest/gtest.h>

#include "Connection.h"
#include "HostSession.h"

namespace {

const char* const LISTENER = "it.corvane.LFS.Pitwarden.HostListener";
// Logged when handling a packet fails. Tests look for it to tell a failure from a packet that was
// turned down on purpose.
const char* const CATCH_ALL = "Something went wrong while processing a packet inside Lapwatch.";

// Buttons are compared whole and in order. The fifth number is the click id: 2 and 13 are the ones
// the tests below click.
const std::vector<Button> MAIN_MENU = {
    {"Command List", 35, 35, 40, 10, 2, 41, 0},
    {"Admin Rights", 35, 45, 40, 10, 3, 41, 0},
    {"Last Commands", 35, 55, 40, 10, 13, 41, 0},
    {"^2Close", 35, 65, 40, 10, 1, 41, 0},
};

class DispatchTest : public testing::Test {
 protected:
  DispatchTest() { session.setStore({{"kick", "/kick"}}, {{"bob", {"kick"}}}); }

  std::string hostText() const { return session.host->toString(); }
  // Without the lines of the keep-alives that the session sends to keep in step.
  std::vector<std::string> listenerLines() const {
    auto lines = session.log.messages(LISTENER);
    // Drops only lines that are exactly this text, so every other received packet still shows in
    // the comparisons.
    std::erase(lines, "Received packet:TINY");
    return lines;
  }

  HostSession session;
};

TEST_F(DispatchTest, WindowCommandInAnyLetterCaseOpensTheMainMenuForAHostAdministrator) {
  // Bob's rights play no part here: Alice has no entry in the store and gets the window as a host
  // administrator.
  for (const std::string typed : {"$adminGUI", "$ADMINGUI", "$admingui"}) {
    SCOPED_TRACE(typed);
    session.sim.clearReceived();
    session.log.clear();
    session.say(HostSession::ADMIN, typed);

    // The screen is cleared once for each opening, however often the window was opened before.
    EXPECT_EQ(session.clearsReceived(), 1);
    EXPECT_EQ(session.buttonsReceived(), MAIN_MENU);
    // There is no line about a special message, as the window command does not go on to command
    // execution.
    EXPECT_EQ(listenerLines(),
              (std::vector<std::string>{
                  "Received packet:MESSAGE_OUT", hostText() + " Admin GUI invoked by ConnId: 1",
                  hostText() + " received this msg (" + typed + ") by ConnId: 1"}));
  }
}

TEST_F(DispatchTest, WindowCommandFromAnyOtherUserShowsNothing) {
  session.say(HostSession::USER, "$adminGUI");

  EXPECT_EQ(session.sim.received().size(), 1u);  // the keep-alive answer of the sync alone
  const auto user = session.connection(HostSession::USER);
  // The screen is read through onHost because it belongs to the host's side, which works apart
  // from the test's thread.
  EXPECT_EQ(session.onHost([&] { return user->getCurrentScreen(); }), nullptr);
  EXPECT_TRUE(session.log.contains(hostText() + " Admin GUI invoked by ConnId: 2"));
  // The window is refused by a check, not by an error on the way.
  EXPECT_FALSE(session.log.contains(CATCH_ALL));
}

// The whole message has to equal the window command. One blank more makes it an ordinary command,
// adminGUI with a blank as its parameter, and that needs a right which Alice does not hold.
TEST_F(DispatchTest, WindowCommandFollowedByABlankIsRunAsACommand) {
  session.say(HostSession::ADMIN, "$adminGUI ");

  EXPECT_TRUE(session.buttonsReceived().empty());
  EXPECT_EQ(listenerLines(), (std::vector<std::string>{
                                 "Received packet:MESSAGE_OUT",
                                 hostText() + " received special message by ConnId: 1",
                                 hostText() + " received this msg ($adminGUI ) by ConnId: 1"}));
  EXPECT_TRUE(session.log.contains("Alice is trying to execute $adminGUI "));
  EXPECT_TRUE(session.log.contains("Alice is NOT authorized for $adminGUI"));
}

// Bob does hold kick, so it is the missing prefix alone that keeps this from running.
TEST_F(DispatchTest, ChatWithoutThePrefixIsOnlyLogged) {
  session.say(HostSession::USER, "kick Bob");

  EXPECT_EQ(listenerLines(),
            (std::vector<std::string>{"Received packet:MESSAGE_OUT",
                                      hostText() + " received this msg (kick Bob) by ConnId: 2"}));
  EXPECT_TRUE(session.messagesSent().empty());
  EXPECT_TRUE(session.loggedCommands().empty());
}

TEST_F(DispatchTest, PacketsFromAConnectionNotInTheTableGiveTheErrorLineAndNothingElse) {
  constexpr std::uint8_t stranger = 42;
  // Opened first so that there is a window which the stranger's packets could disturb.
  session.say(HostSession::ADMIN, "$adminGUI");
  session.sim.clearReceived();
  session.log.clear();

  session.sim.click(stranger, 2);
  session.sim.type(stranger, 11, "carol");
  session.sim.say(stranger, "$kick Bob");
  session.sim.say(stranger, "$adminGUI");
  session.sync();

  // One line for each of the four packets above: the click, the typed text, the command and the
  // window command.
  EXPECT_EQ(session.log.count(CATCH_ALL), 4u);
  EXPECT_FALSE(session.log.contains("Bob is trying"));
  EXPECT_EQ(session.sim.received().size(), 1u);  // the keep-alive answer of the sync alone
  // The window of a known connection is untouched, and the next packet is handled.
  EXPECT_EQ(session.shown().size(), MAIN_MENU.size());
  // Id 13 is Last Commands in the main menu, so this works only if Alice's screen is still the one
  // opened at the start.
  session.click(HostSession::ADMIN, 13);
  EXPECT_EQ(session.clickIdOf("Last Used Commands"), 40);
}

TEST_F(DispatchTest, NewConnectionWithAKnownIdReplacesTheRecordAndItsScreen) {
  session.say(HostSession::ADMIN, "$adminGUI");
  const auto before = session.connection(HostSession::ADMIN);
  // Joins under an id that is still in use, without a leave before it.
  session.sim.join({HostSession::ADMIN, "Carol", "Carol", true});
  session.sync();
  session.sim.clearReceived();

  const auto after = session.connection(HostSession::ADMIN);
  ASSERT_NE(after, before);
  EXPECT_EQ(after->getUsername(), "Carol");
  // Id 2 is Command List in the menu that was open. The new record starts without a screen, so the
  // click must have no effect.
  session.click(HostSession::ADMIN, 2);
  EXPECT_EQ(session.sim.received().size(), 1u);  // the click reached no screen

  session.sim.leave(HostSession::ADMIN);
  session.sync();
  // After the leave, the id finds no connection at all, neither the new record nor the one it
  // replaced.
  EXPECT_EQ(session.connection(HostSession::ADMIN), nullptr);
  EXPECT_TRUE(session.log.contains("Connection left"));
}

}  // namespace
