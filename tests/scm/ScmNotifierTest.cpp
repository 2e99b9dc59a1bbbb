#include "ScmNotifier.h"

#include <gtest/gtest.h>

#include "FakeRunLayer.h"
#include "ScmPrinting.h"

namespace {

using scm::State;

constexpr std::uint32_t START_WAIT = 30000;
constexpr std::uint32_t STOP_WAIT = 10000;
constexpr std::uint32_t ACCEPTED =
    scm::accepts::STOP | scm::accepts::SHUTDOWN | scm::accepts::PARAMCHANGE;

// The service's life as the manager sees it: a start whose check point moves with each beat
// and status change, RUNNING once ready (a reload's ready and later beats say nothing), the
// stop asked for by the manager and begun by the service, then STOPPED, left to the caller to
// report; nothing is reported after it.
TEST(ScmNotifierTest, ReportsEachStateOnceWithItsCheckPointsWaitHintsAndControls) {
  FakeRunLayer layer;
  ScmNotifier notifier(layer);
  ServiceNotifier& told = notifier;

  notifier.starting();
  told.watchdog();
  told.status("0 of 1 host in session; 1 connecting");
  told.watchdog();
  told.ready("1 of 1 host in session");
  told.watchdog();
  told.status("0 of 1 host in session; down: a:1");
  told.reloading();
  told.ready("0 of 1 host in session; down: a:1");
  notifier.stopRequested();
  told.ready("after the stop was asked for");
  told.stopping();
  told.watchdog();
  const scm::Status last = notifier.stopped(0);
  EXPECT_EQ(notifier.stopped(1), last) << "the first end holds";
  told.stopping();
  notifier.starting();

  const std::vector<scm::Status> expected{
      {State::START_PENDING, 0, 0, 0, 1, START_WAIT},
      {State::START_PENDING, 0, 0, 0, 2, START_WAIT},
      {State::START_PENDING, 0, 0, 0, 3, START_WAIT},
      {State::START_PENDING, 0, 0, 0, 4, START_WAIT},
      {State::RUNNING, ACCEPTED, 0, 0, 0, 0},
      {State::STOP_PENDING, 0, 0, 0, 1, STOP_WAIT},
      {State::STOP_PENDING, 0, 0, 0, 2, STOP_WAIT},
      {State::STOP_PENDING, 0, 0, 0, 3, STOP_WAIT},
  };
  EXPECT_EQ(layer.statuses(), expected) << testing::PrintToString(layer.statuses());
  EXPECT_EQ(last, (scm::Status{State::STOPPED, 0, 0, 0, 0, 0}));
  EXPECT_EQ(notifier.current(), last);
}

// The exit status is the service's own exit code, the number a console process ending with it
// leaves: -1 (a bad port) is 255.
TEST(ScmNotifierTest, AnExitStatusOtherThanZeroIsTheServicesOwnExitCode) {
  const struct {
    int status;
    std::uint32_t exitCode;
    std::uint32_t serviceExitCode;
  } cases[] = {{0, 0, 0},
               {1, scm::error::SERVICE_SPECIFIC_ERROR, 1},
               {78, scm::error::SERVICE_SPECIFIC_ERROR, 78},
               {-1, scm::error::SERVICE_SPECIFIC_ERROR, 255}};
  for (const auto& c : cases) {
    FakeRunLayer layer;
    ScmNotifier notifier(layer);
    notifier.starting();
    const auto last = notifier.stopped(c.status);
    EXPECT_EQ(last.state, State::STOPPED) << c.status;
    EXPECT_EQ(last.exitCode, c.exitCode) << c.status;
    EXPECT_EQ(last.serviceExitCode, c.serviceExitCode) << c.status;
  }
}

}  // namespace
