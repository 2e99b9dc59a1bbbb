#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ServiceProcess.h"
#include "SimulatedHost.h"
#include "TempDir.h"
#include "TestHosts.h"

namespace {

using namespace std::chrono_literals;
using lfssim::SimulatedHost;

constexpr std::uint8_t MOD = 1;
constexpr std::uint8_t SENIOR = 2;
constexpr std::uint8_t LOCAL = 3;
constexpr std::uint8_t TRIAL = 4;

// A day in the service's local time, as the files write it: 0 today, -1 yesterday.
std::string localDay(int offset) {
  const std::time_t then = std::time(nullptr) + static_cast<std::time_t>(offset) * 24 * 3600;
  std::tm local{};
  localtime_r(&then, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

// Staff in tiers on two hosts, served by the real service: moderators kick everywhere,
// seniors carry the moderators and may restart too, a host's own admin acts on that host
// only, and a trial admin whose time ended yesterday acts nowhere.
class StaffTiersTest : public testing::Test {
 protected:
  StaffTiersTest() : eu1(options()), eu2(options()) {
    dir.write("adminRights.cfg", "prefix=$\n");
    dir.write("hosts.txt", testhosts::line(eu1.port()) + testhosts::line(eu2.port()));
    dir.write("commands.txt", "kick;/kick\nrestart;/restart\n");
    dir.write("groups.txt", "# staff in tiers\nmoderators;kick\nseniors;@moderators;restart\n");
    dir.write("admins.txt", "mod;@moderators\nsenior;@seniors\nlocal;kick@" + eu1Name() +
                                ";restart@" + eu1Name() + "\ntrial;@seniors~" + localDay(-1) +
                                "\n");
  }

  static SimulatedHost::Options options() {
    return testhosts::options({{MOD, "mod", "Mod", false},
                               {SENIOR, "senior", "Senior", false},
                               {LOCAL, "local", "Local", false},
                               {TRIAL, "trial", "Trial", false}});
  }

  std::string eu1Name() const { return "127.0.0.1:" + std::to_string(eu1.port()); }

  static void sync(SimulatedHost& sim) { ASSERT_TRUE(testhosts::keepAliveAnswered(sim)); }

  std::unique_ptr<ServiceProcess> start() {
    auto service = std::make_unique<ServiceProcess>(PITWARDEN_SERVICE_BINARY, dir.path());
    for (SimulatedHost* sim : {&eu1, &eu2}) {
      EXPECT_TRUE(sim->waitForTiny(lfssim::TINY_NCN)) << service->output();
      sync(*sim);
    }
    return service;
  }

  // What reaches `sim` as host commands when every user types `text` there.
  static std::vector<std::string> sentWhenAllSay(SimulatedHost& sim, const std::string& text) {
    sim.clearReceived();
    for (const std::uint8_t user : {MOD, SENIOR, LOCAL, TRIAL}) {
      sim.say(user, text + " " + std::to_string(user));
    }
    sync(sim);
    std::vector<std::string> sent;
    for (const auto& packet : sim.received(lfssim::ISP_MST)) {
      sent.push_back(packet.text(4, 64));
    }
    return sent;
  }

  TempDir dir;
  SimulatedHost eu1;
  SimulatedHost eu2;
};

TEST_F(StaffTiersTest, EachTierActsWhereItsRightsReachAndAnEndedTrialNowhere) {
  const auto service = start();
  using Sent = std::vector<std::string>;
  EXPECT_EQ(sentWhenAllSay(eu1, "$kick"), (Sent{"/kick 1", "/kick 2", "/kick 3"}));
  EXPECT_EQ(sentWhenAllSay(eu1, "$restart"), (Sent{"/restart 2", "/restart 3"}));
  EXPECT_EQ(sentWhenAllSay(eu2, "$kick"), (Sent{"/kick 1", "/kick 2"}));
  EXPECT_EQ(sentWhenAllSay(eu2, "$restart"), (Sent{"/restart 2"}));
  // The ended line stays in the file, and nothing warned of the files.
  EXPECT_NE(dir.read("admins.txt").find("trial;@seniors~"), std::string::npos);
  EXPECT_EQ(service->output().find("WARN"), std::string::npos) << service->output();
}

TEST_F(StaffTiersTest, AHandEditOfTheGroupsIsTakenAtOnceAndAudited) {
  const auto service = start();
  dir.write("groups.txt", "moderators;kick\nseniors;@moderators\n");
  // The audit line follows the reload line; wait for the later one so the output is whole.
  ASSERT_TRUE(service->waitForOutput(
      "groups.txt changed by hand: group seniors no longer carries restart", 10s))
      << service->output();
  EXPECT_NE(
      service->output().find("groups.txt reloaded: 2 groups (0 added, 0 removed, 1 changed)"),
      std::string::npos)
      << service->output();
  using Sent = std::vector<std::string>;
  EXPECT_EQ(sentWhenAllSay(eu2, "$restart"), Sent{});
  EXPECT_EQ(sentWhenAllSay(eu1, "$restart"), (Sent{"/restart 3"}));

  // A group removed takes its members' rights with it; they stay members as written.
  dir.write("groups.txt", "seniors;restart\n");
  ASSERT_TRUE(service->waitForOutput("groups.txt changed by hand: group moderators removed", 10s))
      << service->output();
  EXPECT_EQ(sentWhenAllSay(eu2, "$kick"), Sent{});
  EXPECT_EQ(sentWhenAllSay(eu2, "$restart"), (Sent{"/restart 2"}));
  EXPECT_NE(dir.read("admins.txt").find("mod;@moderators\n"), std::string::npos);
}

// "Why may she?": for each host, what the user may run there and through what, and what not.
TEST_F(StaffTiersTest, TheRightsOfAUserAreExplainedHostByHost) {
  ServiceProcess rights(PITWARDEN_SERVICE_BINARY, dir.path(), {}, {"--rights", "senior"});
  ASSERT_EQ(rights.waitForExit(20s), 0) << rights.output() << rights.errorOutput();
  const std::string eu2Name = "127.0.0.1:" + std::to_string(eu2.port());
  const std::string seniorHas =
      "  may run kick (/kick): through @seniors -> @moderators\n"
      "  may run restart (/restart): through @seniors\n";
  EXPECT_EQ(rights.output(), "Rights of senior:\non " + eu1Name() + ":\n" + seniorHas + "on " +
                                 eu2Name + ":\n" + seniorHas);

  ServiceProcess trial(PITWARDEN_SERVICE_BINARY, dir.path(), {}, {"--rights", "trial"});
  ASSERT_EQ(trial.waitForExit(20s), 0) << trial.errorOutput();
  EXPECT_NE(
      trial.output().find("  may not run restart (/restart): through @seniors (from @seniors~" +
                          localDay(-1) + "), until the end of " + localDay(-1) + " (ended)\n"),
      std::string::npos)
      << trial.output();
  ServiceProcess local(PITWARDEN_SERVICE_BINARY, dir.path(), {}, {"--rights", "local"});
  ASSERT_EQ(local.waitForExit(20s), 0) << local.errorOutput();
  EXPECT_NE(local.output().find("on " + eu2Name + ":\n  may not run kick (/kick): kick@" +
                                eu1Name() + ", on " + eu1Name() + " (not this host)\n"),
            std::string::npos)
      << local.output();
}

}  // namespace
