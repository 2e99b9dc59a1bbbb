/*
 * Sends chat lines to a simulated host and follows each command to its end: the text sent back to
 * the host, the lines in the program's log, and the host's own list of executed commands.
 * HostSession links the simulated host with the real service, and its say is used where a line
 * must be dealt with before the checks. A command counts as executed only if its user holds the
 * right, a translation exists and the result fits into a message. Otherwise nothing is sent and
 * nothing is listed.
 */
#include <gtest/gtest.h>

#include <thread>

#include "Eventually.h"
#include "HostSession.h"
#include "RightsStore.h"

namespace {

using lfssim::SimulatedHost;

class CommandExecutionTest : public testing::Test {
 protected:
  CommandExecutionTest() {
    // The first table maps commands to their translations, the second gives admins their rights.
    // Bob holds kick and pit; ban exists but is not his, so the tests can tell a missing right
    // from an unknown command.
    session.setStore({{"kick", "/kick"}, {"pit", "/pit"}, {"ban", "/ban"}},
                     {{"bob", {"kick", "pit"}}});
  }

  // Narrowed to one logger, so that the dispatcher's lines about the same packet do not get into
  // the comparisons.
  std::vector<std::string> hostLog() const {
    return session.log.messages("it.corvane.LFS.Pitwarden.Host", log4cplus::INFO_LOG_LEVEL);
  }

  HostSession session;
};

// One command on its way: the chat line, the text the host must receive, and the two parts under
// which it is logged.
struct Road {
  std::string typed;
  std::string sent;
  std::string command;
  std::string parameters;
};

// The command ends at the first blank, and the parameters start with that blank. Nothing is
// trimmed: "$kick  Bob" gives "  Bob", and putting this behind /kick keeps both blanks.
TEST_F(CommandExecutionTest, AuthorisedCommandReachesTheHostTranslatedWithItsParameters) {
  const Road roads[] = {
      {"$kick Bob", "/kick Bob", "kick", " Bob"},
      {"$kick  Bob", "/kick  Bob", "kick", "  Bob"},
      {"$pit", "/pit", "pit", ""},
      {"$kick Bob  was here ", "/kick Bob  was here ", "kick", " Bob  was here "},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.typed);
    // Received packets and log lines are cleared in each round, but the list of executed commands
    // is not. That is why the newest entry is read below and the total is compared after the loop.
    session.sim.clearReceived();
    session.log.clear();
    session.say(HostSession::USER, road.typed);

    EXPECT_EQ(session.messagesSent(), std::vector<std::string>{road.sent});
    // The user name keeps the host's letter case although the admin is stored in lower case.
    EXPECT_EQ(hostLog(), (std::vector<std::string>{
                             "Bob is trying to execute $" + road.command + road.parameters,
                             "Bob is authorized for $" + road.command}));
    const auto entry = session.loggedCommands().back();
    EXPECT_EQ(entry->getUsername(), "Bob");
    EXPECT_EQ(entry->getCommand(), road.command);
    // The effect is the translation alone, without the parameters.
    EXPECT_EQ(entry->getEffect(), "/" + road.command);
    EXPECT_EQ(entry->getParameters(), road.parameters);
  }
  EXPECT_EQ(session.loggedCommands().size(), std::size(roads));
}

TEST_F(CommandExecutionTest, RefusedCommandsSendNothingAndAreNotLogged) {
  // In "$ kick" the blank comes right after the prefix, so the command is empty and kick is only
  // its parameter. The last row shows that Alice's standing on the host gives her no right to a
  // command.
  const struct {
    std::uint8_t from;
    std::string typed;
    std::string refusedLine;
  } refusals[] = {
      {HostSession::USER, "$ban Bob", "Bob is NOT authorized for $ban"},    // not held
      {HostSession::USER, "$KICK Bob", "Bob is NOT authorized for $KICK"},  // other case
      {HostSession::USER, "$", "Bob is NOT authorized for $"},              // empty command
      {HostSession::USER, "$ kick", "Bob is NOT authorized for $"},         // empty, parameters
      {HostSession::USER, "$nosuch", "Bob is NOT authorized for $nosuch"},
      {HostSession::ADMIN, "$kick Bob", "Alice is NOT authorized for $kick"},  // not an admin
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.typed);
    session.log.clear();
    session.say(refusal.from, refusal.typed);
    const auto lines = hostLog();
    // The first line tells of the attempt, the second of the refusal. The count is asserted
    // because the second line is read by index.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], refusal.refusedLine);
  }
  // Sent packets are never cleared in the loop, so these checks cover all the refusals at once.
  EXPECT_TRUE(session.messagesSent().empty());
  EXPECT_TRUE(session.sim.received(lfssim::ISP_MTC).empty());
  EXPECT_TRUE(session.loggedCommands().empty());
}

// Layouts show the host of a command's records from the logging context; the lines keep
// their text, and records about no command name no host.
TEST_F(CommandExecutionTest, ACommandsRecordsNameItsHostInTheLoggingContext) {
  // One command that is authorised and one that is refused, since both outcomes must carry the
  // host.
  for (const std::string typed : {"$kick Bob", "$ban Bob"}) {
    SCOPED_TRACE(typed);
    session.log.clear();
    session.say(HostSession::USER, typed);
    std::size_t commandRecords = 0;
    for (const auto& event : session.log.events()) {
      if (event.logger == "it.corvane.LFS.Pitwarden.Host") {
        ++commandRecords;
        EXPECT_EQ(event.host, session.host->toString()) << event.message;
      } else {
        EXPECT_EQ(event.host, "") << event.logger << ": " << event.message;
      }
    }
    // The attempt and the verdict, one record each.
    EXPECT_EQ(commandRecords, 2u);
    EXPECT_GT(session.log.events().size(), commandRecords) << "the dispatcher's own lines";
  }
}

TEST_F(CommandExecutionTest, CommandHeldButWithoutTranslationIsRefused) {
  // What a command removed from another host's window between the rights check and the
  // look-up of its translation looks like: the right is still held, the command is gone.
  session.setStore({{"kick", "/kick"}}, {{"bob", {"ghost"}}});
  session.say(HostSession::USER, "$ghost Bob");

  EXPECT_TRUE(session.messagesSent().empty());
  EXPECT_TRUE(session.loggedCommands().empty());
  // The refusal reads the same as for a right that is not held.
  EXPECT_EQ(hostLog(), (std::vector<std::string>{"Bob is trying to execute $ghost Bob",
                                                 "Bob is NOT authorized for $ghost"}));
}

// A command the host cannot take whole is not sent, and so is not in the command log (the Last
// Used Commands panel would show it as run); its one error line names the host once.
TEST_F(CommandExecutionTest, ACommandTooLongToSendIsNotInTheCommandLog) {
  // "/kick " is 6 bytes, and with 60 more the text comes to 66, above the 63 that fit.
  session.say(HostSession::USER, "$kick " + std::string(60, 'x'));
  // A command that fits follows, to show that the refusal does not stop later ones and that the
  // list holds this one alone.
  session.say(HostSession::USER, "$kick Bob");
  EXPECT_EQ(session.messagesSent(), std::vector<std::string>{"/kick Bob"});
  const auto logged = session.loggedCommands();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]->getParameters(), " Bob");

  std::size_t refusals = 0;
  for (const auto& event : session.log.events()) {
    if (event.message.find("Command not sent") != std::string::npos) {
      ++refusals;
      EXPECT_EQ(event.message, session.host->toString() +
                                   " Command not sent: it is 66 bytes long and the host takes at "
                                   "most 63.");
      EXPECT_EQ(event.host, "") << "the line names its host itself";
    }
  }
  EXPECT_EQ(refusals, 1u);
}

TEST_F(CommandExecutionTest, LogKeepsTheLatestHundredCommands) {
  // All 101 lines are sent without waiting in between; the single sync after the loop waits for
  // them together.
  for (int i = 1; i <= 101; ++i) {
    session.sim.say(HostSession::USER, "$kick " + std::to_string(i));
  }
  session.sync();

  const auto entries = session.loggedCommands();
  ASSERT_EQ(entries.size(), 100u);
  // The list is full at 100, so command 101 pushes out the oldest and the entries run from 2 to
  // 101.
  EXPECT_EQ(entries.front()->getParameters(), " 2");
  EXPECT_EQ(entries.back()->getParameters(), " 101");
  // A copy: later commands do not show in it.
  session.say(HostSession::USER, "$pit");
  EXPECT_EQ(entries.back()->getParameters(), " 101");
  EXPECT_EQ(session.loggedCommands().back()->getCommand(), "pit");
}

TEST_F(CommandExecutionTest, LogsOfTwoHostsStayApart) {
  SimulatedHost::Options options;
  options.password = "pw2";
  options.connections = {{7, "bob", "Bob", false}};
  SimulatedHost otherSim(options);
  Host* other = &session.service.add({"127.0.0.1", otherSim.port(), "pw2"});
  // The state of the second host is read on that host's own executor, not from the test's thread.
  const auto onOther = [&](auto work) { return callOn(other->getExecutor(), work); };
  // The host must know connection 7 before a command can come from it, and that happens some time
  // after add returns.
  ASSERT_TRUE(
      eventually([&] { return onOther([&] { return other->getConnection(7) != nullptr; }); },
                 std::chrono::seconds(10)));

  session.say(HostSession::USER, "$kick one");
  otherSim.say(7, "$pit two");
  // The session's sync is for its own host, so here the test waits for the translated command to
  // arrive at the second simulator.
  ASSERT_TRUE(otherSim.waitForCount(lfssim::ISP_MST, 1));

  ASSERT_EQ(session.loggedCommands().size(), 1u);
  EXPECT_EQ(session.loggedCommands()[0]->getParameters(), " one");
  const auto otherLog = onOther([&] { return other->getLoggedCommands(); });
  ASSERT_EQ(otherLog.size(), 1u);
  EXPECT_EQ(otherLog[0]->getParameters(), " two");
  // The text of this packet starts after a header of 4 bytes and takes up 64.
  EXPECT_EQ(otherSim.received(lfssim::ISP_MST)[0].text(4, 64), "/pit two");
}

}  // namespace
