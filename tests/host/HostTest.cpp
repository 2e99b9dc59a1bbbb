#include <gtest/gtest.h>

#include "Connection.h"
#include "Eventually.h"
#include "Host.h"
#include "LogCapture.h"
#include "LoopThread.h"
#include "RightsStore.h"
#include "RunningService.h"
#include "SimulatedHost.h"
#include "TempDir.h"
#include "TestHosts.h"

namespace {

using namespace std::chrono_literals;
using lfssim::SimulatedHost;

// A port that nothing listens on (for now).
std::uint16_t freePort() {
  SimulatedHost probe(testhosts::options());
  return probe.port();
}

// The service with no host of its own: each test adds the hosts it needs, and runs their
// supervision tests itself.
class HostTest : public testing::Test {
 protected:
  HostTest()
      : service({.hosts = "", .commands = "", .admins = "", .config = "prefix=!\n"}, quiet()) {}

  static ServiceSettings quiet() {
    ServiceSettings settings;
    settings.supervisionInterval = std::chrono::hours(1);
    return settings;
  }

  // A host whose first attempt to open its session has ended.
  Host& open(int port, const std::string& password = "pw") {
    Host& host = service.add({"127.0.0.1", port, password});
    EXPECT_TRUE(settled(host));
    return host;
  }

  template <class Work>
  auto on(Host& host, Work work) -> decltype(work()) {
    return callOn(host.getExecutor(), std::move(work));
  }

  // True once no attempt to open the host's session is under way.
  bool settled(Host& host) {
    return eventually([&] { return !on(host, [&] { return host.isConnecting(); }); });
  }

  // One supervision test of the host, and the attempt it may start.
  void test(Host& host) {
    on(host, [&] { host.testConnection(); });
    EXPECT_TRUE(settled(host));
  }

  bool initialized(Host& host) {
    return on(host, [&] { return host.isInitialized(); });
  }

  std::map<int, std::string> table(Host& host) {
    return on(host, [&] {
      std::map<int, std::string> out;
      for (const auto& c : host.getConnections()) {
        out[c->getConnId()] =
            c->getUsername() + "/" + c->getPlayerName() + (c->isAdmin() ? "/admin" : "");
      }
      return out;
    });
  }

  std::size_t tableSize(Host& host) {
    return on(host, [&] { return host.getConnections().size(); });
  }

  LogCapture log;
  RunningService service;
};

TEST_F(HostTest, OpensTheSessionAndFillsTheConnectionTableFromTheHost) {
  SimulatedHost lfs(testhosts::options({{1, "Alice", "^1Alice", true}, {2, "bob", "Bob", false}}));
  Host& host = open(lfs.port());

  EXPECT_TRUE(initialized(host));
  EXPECT_TRUE(log.contains(host.toString() + " connection initialized."));
  EXPECT_EQ(host.toString(), "[127.0.0.1:" + std::to_string(lfs.port()) + "]");
  ASSERT_TRUE(eventually([&] { return tableSize(host) == 2; }));
  EXPECT_EQ(table(host), (std::map<int, std::string>{{1, "Alice/^1Alice/admin"}, {2, "bob/Bob"}}));
  EXPECT_EQ(on(host, [&] { return host.getConnection(1)->toString(); }), "{1 Alice}");

  // The session asks for every connection and every player, as info requests.
  const auto tinies = lfs.received(lfssim::ISP_TINY);
  ASSERT_GE(tinies.size(), 2u);
  EXPECT_EQ(tinies[0].at(3), 13);
  EXPECT_EQ(tinies[1].at(3), 14);
  EXPECT_NE(tinies[0].at(2), 0);
  EXPECT_EQ(lfs.received(lfssim::ISP_ISI).front().at(9), '!');

  // A joining id already in the table replaces its record; a leave removes it; a leave
  // for an unknown id changes nothing.
  lfs.join({2, "carol", "Carol", false});
  ASSERT_TRUE(eventually(
      [&] { return on(host, [&] { return host.getConnection(2)->getUsername(); }) == "carol"; }));
  lfs.leave(1);
  lfs.leave(77);
  ASSERT_TRUE(eventually([&] { return log.count("Connection left") == 2; }));
  EXPECT_EQ(table(host), (std::map<int, std::string>{{2, "carol/Carol"}}));
  EXPECT_TRUE(log.contains("Received packet:NEW_CONNECTION"));
  EXPECT_TRUE(log.contains("New Connection"));
}

TEST_F(HostTest, AHostThatIsDownAtStartUpIsConnectedByALaterTest) {
  const std::uint16_t port = freePort();
  Host& host = open(port);
  EXPECT_FALSE(initialized(host));
  EXPECT_TRUE(log.contains(host.toString() + " Can't connect to LFS server!"));

  test(host);  // still down: one more attempt, no keep-alive test
  EXPECT_EQ(log.count(host.toString() + " Can't connect to LFS server!"), 2u);
  EXPECT_FALSE(log.contains(host.toString() + " Checking connection..."));

  SimulatedHost lfs(testhosts::options({{5, "alice", "Alice", false}}, port));
  test(host);
  EXPECT_TRUE(initialized(host));
  EXPECT_TRUE(
      eventually([&] { return on(host, [&] { return host.getConnection(5) != nullptr; }); }));

  test(host);  // healthy: a keep-alive, nothing else
  EXPECT_TRUE(log.contains(host.toString() + " Checking connection..."));
  EXPECT_TRUE(lfs.waitUntil([](const auto& packets) {
    return !packets.empty() && packets.back().bytes == std::vector<std::uint8_t>{1, 3, 0, 0};
  }));
  EXPECT_EQ(lfs.sessionsAccepted(), 1);
}

// No supervision pass comes (they are an hour apart): the lost session is tested at once, as a
// pass would, and opened again within seconds.
TEST_F(HostTest, AHostThatRestartedIsBackInSessionWithinSecondsAndTheTableRefilled) {
  std::uint16_t port = 0;
  auto lfs = std::make_unique<SimulatedHost>(
      testhosts::options({{1, "alice", "Alice", true}, {2, "bob", "Bob", false}}));
  port = lfs->port();
  Host& host = open(port);
  ASSERT_TRUE(eventually([&] { return tableSize(host) == 2; }));

  lfs.reset();
  ASSERT_TRUE(log.waitFor("[127.0.0.1:" + std::to_string(port) + "] InSim session ended: "));
  lfs = std::make_unique<SimulatedHost>(
      testhosts::options({{1, "alice", "Alice", true}, {3, "carol", "Carol", false}}, port));
  ASSERT_TRUE(lfs->waitForTiny(lfssim::TINY_NCN, 10s)) << "not back in session within seconds";
  EXPECT_TRUE(log.contains(host.toString() + " Test connection failed, re-inizializing Insim now"));
  EXPECT_EQ(
      log.messages("it.corvane.LFS.Pitwarden.InSim.SimpleClient", log4cplus::WARN_LOG_LEVEL).size(),
      1u)
      << "a lost session is a warning";
  EXPECT_TRUE(initialized(host));
  EXPECT_EQ(lfs->sessionsAccepted(), 1);
  // Records of connections that left while the session was down stay.
  ASSERT_TRUE(eventually([&] { return tableSize(host) == 3; }));
  EXPECT_EQ(table(host), (std::map<int, std::string>{
                             {1, "alice/Alice/admin"}, {2, "bob/Bob"}, {3, "carol/Carol"}}));
}

// LFS sends a keep-alive every 30 s and drops a client silent for 70 s; the service holds its
// hosts to the same rule (here 600 ms). A host that hangs, sending and reading nothing while its
// connection stays, is seen down; the one that keeps sending keeps its session. Attempts follow,
// and the hung host's session opens again once it goes on.
TEST(HostSilenceTest, AHostThatSendsNothingForTheSilenceTimeIsDownAndReopenedWhenItGoesOn) {
  LogCapture log;
  ServiceSettings settings;
  settings.supervisionInterval = std::chrono::hours(1);
  settings.timeouts.silence = 600ms;
  settings.timeouts.firstRetry = 100ms;
  RunningService service({.hosts = "", .commands = "", .admins = "", .config = ""}, settings);
  auto livelyOptions = testhosts::options();
  livelyOptions.keepAliveInterval = 100ms;
  SimulatedHost lively(livelyOptions);
  SimulatedHost hung(testhosts::options());
  Host& livelyHost = service.add({"127.0.0.1", lively.port(), testhosts::PASSWORD});
  Host& hungHost = service.add({"127.0.0.1", hung.port(), testhosts::PASSWORD});
  ASSERT_TRUE(lively.waitForTiny(lfssim::TINY_NCN));
  ASSERT_TRUE(hung.waitForTiny(lfssim::TINY_NCN));

  hung.setReading(false);
  const auto ended =
      "[127.0.0.1:" + std::to_string(hung.port()) +
      "] InSim session ended: Nothing received from 127.0.0.1:" + std::to_string(hung.port()) +
      " for 600 ms";
  ASSERT_TRUE(log.waitFor(ended)) << "the hung host is not seen down";
  EXPECT_TRUE(
      log.waitFor(hungHost.toString() + " Test connection failed, re-inizializing Insim now"));
  // Its new attempt waits for the host to answer the InSim init.
  hung.setReading(true);
  ASSERT_TRUE(eventually([&] { return hung.sessionsAccepted() == 2 && hung.sessionOpen(); }));
  ASSERT_TRUE(
      eventually([&] { return service.on([&] { return hungHost.getSessionState().open; }); }));

  EXPECT_EQ(lively.sessionsAccepted(), 1) << "a host that sends its keep-alives stays in session";
  EXPECT_TRUE(service.on([&] { return livelyHost.getSessionState().open; }));
  EXPECT_EQ(log.count("[127.0.0.1:" + std::to_string(lively.port()) + "] InSim session ended"), 0u);
}

TEST_F(HostTest, AWrongPasswordOrAPortOutOfRangeIsAFailedConnectionNotAnEnd) {
  SimulatedHost lfs(testhosts::options());
  Host& wrong = open(lfs.port(), "not the pw");
  EXPECT_FALSE(initialized(wrong));
  EXPECT_TRUE(log.contains(wrong.toString() +
                           " Can't connect to LFS server!\nInSim handshake failed: Connection "
                           "closed by 127.0.0.1:" +
                           std::to_string(lfs.port()) + " (wrong admin password?)"));
  // One too long for the InSim init never leaves.
  Host& tooLong = open(lfs.port(), "not the password");
  EXPECT_FALSE(initialized(tooLong));
  EXPECT_TRUE(log.contains(tooLong.toString() +
                           " Can't connect to LFS server!\nCannot open the InSim session: The "
                           "admin password is 16 bytes long; at most 15 fit"));

  for (int port : {0, -5, 70000}) {
    Host& bad = open(port);
    EXPECT_FALSE(initialized(bad));
    EXPECT_TRUE(log.contains(bad.toString() + " Can't connect to LFS server!")) << port;
  }
  for (const auto& message : log.messages("it.corvane.LFS.Pitwarden.Host")) {
    EXPECT_EQ(message.find("not the p"), std::string::npos) << "password logged";
  }
}

TEST_F(HostTest, MessagesGoWholeOrNotAtAll) {
  SimulatedHost lfs(testhosts::options());
  Host& host = open(lfs.port());
  ASSERT_TRUE(lfs.waitForCount(lfssim::ISP_TINY, 2));
  lfs.clearReceived();

  const std::string command63 = "/msg " + std::string(58, 'x');
  const std::string message95(95, 'm');
  on(host, [&] {
    host.sendMessage("/kick Bob");
    host.sendMessage(command63);
    host.sendMessage(message95);
    host.sendMessage("/msg " + std::string(59, 'x'));  // a cut command could run something else
    host.sendMessage(std::string(96, 'm'));
  });
  ASSERT_TRUE(lfs.waitForCount(lfssim::ISP_MSX, 1));

  std::vector<std::string> sent;
  for (const auto& p : lfs.received()) {
    sent.push_back(p.describe());
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"IS_MST \"/kick Bob\"", "IS_MST \"" + command63 + "\"",
                                            "IS_MSX \"" + message95 + "\""}));
  EXPECT_EQ(log.count(host.toString() + " Command not sent: it is 64 bytes long"), 1u);
  EXPECT_EQ(log.count(host.toString() + " Message not sent: it is 96 bytes long"), 1u);
}

TEST_F(HostTest, WarnsEveryConnectionOfAUserInAnyLetterCase) {
  SimulatedHost lfs(testhosts::options(
      {{1, "Alice", "A1", false}, {2, "bob", "B", false}, {3, "ALICE", "A2", false}}));
  Host& host = open(lfs.port());
  ASSERT_TRUE(eventually([&] { return tableSize(host) == 3; }));
  lfs.clearReceived();

  on(host, [&] { host.warnUsername("alice", "Careful"); });
  ASSERT_TRUE(lfs.waitForCount(lfssim::ISP_MTC, 2));
  std::vector<std::string> sent;
  for (const auto& p : lfs.received(lfssim::ISP_MTC)) {
    sent.push_back(p.describe());
  }
  EXPECT_EQ(sent,
            (std::vector<std::string>{"IS_MTC UCID=1 \"Careful\"", "IS_MTC UCID=3 \"Careful\""}));
}

TEST_F(HostTest, AFailedSendIsLoggedAndDropped) {
  auto lfs = std::make_unique<SimulatedHost>(testhosts::options());
  Host& host = open(lfs->port());
  lfs.reset();
  ASSERT_TRUE(eventually([&] { return !on(host, [&] { return host.isSessionOpen(); }); }));

  on(host, [&] {
    host.sendMessage("/kick Bob");
    host.sendMessageToConnection(3, "hello");
  });
  EXPECT_TRUE(log.contains(host.toString() + " Failed to Send Message!"));
  EXPECT_TRUE(log.contains(host.toString() + " Failed to create Send Message to Connection!"));
}

// A host that goes while its host has not yet answered the InSim init: nothing of the attempt
// runs as the host goes (its work runs on its strand only, asserted in debug builds), and no
// failure is told that did not happen.
TEST(HostLifetimeTest, AHostGoneDuringItsHandshakeReportsNoFailure) {
  LogCapture log;
  SimulatedHost lfs(testhosts::options());
  lfs.setSilent(true);
  TempDir dir;
  RightsStore store(dir.path());
  ConnectionBudget budget(ConnectionBudget::UNLIMITED);
  LoopThread loop;
  auto host =
      std::make_unique<Host>(loop.strand(), store, budget, "127.0.0.1", lfs.port(), "pw", '!');
  ASSERT_TRUE(lfs.waitForCount(lfssim::ISP_ISI, 1));
  loop.stop();
  const std::string name = host->toString();
  host.reset();
  EXPECT_FALSE(log.contains(name + " Can't connect to LFS server!"));
  EXPECT_TRUE(lfs.waitForSession(false));
}

}  // namespace
