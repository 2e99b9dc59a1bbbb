#include <gtest/gtest.h>

#include <thread>

#include "Eventually.h"
#include "FakeRunLayer.h"
#include "FolderLock.h"
#include "Pitwarden.h"
#include "ScmRunner.h"
#include "SimulatedHost.h"
#include "TempDir.h"
#include "TestHosts.h"

// The service as the Windows service control manager runs it (Pitwarden::run under ScmRunner),
// with the manager played by FakeRunLayer. A service has no console: without a logging setup
// of its own in its folder, its records go to the zip's daily file, logs/pitwarden.log.
// Each test configures the process's logging: this program holds nothing else.

namespace {

using namespace std::chrono_literals;
using lfssim::SimulatedHost;
using scm::State;

struct Folder {
  TempDir dir;
  explicit Folder(std::uint16_t port) {
    dir.write("adminRights.cfg", "prefix=$\n");
    dir.write("hosts.txt", testhosts::line(port));
    dir.write("commands.txt", "kick;/kick\n");
    dir.write("admins.txt", "alice;kick\n");
  }
};

int runAsService(FakeRunLayer& layer) {
  ScmRunner runner(layer, std::nullopt,
                   [](const ManagedRun& managed) { return Pitwarden::run(&managed); });
  return runner.dispatch().value_or(-100);
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

bool reported(const FakeRunLayer& layer, State state) {
  const auto statuses = layer.statuses();
  return std::any_of(statuses.begin(), statuses.end(),
                     [&](const scm::Status& s) { return s.state == state; });
}

TEST(ScmServiceRunTest, RunsUntilTheManagerStopsItAndLogsToTheDailyFile) {
  SimulatedHost host(testhosts::options({{1, "alice", "Alice", false}}));
  Folder folder(host.port());
  const WorkingDirectory inFolder(folder.dir.path());
  FakeRunLayer layer;
  // The manager: once the service runs, it asks for the stop (at once if it never runs).
  std::thread manager([&] {
    eventually([&] { return reported(layer, State::RUNNING); }, 20s);
    layer.send(scm::Control::STOP);
  });

  const int status = runAsService(layer);
  manager.join();

  EXPECT_EQ(status, 0);
  EXPECT_TRUE(reported(layer, State::RUNNING));
  EXPECT_EQ(layer.statuses().back(), (scm::Status{State::STOPPED, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(host.waitForTiny(lfssim::TINY_CLOSE));
  const std::string log = folder.dir.read("logs/pitwarden.log");
  const std::string logFile = (std::filesystem::current_path() / "logs" / "pitwarden.log").string();
  for (const std::string& line :
       {"; logging to " + logFile + ", the built-in setup\n",
        std::string("INFO  it.corvane.LFS.Pitwarden.Pitwarden - Status: 1 of 1 host in session"),
        std::string("INFO  it.corvane.LFS.Pitwarden.Pitwarden - Stopped on SERVICE_CONTROL_STOP; "
                    "exit status 0\n")}) {
    EXPECT_EQ(occurrences(log, line), 1u) << line << "\n" << log;
  }
  EXPECT_TRUE(layer.events.empty());
}

// The reason is logged once, as the console logs it, and told once in the event log; the
// service's own exit code is the exit status the console would end with.
TEST(ScmServiceRunTest, AFileThatCannotBeReadEndsTheStartWithItsReasonInBothLogs) {
  Folder folder(1);
  std::filesystem::remove(folder.dir / "hosts.txt");
  const WorkingDirectory inFolder(folder.dir.path());
  FakeRunLayer layer;

  EXPECT_EQ(runAsService(layer), Pitwarden::EXIT_CONFIGURATION);

  const std::string reason = "Cannot read " +
                             (std::filesystem::current_path() / "hosts.txt").string() +
                             ": No such file or directory";
  EXPECT_EQ(layer.events,
            (std::vector<std::pair<std::string, std::string>>{
                {"Pitwarden", "Pitwarden did not start: " + reason + "; exit status 78"}}));
  const std::string log = folder.dir.read("logs/pitwarden.log");
  EXPECT_EQ(occurrences(log, "FATAL it.corvane.LFS.Pitwarden.Pitwarden - Start-up failed: " +
                                 reason + "; exit status 78\n"),
            1u)
      << log;
  EXPECT_EQ(occurrences(log, "FATAL"), 1u) << log;
  EXPECT_EQ(layer.statuses().back().exitCode, scm::error::SERVICE_SPECIFIC_ERROR);
  EXPECT_EQ(layer.statuses().back().serviceExitCode, 78u);
  EXPECT_FALSE(reported(layer, State::RUNNING));
}

// A second service in the folder (or the console program running there) keeps the service
// from starting before it touches the first one's log files: the event log says why.
TEST(ScmServiceRunTest, AFolderInUseEndsTheStartBeforeTheLogging) {
  Folder folder(1);
  const WorkingDirectory inFolder(folder.dir.path());
  const FolderLock first(".");
  FakeRunLayer layer;

  EXPECT_EQ(runAsService(layer), Pitwarden::EXIT_FOLDER_IN_USE);

  ASSERT_EQ(layer.events.size(), 1u);
  EXPECT_EQ(layer.events[0].second.rfind(
                "Pitwarden did not start: Another Pitwarden service runs in this folder: ", 0),
            0u)
      << layer.events[0].second;
  EXPECT_NE(layer.events[0].second.find("; exit status 75"), std::string::npos);
  EXPECT_EQ(layer.statuses().back().serviceExitCode, 75u);
  EXPECT_FALSE(std::filesystem::exists(folder.dir / "logs"));
}

}  // namespace
