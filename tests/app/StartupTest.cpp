/*
 * Checks how the service starts from the files in its working directory: what it accepts, what it
 * skips and what ends it. Parsing is tested inside the test process, while the tests of exit
 * status and output run the real binary on a ServiceFolder. Simulated hosts show from the other
 * side whether the service got as far as opening a session.
 */
#include <gtest/gtest.h>

#include "Eventually.h"
#include "Host.h"
#include "LogCapture.h"
#include "RunningService.h"
#include "ServiceProcess.h"
#include "SimulatedHost.h"
#include "TempDir.h"
#include "TestHosts.h"

namespace {

using namespace std::chrono_literals;
using lfssim::SimulatedHost;

SimulatedHost::Options lfsHost() {
  return testhosts::options({{1, "alice", "Alice", true}});
}

// A working directory holding the four files of the service.
struct ServiceFolder {
  TempDir dir;

  // Writes a set of files that loads, so that a test changes or removes just the one it is about.
  explicit ServiceFolder(const std::string& hosts, const std::string& config = "prefix=!\n") {
    dir.write("adminRights.cfg", config);
    dir.write("commands.txt", "kick;/kick\n");
    dir.write("admins.txt", "alice;kick\n");
    dir.write("hosts.txt", hosts);
  }
};

ServiceSettings in(const ServiceFolder& folder) {
  ServiceSettings settings;
  settings.directory = folder.dir.path();
  return settings;
}

// No line end is added: callers add it themselves, which lets them place blank lines where they
// need them.
std::string hostLine(const SimulatedHost& lfs, const std::string& password = "pw") {
  return "127.0.0.1;" + std::to_string(lfs.port()) + ";" + password;
}

TEST(StartupTest, ReadsThePrefixFromTheConfiguration) {
  const struct {
    std::string config;
    char prefix;
  } cases[] = {
      {"", '$'},
      {"prefix=\n", '$'},
      {"# prefix=!\n", '$'},
      {"prefix =   !abc\n", '!'},
      {"prefix:%\n", '%'},
      {"prefix=\\u0023\n", '#'},
      {"\xEF\xBB\xBFprefix=!\n", '!'},
  };
  for (const auto& c : cases) {
    ServiceFolder folder("", c.config);
    Service service(in(folder));
    service.loadConfig();
    EXPECT_EQ(service.getPrefix(), c.prefix) << c.config;
  }
  // The euro sign, U+20AC, does not fit the single char a prefix is, so loading must throw instead
  // of cutting it down.
  ServiceFolder wide("", "prefix=\\u20AC\n");
  Service service(in(wide));
  EXPECT_THROW(service.loadConfig(), std::invalid_argument);
}

// The line after the blank one has three fields and a port that is no number, which would end the
// start if it were read. That the service runs shows that reading stopped before it.
TEST(StartupTest, ReadsHostLinesUpToTheFirstBlankOneSkippingMalformedOnes) {
  SimulatedHost first(lfsHost());
  SimulatedHost second(lfsHost());
  RunningService service({.hosts = "\xEF\xBB\xBF" + hostLine(first) +  // a byte-order mark first
                                   "\n"
                                   "127.0.0.1;1;\n"           // empty password: two fields
                                   "127.0.0.1;1;pass;word\n"  // ';' in the password: four fields
                                   "127.0.0.1;1\n" +
                                   hostLine(second, "other") + "\n\n" + "127.0.0.1;not a port;pw\n",
                          .commands = "",
                          .admins = "",
                          .config = ""});
  const auto& hosts = service.service().getHosts();
  ASSERT_EQ(hosts.size(), 2u);
  EXPECT_EQ(hosts[0]->toString(), "[127.0.0.1:" + std::to_string(first.port()) + "]");
  // Waits for the attempt to end before it reads the result. A host still connecting is not
  // initialized either, so without the wait the check of the wrong password could pass too early.
  const auto settledState = [&](Host& host) {
    EXPECT_TRUE(eventually([&] { return !service.on([&] { return host.isConnecting(); }); }, 10s))
        << host.toString() << " is still connecting";
    return service.on([&] { return host.isInitialized(); });
  };
  EXPECT_TRUE(settledState(*hosts[0]));
  EXPECT_FALSE(settledState(*hosts[1])) << "wrong password, kept for the next pass";
}

// A minus sign may come before the digits, but no plus sign and no blanks. The value must fit an
// int, so 2147483647 parses and one more does not. Whether the number can be a port is not decided
// here: -1 and 0 parse.
TEST(StartupTest, PortFieldsMustBeDecimalIntegers) {
  const struct {
    const char* field;
    std::optional<int> port;
  } cases[] = {{"29999", 29999},
               {"-1", -1},
               {"0", 0},
               {"", std::nullopt},
               {" 29999", std::nullopt},
               {"29999 ", std::nullopt},
               {"+1", std::nullopt},
               {"2a", std::nullopt},
               {"-", std::nullopt},
               {"2147483647", 2147483647},
               {"2147483648", std::nullopt}};
  for (const auto& c : cases) {
    EXPECT_EQ(parseDecimal(c.field), c.port) << '"' << c.field << '"';
  }
}

TEST(StartupTest, TheServiceConnectsToItsHostsAndTestsThemPeriodically) {
  SimulatedHost lfs(lfsHost());
  ServiceFolder folder(hostLine(lfs) + "\n");
  // The service is a process of its own here, so the shorter interval reaches it through the
  // environment and not through a settings object.
  ServiceProcess service(PITWARDEN_SERVICE_BINARY, folder.dir.path(),
                         {{"PITWARDEN_SUPERVISION_INTERVAL_MS", "200"}});

  ASSERT_TRUE(lfs.waitForCount(lfssim::ISP_ISI, 1));
  // In the InSim init packet byte 9 is the prefix, here the ! of the folder's default
  // configuration, and the 16 bytes from 28 on hold the program's name.
  const auto init = lfs.received(lfssim::ISP_ISI).front();
  EXPECT_EQ(init.text(28, 16), "PitWdn");
  EXPECT_EQ(init.at(9), '!');
  EXPECT_TRUE(service.waitForOutput("connection initialized.", 5s)) << service.output();
  // Keep-alives of the supervision loop.
  EXPECT_TRUE(lfs.waitUntil([](const auto& packets) {
    // The whole packet is compared, and two are needed to show that the test of the connection
    // repeats.
    return std::count_if(packets.begin(), packets.end(), [](const lfssim::Packet& p) {
             return p.bytes == std::vector<std::uint8_t>{1, 3, 0, 0};
           }) >= 2;
  }));
  EXPECT_FALSE(service.waitForExit(0ms).has_value()) << "the service keeps running";
}

// Each of the four files is tried missing and as a directory of the same name, eight starts in
// all. On Linux a directory can be opened for reading and fails at the first read, so the two
// cases fail at different steps.
TEST(StartupTest, AFileThatCannotBeReadEndsTheServiceNamingTheFileAndWhy) {
  for (const char* file : {"adminRights.cfg", "commands.txt", "admins.txt", "hosts.txt"}) {
    for (const bool folder : {false, true}) {
      SimulatedHost lfs(lfsHost());
      ServiceFolder service(hostLine(lfs) + "\n");
      std::filesystem::remove(service.dir / file);
      if (folder) {
        std::filesystem::create_directory(service.dir / file);
      }
      ServiceProcess process(PITWARDEN_SERVICE_BINARY, service.dir.path());
      const auto status = process.waitForExit(10s);
      ASSERT_TRUE(status.has_value()) << file;
      EXPECT_EQ(*status, 78) << file << ": a configuration error";
      const std::string why = folder ? "Is a directory" : "No such file or directory";
      // The message gives the resolved path, so links in the directory's path are resolved here
      // too. The file name is added afterwards, because canonical throws for a file that does not
      // exist.
      const auto path = std::filesystem::canonical(service.dir.path()) / file;
      EXPECT_EQ(process.errorOutput(),
                "pitwarden-service: Cannot read " + path.string() + ": " + why + "\n");
      EXPECT_NE(process.output().find("FATAL it.corvane.LFS.Pitwarden.Pitwarden - Start-up "
                                      "failed: Cannot read " +
                                      path.string() + ": " + why + "; exit status 78\n"),
                std::string::npos)
          << process.output();
      // Where another file than hosts.txt is at fault, a good host line was there to use: the
      // files are read before a host is contacted.
      EXPECT_EQ(lfs.sessionsAccepted(), 0) << file;
    }
  }
}

TEST(StartupTest, ABadPortEndsTheServiceWithTheFatalLineWithoutThePassword) {
  SimulatedHost lfs(lfsHost());
  // The blank before 29999 makes the port invalid. The empty fields after the password do not
  // count, so the line still has its three fields and gets as far as the port.
  const std::string badLine = "127.0.0.1; 29999;hunter2;;";
  ServiceFolder folder(hostLine(lfs) + "\n" + badLine + "\n" + hostLine(lfs) + "\n");
  ServiceProcess service(PITWARDEN_SERVICE_BINARY, folder.dir.path());
  const auto status = service.waitForExit(10s);
  ASSERT_TRUE(status.has_value());
  // An exit status keeps the low eight bits, which turns -1 into 255.
  EXPECT_EQ(*status, 255) << "exit status -1";
  EXPECT_NE(service.output().find(
                "FATAL it.corvane.LFS.Pitwarden.Pitwarden - Failed to parse port number from the "
                "following host line:\n127.0.0.1; 29999;***\n"),
            std::string::npos)
      << service.output();
  EXPECT_EQ(service.output().find("hunter2"), std::string::npos);
  EXPECT_EQ(service.errorOutput().find("hunter2"), std::string::npos);
  // Hosts open their sessions at once: the one before the bad line was contacted.
  EXPECT_TRUE(eventually([&] { return lfs.sessionsAccepted() != 0; }));
  EXPECT_EQ(lfs.sessionsAccepted(), 1) << "the host before the bad line was contacted";
}

}  // namespace
