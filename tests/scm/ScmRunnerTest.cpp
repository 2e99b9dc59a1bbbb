#include "ScmRunner.h"

#include <gtest/gtest.h>

#include "FakeRunLayer.h"
#include "LogCapture.h"
#include "ScmPrinting.h"

namespace {

using scm::Control;
using scm::State;

// The service as the manager's controls reach it.
struct Controls : ServiceControls {
  std::vector<std::string> stops;
  int reloads = 0;
  void stop(const std::string& request) override { stops.push_back(request); }
  void reload() override { ++reloads; }
};

std::vector<State> states(const FakeRunLayer& layer) {
  std::vector<State> seen;
  for (const auto& status : layer.statuses()) {
    seen.push_back(status.state);
  }
  return seen;
}

// Started by the manager: the service's main takes its controls, reports the start, leaves
// the standard streams to nobody and enters the folder before the service runs. The manager's
// controls reach the service while it runs: PARAMCHANGE reloads, STOP and SHUTDOWN stop
// (reported at once), others are not taken; none reaches it before or after.
TEST(ScmRunnerTest, RunsTheServiceInItsFolderAndPassesTheManagersControlsOn) {
  FakeRunLayer layer;
  layer.name = "Hosts2";
  Controls service;
  ScmRunner runner(layer, "C:\\Pitwarden", [&](const ManagedRun& managed) {
    EXPECT_EQ(managed.beat, ScmRunner::BEAT);
    EXPECT_EQ(layer.registered, "Hosts2");
    EXPECT_TRUE(layer.detached);
    EXPECT_EQ(layer.folder, std::filesystem::path("C:\\Pitwarden"));
    EXPECT_EQ(states(layer), std::vector{State::START_PENDING});
    EXPECT_EQ(layer.send(Control::PARAMCHANGE), scm::error::NONE);

    managed.attached(&service);
    EXPECT_EQ(layer.send(Control::INTERROGATE), scm::error::NONE);
    EXPECT_EQ(layer.send(Control::PARAMCHANGE), scm::error::NONE);
    EXPECT_EQ(layer.send(static_cast<Control>(2)), scm::error::CALL_NOT_IMPLEMENTED);  // PAUSE
    managed.notifier->ready("1 of 1 host in session");
    EXPECT_EQ(layer.send(Control::STOP), scm::error::NONE);
    EXPECT_EQ(states(layer).back(), State::STOP_PENDING);
    // A reload asked for once the stop was: the service is going.
    EXPECT_EQ(layer.send(Control::PARAMCHANGE), scm::error::NONE);
    managed.attached(nullptr);
    EXPECT_EQ(layer.send(Control::SHUTDOWN), scm::error::NONE);
    return 0;
  });

  EXPECT_EQ(runner.dispatch(), 0);
  EXPECT_EQ(service.reloads, 1);
  EXPECT_EQ(service.stops, std::vector<std::string>{"SERVICE_CONTROL_STOP"});
  // The shutdown after the stop moves the stop's check point on.
  EXPECT_EQ(states(layer), (std::vector{State::START_PENDING, State::RUNNING, State::STOP_PENDING,
                                        State::STOP_PENDING, State::STOPPED}));
  EXPECT_EQ(layer.statuses().back().exitCode, scm::error::NONE);
  EXPECT_TRUE(layer.events.empty());
}

// A stop asked for while the service is being made (a shutdown at boot) stops it as soon as it
// exists.
TEST(ScmRunnerTest, AStopAskedForBeforeTheServiceExistsReachesItOnceItDoes) {
  FakeRunLayer layer;
  Controls service;
  ScmRunner runner(layer, std::nullopt, [&](const ManagedRun& managed) {
    layer.send(Control::SHUTDOWN);
    managed.attached(&service);
    EXPECT_EQ(service.stops, std::vector<std::string>{"SERVICE_CONTROL_SHUTDOWN"});
    managed.attached(nullptr);
    return 0;
  });
  EXPECT_EQ(runner.dispatch(), 0);
  EXPECT_FALSE(layer.folder.has_value()) << "no --dir: the folder stays";
}

// A start that fails: the service's own exit code, and the reason as one line in the event
// log; the service's log has its FATAL record already, and gets no second one. A stop by an
// error is told the same way.
TEST(ScmRunnerTest, AFailedStartEndsWithItsExitCodeAndOneLineInTheEventLog) {
  const struct {
    bool started;
    int status;
    std::string line;
    std::uint32_t serviceExitCode;
  } cases[] = {
      {false, 78,
       "Pitwarden did not start: Cannot read C:\\Pitwarden\\hosts.txt: No such file or "
       "directory; exit status 78",
       78},
      {false, -1,
       "Pitwarden did not start: Cannot read C:\\Pitwarden\\hosts.txt: No such file "
       "or directory; exit status 255",
       255},
      {true, 1,
       "Pitwarden stopped by an error: Cannot read C:\\Pitwarden\\hosts.txt: No such file or "
       "directory; exit status 1",
       1},
  };
  for (const auto& c : cases) {
    LogCapture log;
    FakeRunLayer layer;
    ScmRunner runner(layer, "C:\\Pitwarden", [&](const ManagedRun& managed) {
      const std::string reason = "Cannot read C:\\Pitwarden\\hosts.txt:\nNo such file or directory";
      if (c.started) {
        managed.stoppedByError(reason, c.status);
      } else {
        managed.startFailed(reason, c.status);
      }
      return c.status;
    });

    EXPECT_EQ(runner.dispatch(), c.status);
    EXPECT_EQ(layer.events,
              (std::vector<std::pair<std::string, std::string>>{{"Pitwarden", c.line}}));
    EXPECT_TRUE(log.events().empty()) << "logged by the service, not twice: " << c.line;
    const auto last = layer.statuses().back();
    EXPECT_EQ(last.state, State::STOPPED);
    EXPECT_EQ(last.exitCode, scm::error::SERVICE_SPECIFIC_ERROR);
    EXPECT_EQ(last.serviceExitCode, c.serviceExitCode);
  }
}

// A process that ends without returning (its log output stuck) tells STOPPED first, so that the
// manager does not take the end for a crash.
TEST(ScmRunnerTest, AProcessThatEndsAtOnceTellsItsStopFirst) {
  FakeRunLayer layer;
  ScmRunner runner(layer, std::nullopt, [&](const ManagedRun& managed) {
    managed.exiting(0);
    EXPECT_EQ(states(layer), (std::vector{State::START_PENDING, State::STOPPED}));
    return 0;
  });
  EXPECT_EQ(runner.dispatch(), 0);
}

TEST(ScmRunnerTest, AFolderThatCannotBeEnteredEndsTheStartBeforeTheServiceRuns) {
  FakeRunLayer layer;
  layer.folderError = scm::error::FILE_NOT_FOUND;
  bool ran = false;
  ScmRunner runner(layer, "D:\\Gone", [&](const ManagedRun&) {
    ran = true;
    return 0;
  });

  EXPECT_EQ(runner.dispatch(), Pitwarden::EXIT_CONFIGURATION);
  EXPECT_FALSE(ran);
  ASSERT_EQ(layer.events.size(), 1u);
  EXPECT_EQ(layer.events[0].second,
            "Pitwarden did not start: Cannot work in D:\\Gone: error 2; exit status 78");
  EXPECT_EQ(states(layer), (std::vector{State::START_PENDING, State::STOPPED}));
  EXPECT_EQ(layer.statuses().back().serviceExitCode, 78u);
}

// Not started by the manager (a console): the program runs as a console program. Another
// failure of the dispatcher is told.
TEST(ScmRunnerTest, OnlyTheManagersProcessRunsAsTheService) {
  FakeRunLayer console;
  console.dispatcherError = scm::error::FAILED_SERVICE_CONTROLLER_CONNECT;
  ScmRunner notStarted(console, std::nullopt, [](const ManagedRun&) { return 0; });
  EXPECT_EQ(notStarted.dispatch(), std::nullopt);
  EXPECT_TRUE(console.statuses().empty());

  FakeRunLayer broken;
  broken.dispatcherError = scm::error::ACCESS_DENIED;
  ScmRunner failing(broken, std::nullopt, [](const ManagedRun&) { return 0; });
  EXPECT_THROW(
      {
        try {
          failing.dispatch();
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "cannot run as a service: error 5");
          throw;
        }
      },
      std::runtime_error);
}

}  // namespace
