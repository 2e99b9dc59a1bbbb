#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "ServiceProcess.h"
#include "SimulatedHost.h"
#include "TempDir.h"
#include "TestHosts.h"

// The logging set-ups handed to operators, run by the real service: what it logs reaches
// the log file and stays there through a clean stop, a fatal start-up error, a restart and
// a change of day.

namespace {

using namespace std::chrono_literals;
using lfssim::SimulatedHost;

constexpr std::uint8_t ALICE = 1;
const std::string CURRENT_FILE = "logs/pitwarden.log";

std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string zipConfiguration() {
  return readFile(PITWARDEN_ZIP_LOG_CONFIG);
}

// The example as an operator who follows its comment turns the log file on: the commented
// root logger and file appender lines, uncommented.
std::string exampleWithLogFile() {
  std::istringstream in(readFile(PITWARDEN_EXAMPLE_LOG_CONFIG));
  std::string result;
  bool fileAppender = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("#log4cplus.rootLogger=", 0) == 0 ||
        line.rfind("#log4cplus.appender.file", 0) == 0) {
      line.erase(0, 1);
      fileAppender = true;
    }
    result += line + "\n";
  }
  EXPECT_TRUE(fileAppender) << "the example no longer shows how to add a log file";
  return result;
}

struct Setup {
  std::string name;
  std::string (*configuration)();
};

std::ostream& operator<<(std::ostream& out, const Setup& setup) {
  return out << setup.name;
}

SimulatedHost::Options lfsHost() {
  return testhosts::options({{ALICE, "alice", "Alice", false}});
}

class LogFileTest : public testing::TestWithParam<Setup> {
 protected:
  LogFileTest() : lfs(lfsHost()) {
    dir.write("adminRights.cfg", "prefix=$\n");
    dir.write("hosts.txt", testhosts::line(lfs.port()));
    dir.write("commands.txt", "kick;/kick\n");
    dir.write("admins.txt", "alice;kick\n");
    dir.write("log4cplus.properties", GetParam().configuration());
  }

  // Starts the service and waits until it knows the host's connections: it has answered
  // the keep-alive sent after them.
  std::unique_ptr<ServiceProcess> start(const std::map<std::string, std::string>& env = {}) {
    lfs.clearReceived();
    auto service = std::make_unique<ServiceProcess>(PITWARDEN_SERVICE_BINARY, dir.path(), env);
    EXPECT_TRUE(lfs.waitForTiny(lfssim::TINY_NCN, 20s))
        << service->output() << service->errorOutput();
    lfs.keepAlive();
    EXPECT_TRUE(lfs.waitForTiny(0, 20s)) << service->output() << service->errorOutput();
    return service;
  }

  // alice's command, through to the host: its records are written by then.
  void kick(const std::string& who) {
    const auto before = lfs.received(lfssim::ISP_MST).size();
    lfs.say(ALICE, "$kick " + who);
    ASSERT_TRUE(lfs.waitForCount(lfssim::ISP_MST, before + 1, 10s));
  }

  static void stop(ServiceProcess& service) {
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitForExit(10s), 0) << service.output() << service.errorOutput();
  }

  // Every file in the log folder, oldest name first: a real change of day during the test
  // moves the records before it into a dated file.
  std::string everyLogFile() const {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "logs")) {
      files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
      // pitwarden.log holds the newest records; dated names sort by date.
      return std::pair(a.filename() == "pitwarden.log", a) <
             std::pair(b.filename() == "pitwarden.log", b);
    });
    std::string all;
    for (const auto& file : files) {
      all += readFile(file);
    }
    return all;
  }

  SimulatedHost lfs;
  TempDir dir;
};

TEST_P(LogFileTest, EveryRunsRecordsStayInTheFileAfterAStop) {
  auto first = start();
  kick("Bob");
  stop(*first);
  ASSERT_TRUE(std::filesystem::exists(dir / CURRENT_FILE));
  EXPECT_NE(readFile(dir / CURRENT_FILE).size(), 0u) << "the stop emptied the file";

  // Started again the same day, the service adds to the file.
  auto second = start();
  kick("Carol");
  stop(*second);

  const auto records = everyLogFile();
  for (const std::string text : {"connection initialized.", "alice is authorized for $kick"}) {
    EXPECT_NE(records.find(text), std::string::npos) << text << " is not in:\n" << records;
  }
  const auto bob = records.find("alice is trying to execute $kick Bob");
  const auto carol = records.find("alice is trying to execute $kick Carol");
  EXPECT_NE(bob, std::string::npos) << records;
  EXPECT_NE(carol, std::string::npos) << records;
  EXPECT_LT(bob, carol) << "the second run did not add to the first's records:\n" << records;
}

TEST_P(LogFileTest, TheFatalLineOfABadPortReachesTheFile) {
  dir.write("hosts.txt", "127.0.0.1;x;pw\n");
  ServiceProcess service(PITWARDEN_SERVICE_BINARY, dir.path());
  EXPECT_EQ(service.waitForExit(10s), 255) << service.output() << service.errorOutput();

  const auto records = readFile(dir / CURRENT_FILE);
  EXPECT_NE(records.find("FATAL"), std::string::npos) << records;
  EXPECT_NE(records.find("Failed to parse port number from the following host line:\n"
                         "127.0.0.1;x;***"),
            std::string::npos)
      << records;
  EXPECT_EQ(records.find(";pw"), std::string::npos) << "the password was logged:\n" << records;
}

// The service runs on a clock set to just before midnight: what it logged that day is kept
// under the day's date, and the next day's records begin a new file.
TEST_P(LogFileTest, AChangeOfDayKeepsTheDayBeforeUnderItsDate) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the clock is set with libfaketime, preloaded, which a sanitizer's runtime "
                  "does not allow before its own";
#endif
  const std::string faketime = PITWARDEN_FAKETIME_LIBRARY;
  if (faketime.empty()) {
    GTEST_SKIP() << "libfaketime not found (scripts/setup all installs it): the clock cannot "
                    "be set for the service";
  }
  const auto started = std::chrono::steady_clock::now();
  auto service = start({{"LD_PRELOAD", faketime},
                        {"FAKETIME", "@2031-05-04 23:59:55"},
                        {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
                        {"TZ", "UTC"}});
  ASSERT_TRUE(service->waitForOutput("connection initialized.", 10s)) << service->output();
  // Past midnight on the service's clock, which started 5 s before it.
  std::this_thread::sleep_until(started + 6s);
  kick("Bob");
  stop(*service);

  const auto dayBefore = readFile(dir / "logs/pitwarden.2031-05-04.log");
  const auto dayAfter = readFile(dir / CURRENT_FILE);
  EXPECT_NE(dayBefore.find("2031-05-04 23:59:5"), std::string::npos) << dayBefore;
  EXPECT_NE(dayBefore.find("connection initialized."), std::string::npos) << dayBefore;
  EXPECT_EQ(dayBefore.find("2031-05-05"), std::string::npos) << dayBefore;
  EXPECT_NE(dayAfter.find("2031-05-05 00:00:0"), std::string::npos) << dayAfter;
  EXPECT_NE(dayAfter.find("alice is authorized for $kick"), std::string::npos) << dayAfter;
  EXPECT_EQ(dayAfter.find("2031-05-04"), std::string::npos) << dayAfter;
}

// Stopped one day and started the next (the clock set past the next midnight with libfaketime,
// the file's time stamp left as written): the records of the day it stopped go to that day's
// file, those of the new day to the current one.
TEST_P(LogFileTest, AStopOverMidnightLeavesEachDaysRecordsInThatDaysFile) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the clock is set with libfaketime, preloaded, which a sanitizer's runtime "
                  "does not allow before its own";
#endif
  const std::string faketime = PITWARDEN_FAKETIME_LIBRARY;
  if (faketime.empty()) {
    GTEST_SKIP() << "libfaketime not found (scripts/setup all installs it): the clock cannot "
                    "be set for the service";
  }
  auto first = start({{"TZ", "UTC"}});
  kick("Bob");
  stop(*first);
  const std::string day = readFile(dir / CURRENT_FILE).substr(0, 10);  // its first record's

  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const auto toNextDay = 24 * 3600 - now % (24 * 3600) + 5;
  auto second = start({{"LD_PRELOAD", faketime},
                       {"FAKETIME", "+" + std::to_string(toNextDay)},
                       {"NO_FAKE_STAT", "1"},
                       {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
                       {"TZ", "UTC"}});
  kick("Carol");
  stop(*second);

  const auto dayBefore = readFile(dir / ("logs/pitwarden." + day + ".log"));
  const auto dayAfter = readFile(dir / CURRENT_FILE);
  EXPECT_NE(dayBefore.find("alice is trying to execute $kick Bob"), std::string::npos) << dayBefore;
  EXPECT_EQ(dayBefore.find("Carol"), std::string::npos) << dayBefore;
  std::istringstream lines(dayBefore);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(line.starts_with(day)) << line;
  }
  EXPECT_NE(dayAfter.find("alice is trying to execute $kick Carol"), std::string::npos) << dayAfter;
  EXPECT_EQ(dayAfter.find("Bob"), std::string::npos) << dayAfter;
  EXPECT_EQ(dayAfter.find(day), std::string::npos) << dayAfter;
}

INSTANTIATE_TEST_SUITE_P(ShippedSetups, LogFileTest,
                         testing::Values(Setup{"Zip", zipConfiguration},
                                         Setup{"ExampleWithLogFile", exampleWithLogFile}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
