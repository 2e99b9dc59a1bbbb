#include <gtest/gtest.h>

#include <thread>

#include "Eventually.h"
#include "FakeRunLayer.h"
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
  EXPECT_NE(log.find("INFO  it.corvane.LFS.Pitwarden.Pitwarden - Status: 1 of 1 host in session"),
            std::string::npos)
      << log;
  EXPECT_TRUE(layer.events.empty());
}

TEST(ScmServiceRunTest, AFileThatCannotBeReadEndsTheStartWithItsReasonInBothLogs) {
  Folder folder(1);
  std::filesystem::remove(folder.dir / "hosts.txt");
  const WorkingDirectory inFolder(folder.dir.path());
  FakeRunLayer layer;

  EXPECT_EQ(runAsService(layer), 1);

  const std::string reason = "Pitwarden did not start: Cannot read " +
                             (std::filesystem::current_path() / "hosts.txt").string() +
                             ": No such file or directory";
  EXPECT_EQ(layer.events,
            (std::vector<std::pair<std::string, std::string>>{{"Pitwarden", reason}}));
  EXPECT_NE(folder.dir.read("logs/pitwarden.log")
                .find("FATAL it.corvane.LFS.Pitwarden.Pitwarden - " + reason),
            std::string::npos);
  EXPECT_EQ(layer.statuses().back().serviceExitCode, 1u);
  EXPECT_FALSE(reported(layer, State::RUNNING));
}

}  // namespace
