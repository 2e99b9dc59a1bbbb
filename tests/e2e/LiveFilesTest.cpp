#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Eventually.h"
#include "ServiceProcess.h"
#include "SimulatedHost.h"
#include "SlowWriter.h"
#include "TempDir.h"
#include "TestHosts.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using lfssim::SimulatedHost;

constexpr std::uint8_t ALICE = 1;  // logged in as host administrator
constexpr std::uint8_t DAVE = 2;

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++found;
  }
  return found;
}

// The TINY_CLOSEs the simulated host got: sessions the service ended.
std::size_t closesReceived(const SimulatedHost& sim) {
  const auto tinies = sim.received(lfssim::ISP_TINY);
  return static_cast<std::size_t>(std::count_if(
      tinies.begin(), tinies.end(), [](const auto& p) { return p.at(3) == lfssim::TINY_CLOSE; }));
}

// The real binary in a folder of its own, against a simulated host.
struct LiveFolder {
  SimulatedHost sim{options()};
  TempDir dir;

  explicit LiveFolder(const std::string& config = "prefix=$\n") {
    dir.write("adminRights.cfg", config);
    dir.write("hosts.txt", testhosts::line(sim.port()));
    dir.write("commands.txt", "kick;/kick\n");
    dir.write("admins.txt", "alice\n");
  }

  static SimulatedHost::Options options() {
    SimulatedHost::Options o;
    o.password = "pw";
    o.connections = {{ALICE, "Alice", "Alice", true}, {DAVE, "Dave", "Dave", false}};
    return o;
  }

  std::unique_ptr<ServiceProcess> start(const std::vector<std::string>& arguments = {}) {
    auto service = std::make_unique<ServiceProcess>(
        PITWARDEN_SERVICE_BINARY, dir.path(), std::map<std::string, std::string>{}, arguments);
    EXPECT_TRUE(sim.waitForTiny(lfssim::TINY_NCN, 20s)) << service->output();
    return service;
  }

  // Dave runs $kick until it is relayed; false when it never is.
  bool daveCanKick(std::chrono::milliseconds within = 10s) {
    return eventually(
        [&] {
          sim.say(DAVE, "$kick x");
          return !sim.received(lfssim::ISP_MST).empty();
        },
        within);
  }

  std::string shownText() const {
    std::string text;
    for (const auto& button : sim.buttons(ALICE)) {
      text += button.text(12, 240) + "|";
    }
    return text;
  }

  // Alice grants herself kick in the window: main menu, Admin Rights, her kick cell.
  void aliceGrantsHerselfKick() {
    // Once the service knows alice's connection.
    ASSERT_TRUE(eventually([&] {
      sim.say(ALICE, "$adminGUI");
      return sim.waitForButtons(
          ALICE, [](const auto& b) { return b.size() == 4; }, 500ms);
    }));
    sim.click(ALICE, 3);
    ASSERT_TRUE(sim.waitForButtons(ALICE, [](const auto& buttons) {
      return std::any_of(buttons.begin(), buttons.end(),
                         [](const auto& b) { return b.text(12, 240) == "kick" && b.at(9) == 40; });
    })) << shownText();
    for (const auto& button : sim.buttons(ALICE)) {
      if (button.text(12, 240) == "kick" && button.at(9) == 40) {
        sim.click(ALICE, button.at(4));
        return;
      }
    }
    ADD_FAILURE() << "no kick cell in alice's row";
  }
};

TEST(LiveFilesEndToEndTest, AHandAddedAdminWorksAndSurvivesAWindowEditMadeRightAfter) {
  LiveFolder folder;
  const auto service = folder.start();
  folder.dir.write("admins.txt", "alice\ndave;kick\n");
  folder.aliceGrantsHerselfKick();
  // Whether the watch or the check before the rewrite saw dave's line first, it survives.
  EXPECT_TRUE(folder.daveCanKick()) << service->output();
  EXPECT_TRUE(eventually([&] {
    const auto admins = folder.dir.read("admins.txt");
    return admins.find("dave;kick\n") != std::string::npos;
  }));
  EXPECT_NE(folder.dir.read("admins.txt").find("dave;kick\n"), std::string::npos);
}

// Writers that pause halfway through their save, holding the file open for longer than any look
// takes, never get half a file taken, in any of the four files: the service takes each once it
// is closed, whole.
TEST(LiveFilesEndToEndTest, ASlowWritersHalfFileIsNeverTaken) {
  LiveFolder folder("prefix=!\n");
  folder.dir.write("commands.txt", "kick;/kick\nban;/ban\n");
  folder.dir.write("admins.txt", "alice\ndave;kick\n");
  const auto service = folder.start();
  ASSERT_TRUE(service->waitForOutput("Files watched: ", 10s)) << service->output();
  const std::string host = testhosts::line(folder.sim.port());
  const struct {
    const char* name;
    std::string half;  // taken, it would lose what follows, or change what it holds
    std::string rest;
  } saves[] = {
      {"adminRights.cfg", "pre", "fix=!\nwatchFiles=true\n"},
      {"hosts.txt", host + "127.0.0.1;1", ";other\n"},
      {"commands.txt", "kick;/kick\nban;/ba", "n\npit;/pit\n"},
      {"admins.txt", "alice\nda", "ve;kick\nerin;ban\n"},
  };
  std::vector<std::unique_ptr<SlowWriter>> writers;
  for (const auto& save : saves) {
    writers.push_back(std::make_unique<SlowWriter>(folder.dir / save.name));
    writers.back()->write(save.half);
  }
  std::this_thread::sleep_for(2s);
  for (std::size_t i = 0; i < writers.size(); ++i) {
    writers[i]->write(saves[i].rest);
    writers[i]->close();
  }
  ASSERT_TRUE(service->waitForOutput("admins.txt reloaded: 3 admins (1 added", 10s))
      << service->output();
  ASSERT_TRUE(service->waitForOutput("hosts.txt reloaded: 2 hosts (1 added, 0 removed", 10s))
      << service->output();
  const std::string output = service->output();
  EXPECT_NE(output.find("commands.txt reloaded: 3 commands (1 added, 0 removed, 0 changed)"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("adminRights.cfg reloaded: prefix !;"), std::string::npos) << output;
  // Nothing half was taken: no other reload, no session closed or opened anew.
  EXPECT_EQ(count(output, " reloaded: "), 4u) << output;
  EXPECT_EQ(closesReceived(folder.sim), 0u) << output;
  EXPECT_EQ(folder.sim.received(lfssim::ISP_ISI).size(), 1u) << output;
  EXPECT_TRUE(eventually([&] {
    folder.sim.say(DAVE, "!kick x");
    return !folder.sim.received(lfssim::ISP_MST).empty();
  })) << output;
}

// A temporary file that a crash left beside admins.txt goes at the start, with a line in the
// log, and stands in the way of no change.
TEST(LiveFilesEndToEndTest, ATemporaryFileLeftByACrashGoesAtTheStart) {
  LiveFolder folder;
  folder.dir.write("admins.txt.tmp0", "half");
  folder.dir.write("admins.txt.tmp-99999999-3", "half");
  const auto service = folder.start();
  EXPECT_TRUE(service->waitForOutput("Removed " + (folder.dir / "admins.txt.tmp0").string() +
                                         ", left by a rewrite that did not finish",
                                     10s))
      << service->output();
  EXPECT_FALSE(std::filesystem::exists(folder.dir / "admins.txt.tmp-99999999-3"));
  folder.aliceGrantsHerselfKick();
  EXPECT_TRUE(eventually([&] { return folder.dir.read("admins.txt") == "alice;kick\n"; }))
      << service->output();
}

// A log pasted into hosts.txt by mistake is refused unread, with its size; the hosts loaded
// stay in session, and the mended file is taken again.
TEST(LiveFilesEndToEndTest, AFileTooLargeIsRefusedAndWhatWasLoadedStays) {
  LiveFolder folder;
  const auto service = folder.start();
  std::filesystem::resize_file(folder.dir / "hosts.txt", 50 * 1024 * 1024);
  EXPECT_TRUE(service->waitForOutput(
      "hosts.txt cannot be read (it holds 50.0 MB, more than the 8 MB a file of the service may "
      "hold): what was loaded from it stays",
      10s))
      << service->output();
  EXPECT_TRUE(folder.sim.sessionOpen());
  EXPECT_EQ(closesReceived(folder.sim), 0u);
  folder.dir.write("hosts.txt", testhosts::line(folder.sim.port()));
  EXPECT_TRUE(service->waitForOutput("hosts.txt can be read again", 10s)) << service->output();
  EXPECT_EQ(folder.sim.received(lfssim::ISP_ISI).size(), 1u);
}

TEST(LiveFilesEndToEndTest, SighupReloadsAtOnceAndTheServiceRunsOn) {
  LiveFolder folder("prefix=$\nwatchFiles=false\n");
  const auto service = folder.start();
  folder.dir.write("admins.txt", "alice\ndave;kick\n");
  EXPECT_FALSE(folder.daveCanKick(1500ms));
  service->signal(SIGHUP);
  EXPECT_TRUE(service->waitForOutput("admins.txt reloaded: 2 admins (1 added", 10s))
      << service->output();
  EXPECT_TRUE(folder.daveCanKick());
  EXPECT_FALSE(service->hasEnded());
}

// A symlinked admins.txt keeps its link and its target gets the window's change.
TEST(LiveFilesEndToEndTest, AWindowEditRewritesTheTargetOfALinkedFile) {
  namespace fs = std::filesystem;
  LiveFolder folder;
  fs::create_directory(folder.dir / "etc");
  folder.dir.write("etc/admins.txt", "alice\n");
  fs::remove(folder.dir / "admins.txt");
  fs::create_symlink("etc/admins.txt", folder.dir / "admins.txt");
  const auto service = folder.start();
  folder.aliceGrantsHerselfKick();
  EXPECT_TRUE(eventually([&] { return folder.dir.read("etc/admins.txt") == "alice;kick\n"; }))
      << service->output();
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder.dir / "admins.txt")));
}

// Run as nobody in a folder of root's where only the files are nobody's, as a package may
// set it up: the service cannot create a file there, and writes admins.txt in place.
TEST(LiveFilesEndToEndTest, AWindowEditIsSavedInAFolderClosedToNewFiles) {
  namespace fs = std::filesystem;
  if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) {
    GTEST_SKIP() << "needs root and setpriv to run the service as another user";
  }
  LiveFolder folder;
  fs::permissions(folder.dir.path(), fs::perms(0755));
  fs::permissions(folder.dir.path().parent_path(), fs::perms::others_exec, fs::perm_options::add);
  for (const auto& entry : fs::directory_iterator(folder.dir.path())) {
    ASSERT_EQ(::chown(entry.path().c_str(), 65534, 65534), 0);
  }
  ServiceProcess service(
      "/usr/bin/setpriv", folder.dir.path(), {},
      {"--reuid=65534", "--regid=65534", "--clear-groups", PITWARDEN_SERVICE_BINARY});
  ASSERT_TRUE(folder.sim.waitForTiny(lfssim::TINY_NCN, 20s)) << service.output();
  folder.aliceGrantsHerselfKick();
  EXPECT_TRUE(eventually([&] { return folder.dir.read("admins.txt") == "alice;kick\n"; }))
      << service.output();
}

// chmod 000 alone moves neither the size nor the time stamp of a file: the watch sees it by its
// mode. What was loaded stays, with a warning, until the file can be read again. Run as nobody,
// whom the mode binds (root reads any file).
TEST(LiveFilesEndToEndTest, AFileMadeUnreadableIsSeenAndWhatWasLoadedStays) {
  namespace fs = std::filesystem;
  if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) {
    GTEST_SKIP() << "needs root and setpriv to run the service as another user";
  }
  LiveFolder folder;
  fs::permissions(folder.dir.path().parent_path(), fs::perms::others_exec, fs::perm_options::add);
  ASSERT_EQ(::chown(folder.dir.path().c_str(), 65534, 65534), 0);
  for (const auto& entry : fs::directory_iterator(folder.dir.path())) {
    ASSERT_EQ(::chown(entry.path().c_str(), 65534, 65534), 0);
  }
  ServiceProcess service(
      "/usr/bin/setpriv", folder.dir.path(), {},
      {"--reuid=65534", "--regid=65534", "--clear-groups", PITWARDEN_SERVICE_BINARY});
  ASSERT_TRUE(folder.sim.waitForTiny(lfssim::TINY_NCN, 20s)) << service.output();
  ASSERT_TRUE(service.waitForOutput("Files watched: ", 10s)) << service.output();

  fs::permissions(folder.dir / "admins.txt", fs::perms::none);
  EXPECT_TRUE(service.waitForOutput("admins.txt cannot be read (Cannot read " +
                                        (folder.dir / "admins.txt").string() +
                                        ": Permission denied): what was loaded from it stays",
                                    10s))
      << service.output();
  fs::permissions(folder.dir / "admins.txt", fs::perms(0644));
  EXPECT_TRUE(service.waitForOutput("admins.txt can be read again", 10s)) << service.output();
  EXPECT_EQ(service.output().find("admins.txt reloaded"), std::string::npos) << service.output();
}

TEST(LiveFilesEndToEndTest, CheckTellsWhatWouldBeSkippedAndWritesNothing) {
  namespace fs = std::filesystem;
  const struct {
    const char* name;
    std::string commands;
    std::string hosts;
    std::string admins;
    int status;
    std::vector<std::string> lines;
    std::string config = "prefix=$\n";
  } cases[] = {
      {"good",
       "kick;/kick\n",
       "127.0.0.1;29999;pw\n",
       "alice;kick\nbob\n",
       0,
       {"adminRights.cfg: prefix $, files watched: yes", "hosts.txt: 1 host",
        "commands.txt: 1 command", "admins.txt: 2 admins", "Everything loads as written"}},
      {"lines skipped",
       "kick;/kick\nwarn\n",
       "127.0.0.1;29999;pw\n127.0.0.1;29902\n",
       "alice;kick\nbob;ban\n",
       1,
       {"WARN commands.txt line 2 not loaded: it has 1 field, a command line has 2 "
        "(command;translation)",
        "WARN admins.txt line 2: right ban of bob not loaded: commands.txt has no command ban",
        "WARN hosts.txt line 2 not loaded: it has 2 fields, a host line has 3 "
        "(host;port;password)",
        "3 lines or rights would not be loaded"}},
      // Loaded as written, and told.
      {"likely mistakes",
       "kick; /kick\n",
       "127.0.0.1;29999;secret \n",
       "alice ;kick\n",
       0,
       {"WARN adminRights.cfg line 1: prefix \"!!\" is longer than one character; the prefix is "
        "\"!\"",
        "WARN commands.txt line 1: translation \" /kick\" of kick does not start with \"/\": the "
        "host takes it as chat, not as a command",
        "WARN admins.txt line 1: user name \"alice \" has blanks around it",
        "WARN hosts.txt line 1: the password has blanks around it",
        "adminRights.cfg: prefix !, files watched: yes", "hosts.txt: 1 host",
        "commands.txt: 1 command", "admins.txt: 1 admin",
        "4 values look like a mistake but would be loaded as written",
        "Everything loads as written"},
       "prefix=!!\n"},
      // Lines that could never serve: not loaded.
      {"hosts that cannot work",
       "kick;/kick\n",
       "127.0.0.1;29999;pw\n127.0.0.1;29999;pw2\n127.0.0.1;0;pw\n127.0.0.1;29998;"
       "secret-of-16-byt\n",
       "alice;kick\n",
       1,
       {"WARN hosts.txt line 2 not loaded: line 1 lists the host 127.0.0.1:29999 already",
        "WARN hosts.txt line 3 not loaded: port 0 is not a TCP port (1 to 65535)",
        "WARN hosts.txt line 4 not loaded: the password is 16 bytes long; InSim takes at most 15",
        "hosts.txt: 1 host", "3 lines or rights would not be loaded"}},
      // Likely slips, loaded as written; comments load nothing and are told nothing.
      {"slips and comments",
       "# commands\nkick;/kick\n",
       "# hosts\n127.0.0.1;29999;pw\n",
       "# admins\nalice,kick\nbob kick\n",
       0,
       {"WARN adminRights.cfg line 2: key \"watchfiles\" is unknown and not read; the nearest "
        "known key is \"watchFiles\"",
        "WARN admins.txt line 2: user name \"alice,kick\" holds \",\" or blanks where \";\" was "
        "likely meant: fields are separated by \";\"",
        "WARN admins.txt line 3: user name \"bob kick\" holds \",\" or blanks where \";\" was "
        "likely meant: fields are separated by \";\"",
        "adminRights.cfg: prefix $, files watched: yes", "hosts.txt: 1 host",
        "commands.txt: 1 command", "admins.txt: 2 admins",
        "3 values look like a mistake but would be loaded as written",
        "Everything loads as written"},
       "prefix=$\nwatchfiles=false\n"},
      {"bad port",
       "kick;/kick\n",
       "127.0.0.1;x;secret\n",
       "alice;kick\n",
       2,
       {"The service would not start: hosts.txt: Bad port in host line: 127.0.0.1;x;***"}},
      // The line is told whole, up to its password.
      {"bad port, a NUL byte in the line",
       "kick;/kick\n",
       "127.0.0.1\0;x;secret\n"s,
       "alice;kick\n",
       2,
       {"The service would not start: hosts.txt: Bad port in host line: 127.0.0.1\0;x;***"s}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("adminRights.cfg", c.config);
    dir.write("hosts.txt", c.hosts);
    dir.write("commands.txt", c.commands);
    dir.write("admins.txt", c.admins);
    // From another folder, as an operator checks the package's folder (--dir).
    TempDir elsewhere;
    ServiceProcess check(PITWARDEN_SERVICE_BINARY, elsewhere.path(), {},
                         {"--check", "--dir", dir.path().string()});
    EXPECT_EQ(check.waitForExit(10s), c.status) << c.name << "\n" << check.output();
    for (const auto& line : c.lines) {
      EXPECT_NE(check.output().find(line + "\n"), std::string::npos)
          << c.name << ": " << line << "\n"
          << check.output();
    }
    EXPECT_EQ(check.output().find("secret"), std::string::npos);
    // Nothing but the four files.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 4)
        << c.name;
  }

  TempDir empty;
  ServiceProcess missing(PITWARDEN_SERVICE_BINARY, empty.path(), {}, {"--check"});
  EXPECT_EQ(missing.waitForExit(10s), 2);
  EXPECT_NE(missing.output().find("adminRights.cfg"), std::string::npos) << missing.output();

  ServiceProcess help(PITWARDEN_SERVICE_BINARY, empty.path(), {}, {"--help"});
  EXPECT_EQ(help.waitForExit(10s), 0);
  EXPECT_NE(help.output().find("--check"), std::string::npos);
  ServiceProcess version(PITWARDEN_SERVICE_BINARY, empty.path(), {}, {"--version"});
  EXPECT_EQ(version.waitForExit(10s), 0);
  EXPECT_TRUE(version.output().starts_with("pitwarden-service ")) << version.output();
  ServiceProcess unknown(PITWARDEN_SERVICE_BINARY, empty.path(), {}, {"--chek"});
  EXPECT_EQ(unknown.waitForExit(10s), 2);
  EXPECT_NE(unknown.errorOutput().find("unknown argument --chek"), std::string::npos);
}

}  // namespace
