#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "ServiceProcess.h"
#include "SimulatedHost.h"
#include "TempDir.h"
#include "TestHosts.h"
#include "TextOf.h"

// The real service with its default logging and its standard output in a pipe the test
// reads, or does not read, or closes: what a stalled journal, a `| less` left waiting or a
// `| tee` that died does to it.

namespace {

using namespace std::chrono_literals;
using lfssim::SimulatedHost;

constexpr std::uint8_t USER = 1;
// Small, so that a few thousand records overflow it (with the pipe's own 64 KB).
const std::string QUEUE_BYTES = "32768";
constexpr int FLOOD = 3000;

SimulatedHost::Options lfsHost(const std::string& user) {
  return testhosts::options({{USER, user, user, false}});
}

// alice's host floods the service with commands; bob's host is the other host.
class LogOutputTest : public testing::Test {
 protected:
  LogOutputTest() : alice(lfsHost("alice")), bob(lfsHost("bob")) {
    dir.write("adminRights.cfg", "prefix=$\n");
    dir.write("hosts.txt", testhosts::line(alice.port()) + testhosts::line(bob.port()));
    dir.write("commands.txt", "kick;/kick\n");
    dir.write("admins.txt", "alice;kick\nbob;kick\n");
    service = std::make_unique<ServiceProcess>(
        PITWARDEN_SERVICE_BINARY, dir.path(),
        std::map<std::string, std::string>{{"PITWARDEN_LOG_QUEUE_BYTES", QUEUE_BYTES}},
        std::vector<std::string>{}, std::nullopt, ServiceProcess::Output::PIPE);
    for (auto* lfs : {&alice, &bob}) {
      EXPECT_TRUE(lfs->waitForTiny(lfssim::TINY_NCN, 20s)) << service->errorOutput();
      lfs->keepAlive();  // answered once the connections are known
      EXPECT_TRUE(lfs->waitForTiny(0, 20s)) << service->errorOutput();
    }
    // The start's own records are out before the flood: the counts below are of commands'.
    EXPECT_TRUE(service->readPipeUntil("Status: 2 of 2 hosts in session", 20s));
    EXPECT_TRUE(service->readPipeUntil("Files watched: ", 20s));
  }

  // alice's commands, each of them relayed to her host.
  void flood() {
    const auto before = alice.received(lfssim::ISP_MST).size();
    for (int i = 0; i < FLOOD; ++i) {
      alice.say(USER, "$kick " + std::to_string(i));
    }
    EXPECT_TRUE(alice.waitForCount(lfssim::ISP_MST, before + FLOOD, 60s))
        << alice.received(lfssim::ISP_MST).size() - before << " of " << FLOOD << " relayed";
  }

  // One of bob's commands, relayed to his host.
  void bobSays(const std::string& text) {
    const auto before = bob.received(lfssim::ISP_MST).size();
    bob.say(USER, text);
    EXPECT_TRUE(bob.waitForCount(lfssim::ISP_MST, before + 1, 20s))
        << "bob's host got nothing back: the service is held up";
  }

  TempDir dir;
  SimulatedHost alice;
  SimulatedHost bob;
  std::unique_ptr<ServiceProcess> service;
};

// Nobody reads the service's output: it fills, and so does the service's own queue. Both
// hosts' commands are relayed all the same. Once the output is read, the records queued come
// out in order, and warnings say how many were dropped where they are missing.
TEST_F(LogOutputTest, AnOutputNobodyReadsHoldsNoHostUp) {
  flood();
  bobSays("$kick while");
  EXPECT_FALSE(service->hasEnded());

  // The output is read again. A command of bob's whose records both come out is the last
  // thing to wait for: what was made before it is out before it (a command made while the
  // service still caught up may be dropped too: it is tried again).
  const std::regex command(" - (alice|bob) is (trying to execute \\$kick (\\w+)|authorized for)");
  int bobsCommands = 1;
  bool caughtUp = false;
  for (int attempt = 0; attempt < 20 && !caughtUp; ++attempt) {
    const std::string last = "after" + std::to_string(attempt);
    bobSays("$kick " + last);
    ++bobsCommands;
    caughtUp = service->readPipeUntil("bob is trying to execute $kick " + last + "\n",
                                      "bob is authorized for $kick\n", 5s);
  }
  ASSERT_TRUE(caughtUp) << service->output();

  // One record dropped alone is told in the singular.
  const std::regex warning(
      " WARN  it\\.corvane\\.LFS\\.Pitwarden\\.LogWriter - (\\d+) log "
      "records? (?:were|was) dropped: the output did not take (?:them|it)$");
  long long warned = 0;
  int present = 0;
  int lastAlice = -1;
  for (const auto& line : linesOf(service->output())) {
    std::smatch match;
    if (std::regex_search(line, match, warning)) {
      warned += std::stoll(match[1]);
    } else if (std::regex_search(line, match, command)) {
      ++present;
      if (match[1] == "alice" && match[3].matched) {
        const int number = std::stoi(match[3]);
        EXPECT_GT(number, lastAlice) << "out of order: " << line;
        lastAlice = number;
      }
    }
  }
  const int made = 2 * (FLOOD + bobsCommands);  // two records a command
  EXPECT_LT(present, made) << "the output held everything: nothing was dropped";
  EXPECT_EQ(warned, made - present) << "the warnings count what is missing";
}

// The reader has gone away: every write fails. The service runs on, relays, and stops
// cleanly.
TEST_F(LogOutputTest, AClosedOutputLeavesTheServiceRunning) {
  service->closePipe();
  for (int i = 0; i < 20; ++i) {
    bobSays("$kick " + std::to_string(i));
  }
  flood();
  EXPECT_FALSE(service->hasEnded()) << service->errorOutput();
  service->signal(SIGTERM);
  EXPECT_EQ(service->waitForExit(20s), 0) << service->errorOutput();
}

// A stop while nobody reads the output: the records queued cannot all be written, and the
// service ends all the same, after a few seconds at most.
TEST_F(LogOutputTest, AStopWithAnOutputNobodyReadsEnds) {
  flood();
  service->signal(SIGTERM);
  EXPECT_EQ(service->waitForExit(30s), 0) << service->errorOutput();
  EXPECT_TRUE(alice.waitForSession(false, 10s)) << "the host was told the session ends";
}

}  // namespace
