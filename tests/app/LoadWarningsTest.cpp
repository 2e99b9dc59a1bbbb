/*
 * Checks what loading the four operator files keeps of odd lines and which warnings it tells. Two
 * tables of cases run file contents through load, which hands them to the parser or store for the
 * file named and returns entries and warnings as strings, compared in order. A last test runs the
 * whole service: it collects the warnings logged at start-up, reloads the same contents into a
 * second service and expects the same set, then has a bad port refuse a reload.
 */
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "HostsFile.h"
#include "LoadWarnings.h"
#include "LogCapture.h"
#include "RunningService.h"
#include "ServiceConfig.h"
#include "TempDir.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// The command table the admins' lines of the cases are read against.
constexpr const char* COMMANDS = "kick;/kick\nban;/ban\n";

// What a load of one file takes, an entry a line as the file would hold it, and the warnings
// it tells.
struct Load {
  std::vector<std::string> loaded;
  std::vector<std::string> warnings;
};

// Picks the loader by file name; a name that is neither the config nor the hosts file is taken as
// commands or admins.
Load load(const std::string& file, const std::string& contents) {
  std::ostringstream printed;
  LoadWarnings warnings(printed);
  Load load;
  if (file == ServiceConfig::FILE) {
    // The std::string on the left makes + append the prefix character; on a bare literal it would
    // move the pointer instead.
    load.loaded = {std::string("prefix ") + ServiceConfig::parse(contents, warnings).prefix};
  } else if (file == HostsFile::NAME) {
    std::vector<HostLine> hosts;
    HostsFile::parse(contents, warnings, hosts);
    for (const auto& host : hosts) {
      load.loaded.push_back(host.hostname + ";" + std::to_string(host.port) + ";" + host.password);
    }
  } else {
    const bool commands = file == RightsStore::COMMANDS_FILE;
    TempDir dir;
    // Both files are written whichever is under test. For a commands case the admins file is
    // empty, so no admin entries mix in; for an admins case COMMANDS supplies kick and ban, which
    // are not expected to warn.
    dir.write(RightsStore::COMMANDS_FILE, commands ? contents : COMMANDS);
    dir.write(RightsStore::ADMINS_FILE, commands ? "" : contents);
    RightsStore store(dir.path());
    // The commands must be set before loadAdmins runs, as rights are checked against them: without
    // kick in the table, alice;kick would load as alice alone, with a warning.
    store.setCommandList(store.loadCommands(warnings));
    for (const auto& [command, translation] : store.getCommandsMap()) {
      if (commands) {
        load.loaded.push_back(command + ";" + translation);
      }
    }
    // Admins come by name, not in file order: bob before alice in the file gives alice first. An
    // admin with no right loaded gives the bare name.
    for (const auto& [name, admin] : store.loadAdmins(warnings)) {
      std::string line = name;
      for (const auto& right : admin->getAuthorizations()) {
        line += ";" + right;
      }
      load.loaded.push_back(line);
    }
  }
  for (const auto& warning : warnings.told()) {
    load.warnings.push_back(warning.text);
  }
  return load;
}

// Odd lines of the four files: each is loaded as it stands, as before, or skipped, as before,
// and none of them passes without its warning.
TEST(LoadWarningsTest, EveryOddLineIsNamedWithFileLineAndValueAndLoadsAsItStands) {
  const struct {
    const char* file;
    std::string contents;
    std::vector<std::string> loaded;
    std::vector<std::string> warnings;
  } cases[] = {
      // The prefix: only its first character counts, and '$' when none is set.
      {"adminRights.cfg", "prefix=!\n", {"prefix !"}, {}},
      {"adminRights.cfg",
       "# the command prefix\nprefix=!!\n",
       {"prefix !"},
       {"adminRights.cfg line 2: prefix \"!!\" is longer than one character; the prefix is "
        "\"!\""}},
      {"adminRights.cfg",
       "watchFiles = \\\n  true\nprefix = ! \n",
       {"prefix !"},
       {"adminRights.cfg line 3: prefix \"! \" is longer than one character; the prefix is "
        "\"!\""}},
      {"adminRights.cfg",
       "prefix=\\u00e9x\n",
       {"prefix \xE9"},
       {"adminRights.cfg line 1: prefix \"\\u00E9x\" is longer than one character; the prefix "
        "is \"\\u00E9\""}},
      {"adminRights.cfg",
       "watchFiles=true\nprefix=\n",
       {"prefix $"},
       {"adminRights.cfg line 2: prefix is empty; the prefix is \"$\""}},
      {"adminRights.cfg",
       "",
       {"prefix $"},
       {"adminRights.cfg: no prefix set (key \"prefix\"); the prefix is \"$\""}},
      {"adminRights.cfg",
       "prefixes=!\nwatchFiles=true\nPrefix=!\nprefx=%\nperfix=#\n",
       {"prefix $"},
       {"adminRights.cfg line 3: key \"Prefix\" is not \"prefix\"; the prefix is \"$\"",
        "adminRights.cfg line 4: key \"prefx\" is not \"prefix\"; the prefix is \"$\"",
        "adminRights.cfg line 5: key \"perfix\" is not \"prefix\"; the prefix is \"$\"",
        "adminRights.cfg line 1: key \"prefixes\" is unknown and not read; the nearest known "
        "key is \"prefix\""}},

      // Host lines: host;port;password, and nothing after a blank line. The password is never
      // told.
      {"hosts.txt",
       "10.0.0.1;29901;pw\n10.0.0.2;29902\n",
       {"10.0.0.1;29901;pw"},
       {"hosts.txt line 2 not loaded: it has 2 fields, a host line has 3 (host;port;password)"}},
      {"hosts.txt",
       "10.0.0.2;29902;\n10.0.0.3;29903;;\n",
       {},
       {"hosts.txt line 1 not loaded: the password is empty",
        "hosts.txt line 2 not loaded: the password is empty"}},
      {"hosts.txt",
       "10.0.0.4;29904;pass;word\n;;;\nlfs\n",
       {},
       {"hosts.txt line 1 not loaded: it has 4 fields, a host line has 3 (host;port;password)",
        "hosts.txt line 2 not loaded: it has 0 fields, a host line has 3 (host;port;password)",
        "hosts.txt line 3 not loaded: it has 1 field, a host line has 3 (host;port;password)"}},
      {"hosts.txt",
       "10.0.0.1;29901;pw\n\n10.0.0.2;29902;pw\n \t\nnot a host\n",
       {"10.0.0.1;29901;pw"},
       {"hosts.txt line 3 not loaded: it follows the blank line 2",
        "hosts.txt line 5 not loaded: it follows the blank line 2"}},
      {"hosts.txt",
       " lfs.example;29901;pw \n",
       {" lfs.example;29901;pw "},
       {"hosts.txt line 1: host name \" lfs.example\" has blanks around it",
        "hosts.txt line 1: the password has blanks around it"}},

      // Commands: a translation is sent to the host, which runs it only when it starts with '/'.
      {"commands.txt",
       "kick; /kick\nsay;hello\n",
       {"kick; /kick", "say;hello"},
       {"commands.txt line 1: translation \" /kick\" of kick does not start with \"/\": the host "
        "takes it as chat, not as a command",
        "commands.txt line 2: translation \"hello\" of say does not start with \"/\": the host "
        "takes it as chat, not as a command"}},
      {"commands.txt",
       " kick;/kick\nban\t;/ban\n",
       {" kick;/kick", "ban\t;/ban"},
       {"commands.txt line 1: command \" kick\" has blanks around it",
        "commands.txt line 2: command \"ban\t\" has blanks around it"}},

      // Admins: blanks around a user name or a right are part of it.
      {"admins.txt",
       "alice; kick\n",
       {"alice"},
       {"admins.txt line 1: right \" kick\" of alice has blanks around it",
        "admins.txt line 1: right  kick of alice not loaded: commands.txt has no command  kick"}},
      {"admins.txt",
       "bob;ban\nalice ;kick\n",
       {"alice ;kick", "bob;ban"},
       {"admins.txt line 2: user name \"alice \" has blanks around it"}},
  };
  for (const auto& c : cases) {
    const Load loaded = load(c.file, c.contents);
    EXPECT_EQ(loaded.loaded, c.loaded) << c.file << ":\n" << c.contents;
    EXPECT_EQ(loaded.warnings, c.warnings) << c.file << ":\n" << c.contents;
  }
}

// What can never work, and what is likely not what was meant: a key of adminRights.cfg that the
// service does not read, a host listed twice, a port no TCP port, a password longer than the
// InSim init holds, an admin's line with other separators than ';'. Comment lines load nothing.
TEST(LoadWarningsTest, LinesThatCannotWorkAreNotLoadedAndLikelySlipsAreTold) {
  const struct {
    const char* file;
    std::string contents;
    std::vector<std::string> loaded;
    // Separator slips are told but still load: "bob kick" becomes an admin of that name without
    // rights. "Flame CZE" holds a blank too and gets no warning; unlike the two told, its line has
    // a ';'.
    std::vector<std::string> warnings;
  } cases[] = {
      {"adminRights.cfg",
       "prefix=!\nwatchfiles=false\nwatchFile=false\ncolour=red\n",
       {"prefix !"},
       {"adminRights.cfg line 2: key \"watchfiles\" is unknown and not read; the nearest known key "
        "is \"watchFiles\"",
        "adminRights.cfg line 3: key \"watchFile\" is unknown and not read; the nearest known key "
        "is \"watchFiles\"",
        "adminRights.cfg line 4: key \"colour\" is unknown and not read; the nearest known key is "
        "\"helpFor\""}},

      {"hosts.txt",
       "10.0.0.1;29901;pw\nlfs;29901;pw\n10.0.0.1;29902;pw\n10.0.0.1;29901;other\n",
       {"10.0.0.1;29901;pw", "lfs;29901;pw", "10.0.0.1;29902;pw"},
       {"hosts.txt line 4 not loaded: line 1 lists the host 10.0.0.1:29901 already"}},
      {"hosts.txt",
       "a;0;pw\nb;65536;pw\nc;-1;pw\nd;65535;pw\ne;1;123456789012345\nf;1;1234567890123456\n",
       {"d;65535;pw", "e;1;123456789012345"},
       {"hosts.txt line 1 not loaded: port 0 is not a TCP port (1 to 65535)",
        "hosts.txt line 2 not loaded: port 65536 is not a TCP port (1 to 65535)",
        "hosts.txt line 3 not loaded: port -1 is not a TCP port (1 to 65535)",
        "hosts.txt line 6 not loaded: the password is 16 bytes long; InSim takes at most 15"}},
      // A comment is no host line, not even one with a bad port.
      {"hosts.txt",
       "# the league's hosts\n  #10.0.0.9;x;pw\n10.0.0.1;29901;pw\n\n# spare\n",
       {"10.0.0.1;29901;pw"},
       {}},

      // A comment that reads as a command chat could run was one before comments were read.
      {"commands.txt",
       "#top;/top\n# kick;/kick bans\n #pit;/pit\n# note\nkick;/kick\n",
       {"kick;/kick"},
       {"commands.txt line 1: \"#top;/top\" is a comment, not the command #top (a command word "
        "cannot start with \"#\")"}},

      {"admins.txt",
       "alice,kick,ban\nbob kick\nFlame CZE;ban\n# carol;kick\ndave;ban,kick\n",
       {"alice,kick,ban", "bob kick", "dave", "flame cze;ban"},
       {"admins.txt line 1: user name \"alice,kick,ban\" holds \",\" or blanks where \";\" was "
        "likely meant: fields are separated by \";\"",
        "admins.txt line 2: user name \"bob kick\" holds \",\" or blanks where \";\" was likely "
        "meant: fields are separated by \";\"",
        "admins.txt line 5: right ban,kick of dave not loaded: commands.txt has no command "
        "ban,kick"}},
  };
  for (const auto& c : cases) {
    const Load loaded = load(c.file, c.contents);
    EXPECT_EQ(loaded.loaded, c.loaded) << c.file << ":\n" << c.contents;
    EXPECT_EQ(loaded.warnings, c.warnings) << c.file << ":\n" << c.contents;
  }
}

// A set, so that neither order nor repeats count when the warnings of start-up and of a reload are
// compared.
std::set<std::string> warningsLogged(const LogCapture& log) {
  const auto messages =
      log.messages("it.corvane.LFS.Pitwarden.Pitwarden", log4cplus::WARN_LOG_LEVEL);
  return {messages.begin(), messages.end()};
}

// Start-up and a reload of the same files tell the same warnings.
TEST(LoadWarningsTest, AReloadWarnsOfTheFilesAsStartUpDoes) {
  const RunningService::Files odd{.hosts = "127.0.0.1;1;pw\n127.0.0.1;2\n\n127.0.0.1;3;pw\n",
                                  .commands = "kick; /kick\n",
                                  .admins = "alice ;kick\n",
                                  .config = "prefix = !!\nwatchFiles=false\n"};
  std::set<std::string> atStartUp;
  {
    // The capture has to exist before the service, whose constructor already brings the start-up
    // warnings.
    LogCapture log;
    RunningService service(odd);
    atStartUp = warningsLogged(log);
  }
  // Spelling the set out keeps the comparison after the reload from passing on two empty sets.
  EXPECT_EQ(atStartUp,
            (std::set<std::string>{
                "adminRights.cfg line 1: prefix \"!!\" is longer than one character; the prefix "
                "is \"!\"",
                "hosts.txt line 2 not loaded: it has 2 fields, a host line has 3 "
                "(host;port;password)",
                "hosts.txt line 4 not loaded: it follows the blank line 3",
                "commands.txt line 1: translation \" /kick\" of kick does not start with \"/\": "
                "the host takes it as chat, not as a command",
                "admins.txt line 1: user name \"alice \" has blanks around it",
            }));

  LogCapture log;
  RunningService service({.hosts = "",
                          .commands = "kick;/kick\n",
                          .admins = "alice;kick\n",
                          .config = "prefix=!\nwatchFiles=false\n"});
  // Clean files first: with no warning logged yet, what the comparison after the reload sees comes
  // from the reload.
  EXPECT_TRUE(warningsLogged(log).empty());
  service.dir.write(ServiceConfig::FILE, odd.config);
  service.dir.write(HostsFile::NAME, odd.hosts);
  service.dir.write(RightsStore::COMMANDS_FILE, odd.commands);
  service.dir.write(RightsStore::ADMINS_FILE, odd.admins);
  std::promise<void> reloaded;
  // reloadFiles reports its end through the callback, so the test waits on a promise; the limit of
  // 10 s makes a callback that does not come a failure.
  service.on([&] { service.service().reloadFiles([&] { reloaded.set_value(); }); });
  ASSERT_EQ(reloaded.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(warningsLogged(log), atStartUp);

  // A bad port keeps the hosts loaded; its line is told whole up to its password.
  service.dir.write(HostsFile::NAME, "127.0.0.1\0;x;secret\n"s);
  // A new promise, as one can be set only once. The callback is expected for a refused reload as
  // well.
  std::promise<void> refused;
  service.on([&] { service.service().reloadFiles([&] { refused.set_value(); }); });
  ASSERT_EQ(refused.get_future().wait_for(10s), std::future_status::ready);
  // Port x is no number, and that refuses the whole file, where port 0 in the table above costs
  // only its own line. The s suffix keeps the characters after \0; without it the text would end
  // at 127.0.0.1.
  EXPECT_EQ(log.messages("it.corvane.LFS.Pitwarden.Pitwarden", log4cplus::ERROR_LOG_LEVEL),
            std::vector<std::string>{"hosts.txt not reloaded: Bad port in host line: "
                                     "127.0.0.1\0;x;***; the hosts loaded stay"s});
  EXPECT_EQ(service.on([&] { return service.service().getHosts().size(); }), 1u);
}

}  // namespace
