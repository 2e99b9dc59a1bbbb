/*
 * Checks installing and removing a service against a fake manager, through the exit status, the
 * text on the two streams and what the fake holds afterwards. A test prepares a real temporary
 * folder, sets up the fake's answers, then calls install or uninstall once and compares. The fake
 * keeps its services, recorded calls and injected errors between calls, so table cases build a new
 * Installer each time, and tests that install before they uninstall set the state, and clear the
 * record or output where needed, in between.
 */
#include "ScmInstaller.h"

#include <gtest/gtest.h>

#include <sstream>

#include "FakeSetupLayer.h"
#include "FolderAccess.h"
#include "ServiceSid.h"
#include "TempDir.h"

namespace {

using scm::State;

// A folder holding the four files.
struct ServiceFolder {
  TempDir dir;
  ServiceFolder() {
    for (const char* file : {"adminRights.cfg", "hosts.txt", "commands.txt", "admins.txt"}) {
      dir.write(file, "");
    }
  }
};

// The order of the members matters: `installer` is built from the layer and the streams, so they
// must be declared before it to exist when it is constructed and to outlive it.
struct Installer {
  FakeSetupLayer layer;
  std::ostringstream out;
  std::ostringstream err;
  ScmInstaller installer{layer, out, err};
};

bool contains(const std::vector<std::string>& calls, const std::string& call) {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// The service is registered to run this program on the folder (quoted, so that blanks and a
// closing backslash survive), at boot, as its own account, restarted 10 s after a failure; the
// account gets its rights on the folder, and the program is the event source of its lines.
TEST(ScmInstallerTest, RegistersTheServiceOnItsFolderAsItsOwnAccount) {
  ServiceFolder folder;
  // plan() adds entries for things already in the folder, such as logs, so these extras make the
  // comparison of the grants below cover more than a bare set of files.
  std::filesystem::create_directory(folder.dir / "logs");
  folder.dir.write("admins.txt.bak", "");
  Installer i;
  // The blank in this path shows whether the program is quoted in the command line; the fake's
  // default path has none.
  i.layer.program = "C:\\Program Files\\Pitwarden\\pitwarden-service.exe";

  ASSERT_EQ(i.installer.install("Hosts2", folder.dir.path()), 0) << i.err.str();

  ASSERT_TRUE(i.layer.services.contains("Hosts2"));
  const auto& service = i.layer.services.at("Hosts2");
  EXPECT_EQ(service.definition.commandLine,
            "\"C:\\Program Files\\Pitwarden\\pitwarden-service.exe\" --dir \"" +
                folder.dir.path().string() + "\"");
  EXPECT_EQ(service.definition.account, "NT SERVICE\\Hosts2");
  EXPECT_EQ(service.description,
            "Pitwarden admin service for LFS hosts, on the files in " + folder.dir.path().string());
  EXPECT_EQ(service.restartDelay, std::chrono::seconds(10));
  EXPECT_EQ(service.resetAfter, std::chrono::hours(24));
  // The identifier is checked in two halves, because the fake's digest is fixed: here the bytes
  // that went into the hash, and below the text made from the digest that came out.
  EXPECT_EQ(i.layer.hashed, ServiceSid::hashed("Hosts2"));
  const std::string sid = ServiceSid::fromDigest(i.layer.digest);
  std::vector<FolderAccess::Entry> granted;
  // The fake records pairs while plan() returns entries, so they are converted first. Comparing
  // the vectors checks the order of the grants as well as their content.
  for (const auto& [path, grants] : i.layer.grants) {
    granted.push_back({path, grants});
  }
  EXPECT_EQ(granted, FolderAccess::plan(folder.dir.path(), sid));
  EXPECT_EQ(i.layer.eventSources.at("Hosts2"), i.layer.program);
  EXPECT_NE(i.out.str().find("NT SERVICE\\Hosts2 (" + sid + ")"), std::string::npos) << i.out.str();
  EXPECT_NE(i.out.str().find("Start it now with: net start Hosts2\n"), std::string::npos)
      << i.out.str();
  EXPECT_EQ(i.err.str(), "");
}

// Without the four files the service could never start: nothing is registered.
TEST(ScmInstallerTest, AFolderWithoutTheFourFilesIsRefusedBeforeAnythingIsRegistered) {
  // Two of the four files are there, so the message has to name exactly the two that are missing,
  // hosts.txt and admins.txt.
  TempDir dir;
  dir.write("adminRights.cfg", "");
  dir.write("commands.txt", "");
  Installer i;
  EXPECT_EQ(i.installer.install("Pitwarden", dir.path()), 1);
  EXPECT_EQ(i.err.str(), "pitwarden-service: " + dir.path().string() +
                             " has no hosts.txt and admins.txt: the service runs on the four "
                             "files of its folder; put them there first (the zip holds "
                             "examples)\n");

  Installer gone;
  EXPECT_EQ(gone.installer.install("Pitwarden", dir / "gone"), 1);
  EXPECT_EQ(gone.err.str(), "pitwarden-service: " + (dir / "gone").string() + " is not a folder\n");
  // Not even "connect" is recorded, so the folder is checked before the manager is contacted.
  EXPECT_TRUE(i.layer.calls.empty());
  EXPECT_TRUE(gone.layer.calls.empty());
}

// Each refusal of the manager is told in words an operator can act on.
TEST(ScmInstallerTest, TellsWhyTheManagerRefused) {
  ServiceFolder folder;
  // The first three cases have wording of their own. Error 87 has none, so its message ends in
  // what the fake's errorText gives, "error 87".
  const struct {
    std::string failing;
    std::uint32_t error;
    std::string told;
  } cases[] = {
      {"connect", scm::error::ACCESS_DENIED,
       "pitwarden-service: installing the service Pitwarden needs administrator rights: run it "
       "again in a command prompt opened with \"Run as administrator\"\n"},
      {"createService", scm::error::SERVICE_EXISTS,
       "pitwarden-service: a service named Pitwarden is installed already; --uninstall-service "
       "--name Pitwarden removes it\n"},
      {"createService", scm::error::SERVICE_MARKED_FOR_DELETE,
       "pitwarden-service: the service Pitwarden is still being removed: close the Services "
       "window (and any other program that holds it open) and try again\n"},
      {"createService", 87, "pitwarden-service: cannot install the service Pitwarden: error 87\n"},
  };
  for (const auto& c : cases) {
    Installer i;
    // The injected error comes back before the fake changes anything, so the SERVICE_EXISTS case
    // needs no service in the map.
    i.layer.failing[c.failing] = c.error;
    EXPECT_EQ(i.installer.install("Pitwarden", folder.dir.path()), 1);
    EXPECT_EQ(i.err.str(), c.told);
    EXPECT_TRUE(i.layer.services.empty());
    EXPECT_EQ(i.out.str(), "");
  }
}

// A step that fails once the service is registered leaves nothing behind.
TEST(ScmInstallerTest, AStepThatFailsUndoesTheInstallation) {
  ServiceFolder folder;
  // Each case names one step and how its message ends; "error 1" is errorText for the code
  // injected below.
  const struct {
    std::string failing;
    std::string told;
  } cases[] = {
      {"sha1", "cannot work out the identifier of NT SERVICE\\Pitwarden: error 1"},
      {"setDescription", "cannot describe the service: error 1"},
      {"setRestartOnFailure", "cannot have the service restarted after a failure: error 1"},
      {"grantAccess", "cannot give NT SERVICE\\Pitwarden its rights on " +
                          folder.dir.path().string() + ": error 1"},
      {"addEventSource", "cannot register the service's messages with the event log: error 1"},
  };
  for (const auto& c : cases) {
    Installer i;
    i.layer.failing[c.failing] = 1;
    EXPECT_EQ(i.installer.install("Pitwarden", folder.dir.path()), 1) << c.failing;
    // Two lines are expected: the step that failed with its reason, then the outcome for the
    // service as a whole.
    EXPECT_EQ(i.err.str(), "pitwarden-service: " + c.told +
                               "\npitwarden-service: the service Pitwarden was not installed\n");
    // createService is not made to fail in these cases, so a service it registered can leave the
    // map only through deleteService.
    EXPECT_TRUE(i.layer.services.empty()) << c.failing;
    EXPECT_TRUE(i.layer.eventSources.empty()) << c.failing;
  }
}

// A running service is stopped first, then removed with its event source.
TEST(ScmInstallerTest, RemovesTheServiceOnceItHasStopped) {
  ServiceFolder folder;
  Installer i;
  ASSERT_EQ(i.installer.install("Pitwarden", folder.dir.path()), 0);
  // A service in the fake starts out STOPPED, and the fake accepts a stop only from RUNNING, so
  // the state is set by hand.
  i.layer.services.at("Pitwarden").state = State::RUNNING;
  // Drops the calls made by install, so that the positions compared below are those of uninstall
  // alone.
  i.layer.calls.clear();

  EXPECT_EQ(i.installer.uninstall("Pitwarden"), 0) << i.err.str();
  EXPECT_TRUE(i.layer.services.empty());
  EXPECT_TRUE(i.layer.eventSources.empty());
  const auto& calls = i.layer.calls;
  const auto stop = std::find(calls.begin(), calls.end(), "sendControl");
  ASSERT_NE(stop, calls.end());
  // A smaller index means an earlier call: the stop has to be asked for before the service is
  // deleted.
  EXPECT_LT(stop - calls.begin(),
            std::find(calls.begin(), calls.end(), "deleteService") - calls.begin());
  // The stream still holds what install printed, so the comparison starts at "Stopping" and runs
  // to the end of the text.
  EXPECT_EQ(i.out.str().substr(i.out.str().find("Stopping")),
            "Stopping the service Pitwarden...\nRemoved the service Pitwarden; its folder and "
            "files stay as they are.\n");
}

// A service that does not stop is waited for STOP_WAIT, no longer; it goes once it stops.
TEST(ScmInstallerTest, AServiceThatDoesNotStopIsWaitedForABoundedTime) {
  ServiceFolder folder;
  Installer i;
  ASSERT_EQ(i.installer.install("Pitwarden", folder.dir.path()), 0);
  i.layer.services.at("Pitwarden").state = State::RUNNING;
  // A negative count never reaches the fake's countdown, so the service stays STOP_PENDING however
  // often it is waited for.
  i.layer.sleepsToStop = -1;
  // Empties the output of install so that the whole text can be compared below.
  i.out.str("");

  EXPECT_EQ(i.installer.uninstall("Pitwarden"), 0);
  // The fake adds up the times it is asked to sleep without waiting. Equality means that the waits
  // together come to exactly STOP_WAIT, neither giving up early nor running over.
  EXPECT_EQ(i.layer.slept, ScmInstaller::STOP_WAIT);
  EXPECT_TRUE(contains(i.layer.calls, "deleteService"));
  EXPECT_EQ(i.out.str(),
            "Stopping the service Pitwarden...\nThe service Pitwarden did not stop within 30 s: "
            "it is removed once it has stopped.\n");
}

// Only a service that runs this program is removed: a mistyped name never removes another.
TEST(ScmInstallerTest, RemovesOnlyAServiceThatRunsPitwarden) {
  // The cases differ in how the program is found in the command line. The second has a path
  // without quotes. The third has pitwarden-service.exe as the start of a folder name, while the
  // file run is x.exe, so searching the line for the name would be wrong. The last is in capitals
  // and in another folder, and still counts as this program.
  const struct {
    std::string commandLine;  // none: not installed
    int status;
    std::string told;
  } cases[] = {
      {"", 1, "pitwarden-service: no service named Spooler is installed\n"},
      {"C:\\Windows\\System32\\spoolsv.exe", 1,
       "pitwarden-service: the service Spooler runs C:\\Windows\\System32\\spoolsv.exe, not "
       "pitwarden-service.exe: it is left as it is\n"},
      {"\"C:\\Program Files\\pitwarden-service.exe.old\\x.exe\" --dir \"C:\\P\"", 1,
       "pitwarden-service: the service Spooler runs C:\\Program "
       "Files\\pitwarden-service.exe.old\\x.exe, not pitwarden-service.exe: it is left as it "
       "is\n"},
      {"\"D:\\PW\\PITWARDEN-SERVICE.EXE\" --dir \"D:\\PW\"", 0, ""},
  };
  for (const auto& c : cases) {
    Installer i;
    // With an empty command line nothing is put in the map, so the fake answers
    // SERVICE_DOES_NOT_EXIST for the name.
    if (!c.commandLine.empty()) {
      i.layer.services["Spooler"].definition = {"Spooler", c.commandLine, "LocalSystem"};
    }
    EXPECT_EQ(i.installer.uninstall("Spooler"), c.status) << c.commandLine;
    EXPECT_EQ(i.err.str(), c.told);
    // The service must remain exactly when it was there and was refused: true for the second and
    // third cases, false for the first, which never had one, and for the last, which is removed.
    EXPECT_EQ(i.layer.services.contains("Spooler"), c.status != 0 && !c.commandLine.empty());
  }

  Installer notElevated;
  notElevated.layer.failing["connect"] = scm::error::ACCESS_DENIED;
  EXPECT_EQ(notElevated.installer.uninstall("Pitwarden"), 1);
  EXPECT_EQ(notElevated.err.str(),
            "pitwarden-service: removing the service Pitwarden needs administrator rights: run "
            "it again in a command prompt opened with \"Run as administrator\"\n");
}

TEST(ScmInstallerTest, TakesNamesThatNeedNoQuotingAtAPrompt) {
  // The names are printed unquoted in commands to type, such as "net start Hosts2". The list
  // covers both ends of the allowed length, 1 character and 80.
  for (const std::string& name : std::vector<std::string>{"Pitwarden", "pw-2", "Pit_warden.Hosts",
                                                          "7", std::string(80, 'a')}) {
    EXPECT_TRUE(ScmInstaller::isValidName(name)) << name;
  }
  // Refused are the empty name, a '-' or '.' in front, blanks, slashes, quotes and bytes outside
  // ASCII, and 81 characters, one more than the limit.
  for (const std::string& name : std::vector<std::string>{
           "", "-x", ".x", "a b", "a\\b", "a/b", "a\"b", "\xC3\xA9", std::string(81, 'a')}) {
    EXPECT_FALSE(ScmInstaller::isValidName(name)) << name;
  }
}

}  // namespace
