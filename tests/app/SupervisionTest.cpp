#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <thread>
#include <utility>

#include "Eventually.h"
#include "Host.h"
#include "LogCapture.h"
#include "OpenFilesLimit.h"
#include "RunningService.h"
#include "SimulatedHost.h"
#include "TestHosts.h"

namespace {

using namespace std::chrono_literals;
using lfssim::SimulatedHost;

SimulatedHost::Options lfsHost(std::uint16_t port = 0) {
  return testhosts::options({{1, "alice", "Alice", true}}, port);
}

// The service with no host of its own: each test adds the hosts it needs.
RunningService::Files noHosts() {
  return {.hosts = "", .commands = "", .admins = "", .config = ""};
}

ServiceSettings supervisedEvery(std::chrono::milliseconds interval, SessionTimeouts timeouts = {}) {
  ServiceSettings settings;
  settings.supervisionInterval = interval;
  settings.timeouts = timeouts;
  return settings;
}

Host& add(RunningService& service, const SimulatedHost& lfs) {
  return service.add({"127.0.0.1", lfs.port(), "pw"});
}

// A host that takes the connection but never answers the InSim init holds its own attempt
// for the handshake time-out (10 s) and nobody else's.
TEST(SupervisionTest, SilentHostsDelayNoOtherHostAtStartUpOrAtASupervisionPass) {
  std::vector<std::unique_ptr<SimulatedHost>> silent;
  for (int i = 0; i < 3; ++i) {
    silent.push_back(std::make_unique<SimulatedHost>(lfsHost()));
    silent.back()->setSilent(true);
  }
  auto healthy = std::make_unique<SimulatedHost>(lfsHost());
  const std::uint16_t healthyPort = healthy->port();

  RunningService service(noHosts(), supervisedEvery(300ms));
  for (const auto& lfs : silent) {
    add(service, *lfs);
  }
  Host& host = add(service, *healthy);
  EXPECT_TRUE(healthy->waitForTiny(lfssim::TINY_NCN, 5s))
      << "the healthy host waited for the silent ones";
  for (const auto& lfs : silent) {
    // Each silent host was contacted too (the simulator may not have accepted it yet).
    EXPECT_TRUE(lfs->waitForSession(true, 5s));
    EXPECT_EQ(lfs->sessionsAccepted(), 1);
  }

  // The healthy host restarts while the silent ones still hold their attempts open.
  healthy.reset();
  healthy = std::make_unique<SimulatedHost>(lfsHost(healthyPort));
  EXPECT_TRUE(healthy->waitForTiny(lfssim::TINY_NCN, 5s))
      << "the supervision pass waited for the silent hosts";
  EXPECT_TRUE(service.on([&] { return host.isInitialized(); }));
}

TEST(SupervisionTest, AHostThatStopsReadingLosesOnlyItsOwnSession) {
  LogCapture log;
  auto stuckOptions = lfsHost();
  stuckOptions.smallSocketBuffers = true;
  SimulatedHost stuck(stuckOptions);
  auto healthy = std::make_unique<SimulatedHost>(lfsHost());
  const std::uint16_t healthyPort = healthy->port();

  // What a host leaves unread may wait for 500 ms at most.
  RunningService service(noHosts(),
                         supervisedEvery(1s, {.connect = 10s, .handshake = 10s, .stall = 500ms}));
  Host& stuckHost = add(service, stuck);
  Host& healthyHost = add(service, *healthy);
  ASSERT_TRUE(stuck.waitForTiny(lfssim::TINY_NCN, 5s));
  ASSERT_TRUE(healthy->waitForTiny(lfssim::TINY_NCN, 5s));

  // The stuck host reads nothing more while its admin opens the window again and again: far
  // more than the sockets hold comes back to it.
  stuck.setReading(false);
  std::thread flood([&] {
    try {
      stuck.sayRepeatedly(1, "$adminGUI", 100000);
    } catch (const std::exception&) {
      // The service ended the session while the flood was being written.
    }
  });
  healthy.reset();
  healthy = std::make_unique<SimulatedHost>(lfsHost(healthyPort));
  EXPECT_TRUE(healthy->waitForTiny(lfssim::TINY_NCN, 5s))
      << "the healthy host was not back within the period";

  // Its session ends like a broken stream, and only its own: an error, since the windows
  // asked for were never sent.
  const std::string stuckEnded = stuckHost.toString() + " InSim session ended: The host at ";
  // The host's own buffers fill first (a sanitizer build needs many seconds for that).
  EXPECT_TRUE(log.waitFor(stuckEnded, 60000));
  const auto lines =
      log.messages("it.corvane.LFS.Pitwarden.InSim.SimpleClient", log4cplus::ERROR_LOG_LEVEL);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    static const std::regex dropped(
        " does not read: .*; [1-9][0-9]* queued requests? (was|were) dropped$");
    return line.starts_with(stuckEnded) && std::regex_search(line, dropped);
  })) << ::testing::PrintToString(lines);
  flood.join();
  EXPECT_TRUE(service.on([&] { return healthyHost.isSessionOpen(); }));
  EXPECT_EQ(log.count(healthyHost.toString() + " InSim session ended:"), 1u) << "the restart alone";
}

// Room for two sessions and four hosts: the sessions that open keep their slots, and the hosts
// left waiting are named in one line a pass. A session that fails gives its slot to the host
// that has waited longest, and goes behind the others.
TEST(SupervisionTest, OpenSessionsKeepTheirSlotsAndTheHostsLeftWaitingAreToldOncePerPass) {
  LogCapture log;
  auto first = std::make_unique<SimulatedHost>(lfsHost());
  SimulatedHost second(lfsHost());
  SimulatedHost third(lfsHost());
  SimulatedHost fourth(lfsHost());
  ServiceSettings settings = supervisedEvery(200ms);
  settings.openFilesLimit = OpenFilesLimit::RESERVED + 2;
  RunningService service(noHosts(), settings);
  Host& firstHost = add(service, *first);
  add(service, second);
  add(service, third);
  add(service, fourth);
  ASSERT_TRUE(first->waitForTiny(lfssim::TINY_NCN));
  ASSERT_TRUE(second.waitForTiny(lfssim::TINY_NCN));

  const std::string crowdedOut =
      "2 hosts cannot get a session: more hosts than open files allow: raise the limit of 34 open "
      "files (room for 2 host sessions, 2 in use)";
  const std::string checked = firstHost.toString() + " Checking connection...";
  EXPECT_TRUE(eventually([&] { return log.count(crowdedOut) >= 3; }));
  // Both counted between two pieces of the loop's work: a pass's line comes before its tests.
  const auto [lines, passes] =
      service.on([&] { return std::pair(log.count(crowdedOut), log.count(checked)); });
  EXPECT_GE(lines, passes);
  EXPECT_LE(lines, passes + 1) << "one line a pass, not one a host";
  EXPECT_EQ(third.sessionsAccepted(), 0);
  EXPECT_EQ(fourth.sessionsAccepted(), 0);

  first.reset();
  EXPECT_TRUE(third.waitForTiny(lfssim::TINY_NCN)) << "the first host's slot went to the third";
  log.clear();
  EXPECT_TRUE(log.waitFor(crowdedOut)) << "the first host now waits with the fourth";
  EXPECT_EQ(fourth.sessionsAccepted(), 0);
  EXPECT_TRUE(second.sessionOpen());
  EXPECT_EQ(second.sessionsAccepted(), 1) << "a session that is open is never ended for another";
}

}  // namespace
