#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ServiceProcess.h"
#include "SimulatedHost.h"
#include "TempDir.h"
#include "TestHosts.h"
#include "TextOf.h"

// What each logging setup an operator may have gives, run by the real service: the records'
// look (the host of a command's records, the journal's priorities) and the threads it runs.

namespace {

using namespace std::chrono_literals;
using lfssim::SimulatedHost;

constexpr std::uint8_t ALICE = 1;
const std::string FILE_LOG = "logs/pitwarden.log";

// A logging setup: the log4cplus.properties put in the working directory, none for the
// service's default (INFO and above to standard output).
struct LogSetup {
  std::string name;
  std::string properties;
  bool writesFile = false;
};

std::ostream& operator<<(std::ostream& out, const LogSetup& setup) {
  return out << setup.name;
}

// The shipped files, with the sessions' debug lines turned on as their comment shows.
std::string withDebugLines(std::string properties) {
  return properties + "log4cplus.logger.it.corvane.LFS.Pitwarden.HostListener=DEBUG\n";
}

std::vector<LogSetup> setups() {
  return {{"Default", "", false},
          {"Example", withDebugLines(textOf(PITWARDEN_EXAMPLE_LOG_CONFIG)), false},
          {"Zip", withDebugLines(textOf(PITWARDEN_ZIP_LOG_CONFIG)), true}};
}

SimulatedHost::Options lfsHost() {
  return testhosts::options({{ALICE, "alice", "Alice", false}});
}

// The service's folder; alice's right "gone" names no command, which start-up warns about.
struct Folder {
  TempDir dir;

  Folder(const SimulatedHost& lfs, const LogSetup& setup) {
    dir.write("adminRights.cfg", "prefix=$\n");
    dir.write("hosts.txt", testhosts::line(lfs.port()));
    dir.write("commands.txt", "kick;/kick\n");
    dir.write("admins.txt", "alice;kick;gone\n");
    if (!setup.properties.empty()) {
      dir.write("log4cplus.properties", setup.properties);
    }
  }

  // JOURNAL_STREAM as systemd sets it for the stream the service's standard output will be:
  // the file ServiceProcess writes it to, made beforehand (it is opened again, emptied).
  std::string standardOutputStream() const { return streamOf("stdout.txt"); }
  // The same for standard error.
  std::string standardErrorStream() const { return streamOf("stderr.txt"); }

  std::string streamOf(const std::string& name) const {
    dir.write(name, "");
    struct stat status {};
    EXPECT_EQ(::stat((dir / name).c_str(), &status), 0);
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
  }
};

// Starts the service and runs one of alice's commands through it.
std::unique_ptr<ServiceProcess> serveOneCommand(SimulatedHost& lfs, const Folder& folder,
                                                const std::map<std::string, std::string>& env) {
  lfs.clearReceived();
  auto service = std::make_unique<ServiceProcess>(PITWARDEN_SERVICE_BINARY, folder.dir.path(), env);
  EXPECT_TRUE(lfs.waitForTiny(lfssim::TINY_NCN, 20s)) << service->output();
  lfs.keepAlive();  // answered once the connections are known
  EXPECT_TRUE(lfs.waitForTiny(0, 20s)) << service->output();
  lfs.say(ALICE, "$kick Bob");
  EXPECT_TRUE(lfs.waitForCount(lfssim::ISP_MST, 1, 10s)) << service->output();
  return service;
}

void stop(ServiceProcess& service) {
  service.signal(SIGTERM);
  EXPECT_EQ(service.waitForExit(10s), 0) << service.output() << service.errorOutput();
}

class LoggingSetupTest : public testing::TestWithParam<LogSetup> {};

// The records of alice's command name its host after the logger, in standard output and in
// the log file; other records name none, and the lines' text is as it always was.
TEST_P(LoggingSetupTest, TheDefaultLayoutsShowTheHostOfACommandsRecords) {
  SimulatedHost lfs(lfsHost());
  const Folder folder(lfs, GetParam());
  auto service = serveOneCommand(lfs, folder, {});
  stop(*service);

  const std::string host = "[127.0.0.1:" + std::to_string(lfs.port()) + "]";
  std::vector<std::string> outputs{service->output()};
  if (GetParam().writesFile) {
    outputs.push_back(textOf(folder.dir / FILE_LOG));
  }
  for (const auto& records : outputs) {
    for (const auto& line :
         {"it.corvane.LFS.Pitwarden.Host" + host + " - alice is trying to execute $kick Bob\n",
          "it.corvane.LFS.Pitwarden.Host" + host + " - alice is authorized for $kick\n",
          "it.corvane.LFS.Pitwarden.Host - " + host + " connection initialized.\n"}) {
      EXPECT_NE(records.find(line), std::string::npos) << line << "is not in:\n" << records;
    }
  }
}

// Under systemd every line written to the journal starts with its record's syslog priority;
// with JOURNAL_STREAM naming another stream (inherited by a program whose output was then
// redirected) or not set, and in files, none does.
TEST_P(LoggingSetupTest, OnlyTheJournalGetsPriorities) {
  const struct {
    std::string name;
    bool journal;
    std::string stream;  // "stdout": standard output's own
  } cases[] = {{"journal", true, "stdout"}, {"another stream", false, "1:1"}, {"none", false, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedHost lfs(lfsHost());
    const Folder folder(lfs, GetParam());
    std::map<std::string, std::string> env;
    if (!c.stream.empty()) {
      env["JOURNAL_STREAM"] = c.stream == "stdout" ? folder.standardOutputStream() : c.stream;
    }
    auto service = serveOneCommand(lfs, folder, env);
    stop(*service);

    const auto lines = linesOf(service->output());
    ASSERT_FALSE(lines.empty());
    std::map<std::string, int> prefixes;
    for (const auto& line : lines) {
      if (!c.journal) {
        EXPECT_NE(line.front(), '<') << line;
        continue;
      }
      ASSERT_GE(line.size(), 3u) << line;
      const std::string prefix = line.substr(0, 3);
      ++prefixes[prefix];
      const auto level = line.find(prefix == "<6>"   ? " INFO  "
                                   : prefix == "<4>" ? " WARN  "
                                   : prefix == "<7>" ? " DEBUG "
                                                     : " <unexpected prefix> ");
      EXPECT_NE(level, std::string::npos) << line;
    }
    if (c.journal) {
      EXPECT_GT(prefixes["<6>"], 0);
      EXPECT_EQ(prefixes["<4>"], 1) << "the right that names no command";
      EXPECT_EQ(prefixes["<7>"] > 0, GetParam().name != "Default");
    }
    if (GetParam().writesFile) {
      for (const auto& line : linesOf(textOf(folder.dir / FILE_LOG))) {
        EXPECT_NE(line.front(), '<') << "in the file: " << line;
      }
    }
  }
}

// A fatal record of two lines: the journal keeps each line as an entry, both as errors.
TEST_P(LoggingSetupTest, BothLinesOfTheFatalStartUpRecordAreErrorsInTheJournal) {
  SimulatedHost lfs(lfsHost());
  const Folder folder(lfs, GetParam());
  folder.dir.write("hosts.txt", "127.0.0.1;x;pw\n");
  ServiceProcess service(PITWARDEN_SERVICE_BINARY, folder.dir.path(),
                         {{"JOURNAL_STREAM", folder.standardOutputStream()}});
  ASSERT_EQ(service.waitForExit(10s), 255) << service.output() << service.errorOutput();

  const auto lines = linesOf(service.output());
  const auto fatal = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find(" FATAL ") != std::string::npos;
  });
  ASSERT_NE(fatal, lines.end()) << service.output();
  ASSERT_NE(fatal + 1, lines.end()) << service.output();
  EXPECT_TRUE(fatal->starts_with("<3>")) << *fatal;
  EXPECT_EQ(fatal[1], "<3>127.0.0.1;x;***");
}

// A file that cannot be read ends the start-up: a FATAL record in every output the setup names
// (the log file too), besides standard error; where one of them is the journal, its lines carry
// the error's priority there.
TEST_P(LoggingSetupTest, AStartUpFailureIsAFatalRecordInTheOutputsAndAnErrorInTheJournal) {
  for (const std::string journal : {"none", "stdout", "stderr"}) {
    SCOPED_TRACE(journal);
    SimulatedHost lfs(lfsHost());
    const Folder folder(lfs, GetParam());
    std::filesystem::remove(folder.dir / "admins.txt");
    std::map<std::string, std::string> env;
    if (journal != "none") {
      env["JOURNAL_STREAM"] =
          journal == "stdout" ? folder.standardOutputStream() : folder.standardErrorStream();
    }
    ServiceProcess service(PITWARDEN_SERVICE_BINARY, folder.dir.path(), env);
    ASSERT_EQ(service.waitForExit(10s), 78) << service.output() << service.errorOutput();

    const auto path = std::filesystem::canonical(folder.dir.path()) / "admins.txt";
    const std::string why = "Cannot read " + path.string() + ": No such file or directory";
    const std::string record =
        "FATAL it.corvane.LFS.Pitwarden.Pitwarden - Start-up failed: " + why + "; exit status 78";
    const auto lines = linesOf(service.output());
    const auto fatal = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.ends_with(record);
    });
    ASSERT_NE(fatal, lines.end()) << service.output();
    EXPECT_EQ(fatal->starts_with("<3>"), journal == "stdout") << *fatal;
    EXPECT_EQ(service.errorOutput(),
              (journal == "stderr" ? "<3>" : "") + std::string("pitwarden-service: ") + why + "\n");
    if (GetParam().writesFile) {
      const auto file = textOf(folder.dir / FILE_LOG);
      EXPECT_NE(file.find(" " + record + "\n"), std::string::npos) << file;
      EXPECT_EQ(file.find("<3>"), std::string::npos) << file;
    }
    EXPECT_EQ(lfs.sessionsAccepted(), 0);
  }
}

#ifdef __SANITIZE_THREAD__
constexpr int SANITIZER_THREADS = 1;
#else
constexpr int SANITIZER_THREADS = 0;
#endif

// The log writer has a thread of its own. log4cplus keeps a pool of threads for appenders that
// ask to append asynchronously (one at least, idle without such an appender); the service
// keeps it to one thread unless the configuration asks for more.
TEST_P(LoggingSetupTest, TheServiceRunsOneWriterThreadAndLog4cplusPoolOfOne) {
  for (const bool askMore : {false, true}) {
    SCOPED_TRACE(askMore ? "log4cplus.threadPoolSize=3" : "no pool size asked");
    LogSetup setup = GetParam();
    if (askMore) {
      if (setup.properties.empty()) {
        continue;  // only a configuration file can ask
      }
      setup.properties += "log4cplus.threadPoolSize=3\n";
    }
    SimulatedHost lfs(lfsHost());
    const Folder folder(lfs, setup);
    auto service = serveOneCommand(lfs, folder, {});
    const auto tasks = std::filesystem::path("/proc") / std::to_string(service->pid()) / "task";
    const auto threads = std::distance(std::filesystem::directory_iterator(tasks),
                                       std::filesystem::directory_iterator());
    // The loop's thread, the file worker's, the log writer's and log4cplus's pool, and
    // ThreadSanitizer's own background thread in a build with it.
    EXPECT_EQ(threads, (askMore ? 6 : 4) + SANITIZER_THREADS);
    stop(*service);
  }
}

INSTANTIATE_TEST_SUITE_P(Setups, LoggingSetupTest, testing::ValuesIn(setups()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
