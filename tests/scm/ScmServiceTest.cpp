#include <gtest/gtest.h>

#include <memory>

#include "Eventually.h"
#include "FakeRunLayer.h"
#include "LogCapture.h"
#include "RunningService.h"
#include "ScmNotifier.h"
#include "ScmPrinting.h"
#include "SimulatedHost.h"
#include "TestHosts.h"

namespace {

using namespace std::chrono_literals;
using lfssim::SimulatedHost;
using scm::State;

// The service as the Windows manager sees it: starting, with its check point moving, until its
// one host has been tried (the host takes the connection and does not answer until it drops
// it), then running; a reload asked for through its controls reads the files, which are not
// watched; the stop is told before the sessions close.
TEST(ScmServiceTest, TheManagerSeesTheStartUntilEveryHostWasTriedTheReloadAndTheStop) {
  LogCapture log;
  FakeRunLayer layer;
  auto notifier = std::make_shared<ScmNotifier>(layer);
  notifier->starting();
  SimulatedHost host(testhosts::options({{1, "alice", "Alice", false}}));
  host.setSilent(true);
  ServiceSettings settings;
  settings.notifier = notifier;
  settings.watchdogInterval = 50ms;
  settings.statusDelay = 50ms;
  RunningService service({.hosts = testhosts::line(host.port()),
                          .commands = "kick;/kick\n",
                          .admins = "alice;kick\n",
                          .config = "watchFiles = false\n"},
                         settings);

  ASSERT_TRUE(eventually([&] { return host.sessionsAccepted() == 1; }));
  ASSERT_TRUE(eventually([&] { return notifier->current().checkPoint >= 3; }))
      << testing::PrintToString(layer.statuses());
  EXPECT_EQ(notifier->current().state, State::START_PENDING);
  host.dropSession();
  ASSERT_TRUE(eventually([&] { return notifier->current().state == State::RUNNING; }))
      << testing::PrintToString(layer.statuses());
  const auto statuses = layer.statuses();
  for (std::size_t i = 1; i + 1 < statuses.size(); ++i) {
    EXPECT_EQ(statuses[i].state, State::START_PENDING);
    EXPECT_EQ(statuses[i].checkPoint, statuses[i - 1].checkPoint + 1);
  }

  service.dir.write("admins.txt", "alice;kick\nbob;kick\n");
  static_cast<ServiceControls&>(service.service()).reload();
  EXPECT_TRUE(log.waitFor("admins.txt reloaded: 2 admins (1 added, 0 removed, 0 changed)"));
  EXPECT_EQ(notifier->current().state, State::RUNNING);

  service.stop();
  EXPECT_EQ(notifier->current().state, State::STOP_PENDING);
}

}  // namespace
