/*
 * Checks the launcher from stored template to finished command without starting a process.
 * Launching expands the tokens in the template, looks for the launcher's own path, puts it in
 * place of the marker, appends the arguments and runs the result through the platform. The fake
 * platform is set up before a launch and read afterwards; its records add up over several launches
 * in one test, while each test starts with a new fixture. Some tests call runCommand directly, to
 * check the failure texts without a template.
 */
#include "Launcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FakePlatformLayer.h"

namespace pitwarden::launcher::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What a launch leaves behind: its return value and the template field as launch() changed it.
struct Outcome {
  int status;
  std::string storedTemplate;
};

class LauncherTest : public ::testing::Test {
 protected:
  // The first argument is the program name. The strings are taken by value because argv needs
  // pointers to text that may be written to.
  Outcome launchWith(const std::string& storedTemplate, std::vector<std::string> arguments) {
    // Filled with zeros, so the copied template is terminated as long as it is shorter than the
    // field.
    char field[kCommandTemplateSize] = {};
    EXPECT_LT(storedTemplate.size(), sizeof field);
    std::memcpy(field, storedTemplate.data(), storedTemplate.size());
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
      argv.push_back(argument.data());
    }
    // As in main, argv ends with a null pointer that argc does not count.
    argv.push_back(nullptr);
    const int status =
        launch(platform, field, static_cast<int>(arguments.size()), argv.data(), platform.envp());
    return {status, field};
  }

  // Also checks the caption of each box, so tests compare texts alone.
  std::vector<std::string> boxTexts() const {
    std::vector<std::string> texts;
    for (const FakePlatformLayer::Box& box : platform.boxes) {
      EXPECT_EQ(box.caption, "Error");
      texts.push_back(box.text);
    }
    return texts;
  }

  FakePlatformLayer platform;
};

// One launch and the single command expected from it; the environment and files are the fake
// platform's.
struct CommandCase {
  const char* storedTemplate;
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
  std::vector<std::string> files;
  std::string command;
};

// GoogleTest finds this by the argument's type and uses it to show the case when a test fails.
void PrintTo(const CommandCase& c, std::ostream* out) {
  *out << c.storedTemplate;
}

// The fixture is no parameterised one itself, so the parameter comes in through the second base.
class BuildsCommand : public LauncherTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(BuildsCommand, FromTemplateOwnPathAndArguments) {
  const CommandCase& c = GetParam();
  platform.environment = c.environment;
  platform.files = c.files;
  const Outcome run = launchWith(c.storedTemplate, c.arguments);
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(platform.commands, ElementsAre(c.command));
  EXPECT_THAT(platform.boxes, IsEmpty());
}

// The first entry is no Path entry and has to be passed over by the search.
const std::vector<std::string> kPathAB = {"ComSpec=C:\\Windows\\cmd.exe", "Path=C:\\A;C:\\B"};
const std::vector<std::string> kInB = {"C:\\B\\Pitwarden.exe"};
// Holds the marker twice; the first OwnPath case expects the second one to stay as it is.
const char kMarker2[] = "run XYZkantoLocationXYZ XYZkantoLocationXYZ";

// Each argument follows a single blank, even an empty one, so the third case ends in a blank. With
// an empty template the command starts with that blank: " x".
INSTANTIATE_TEST_SUITE_P(
    Arguments, BuildsCommand,
    ::testing::Values(
        CommandCase{"java -jar Pitwarden.exe", {"Pitwarden"}, {}, {}, "java -jar Pitwarden.exe"},
        CommandCase{"java -jar Pitwarden.exe",
                    {"Pitwarden", "a", "b"},
                    {},
                    {},
                    "java -jar Pitwarden.exe a b"},
        // Quotes the start-up code removed are not put back.
        CommandCase{"svc", {"Pitwarden", "a b", "\"c\"", ""}, {}, {}, "svc a b \"c\" "},
        CommandCase{"", {"Pitwarden", "x"}, {}, {}, " x"}));

// The suffix is added unless the name already ends in it, in any letter case: "pw.Exe" stays,
// while "exe" becomes "exe.exe". A hit yields the Path element joined with the name as typed, not
// the spelling of the file found. Without a hit the bare name with its suffix is used.
INSTANTIATE_TEST_SUITE_P(
    OwnPath, BuildsCommand,
    ::testing::Values(
        CommandCase{
            kMarker2, {"Pitwarden"}, kPathAB, kInB, "run C:\\B\\Pitwarden.exe XYZkantoLocationXYZ"},
        CommandCase{"\"XYZkantoLocationXYZ\" -x",
                    {"Pitwarden", "a"},
                    kPathAB,
                    kInB,
                    "\"C:\\B\\Pitwarden.exe\" -x a"},
        // The marker may come from a token's value.
        CommandCase{"run ${env:WHERE}",
                    {"Pitwarden"},
                    {"WHERE=XYZkantoLocationXYZ", "Path=C:\\B"},
                    kInB,
                    "run C:\\B\\Pitwarden.exe"},
        CommandCase{"XYZkantoLocationXYZ", {"PITWARDEN.EXE"}, {}, {}, "PITWARDEN.EXE"},
        CommandCase{"XYZkantoLocationXYZ", {"Pitwarden"}, {}, {}, "Pitwarden.exe"},
        CommandCase{
            "XYZkantoLocationXYZ", {"pw.Exe"}, {"Path=C:\\B"}, {"C:\\B\\PW.EXE"}, "C:\\B\\pw.Exe"},
        CommandCase{"XYZkantoLocationXYZ", {"exe"}, {}, {}, "exe.exe"},
        // An empty element ends the search of its entry.
        CommandCase{"XYZkantoLocationXYZ", {"Pitwarden"}, {"Path=;C:\\B"}, kInB, "Pitwarden.exe"},
        CommandCase{
            "XYZkantoLocationXYZ", {"Pitwarden"}, {"Path=C:\\A;;C:\\B"}, kInB, "Pitwarden.exe"},
        // Every Path entry is searched in environment order, whatever its letter case; PATHEXT
        // is no Path entry.
        CommandCase{"XYZkantoLocationXYZ",
                    {"Pitwarden"},
                    {"PATHEXT=C:\\B", "Path=C:\\A", "PATH=C:\\B"},
                    kInB,
                    "C:\\B\\Pitwarden.exe"},
        // Started by a full path, the program name is the own path.
        CommandCase{
            "XYZkantoLocationXYZ", {"C:\\B\\Pitwarden"}, kPathAB, kInB, "C:\\B\\Pitwarden.exe"},
        CommandCase{"no marker", {"Pitwarden", "1"}, kPathAB, kInB, "no marker 1"}));

// No file exists here, so the search goes through the whole list.
TEST_F(LauncherTest, SearchesEveryPathElementInOrder) {
  platform.environment = kPathAB;
  launchWith(kMarker2, {"Pitwarden"});
  EXPECT_THAT(platform.filesAsked, ElementsAre("C:\\A\\Pitwarden.exe", "C:\\B\\Pitwarden.exe"));
}

// The semicolon at the end of the entry adds no third question.
TEST_F(LauncherTest, SearchesEvenWithoutMarker) {
  platform.environment = {"Path=C:\\A;C:\\B;"};
  launchWith("java -jar Pitwarden.exe", {"Pitwarden"});
  EXPECT_THAT(platform.filesAsked, ElementsAre("C:\\A\\Pitwarden.exe", "C:\\B\\Pitwarden.exe"));
}

// With an empty suffix the name is searched as it is, and the colon parts the list instead of the
// semicolon.
TEST_F(LauncherTest, PosixPlatformSearchesWithItsOwnSeparators) {
  platform.separator = '/';
  platform.listSeparator = ':';
  platform.suffix = "";
  platform.environment = {"PATH=/usr/bin:/opt/pw"};
  platform.files = {"/opt/pw/Pitwarden"};
  launchWith("exec XYZkantoLocationXYZ", {"Pitwarden", "-v"});
  EXPECT_THAT(platform.filesAsked, ElementsAre("/usr/bin/Pitwarden", "/opt/pw/Pitwarden"));
  EXPECT_THAT(platform.commands, ElementsAre("exec /opt/pw/Pitwarden -v"));
}

// Tokens are replaced in the stored field itself, but the marker is not: the own path goes into
// the command alone.
TEST_F(LauncherTest, StoresTheExpandedTemplate) {
  platform.environment = {"JAVA=C:\\jre\\java"};
  const Outcome run = launchWith("${env:JAVA} -jar XYZkantoLocationXYZ", {"Pitwarden"});
  EXPECT_EQ(run.storedTemplate, "C:\\jre\\java -jar XYZkantoLocationXYZ");
}

constexpr char kNothingOnStandardError[] =
    "\n\nExit status 1.\nIt wrote nothing to its standard error.";

TEST_F(LauncherTest, ExitStatusIsTheCommandsAndFailureIsShown) {
  platform.commandStatus = 0;
  EXPECT_EQ(launchWith("cmd /c exit", {"Pitwarden", "0"}).status, 0);
  EXPECT_THAT(platform.boxes, IsEmpty());

  // The status comes from the fake platform, not from the "exit 1" in the command text.
  platform.commandStatus = 1;
  EXPECT_EQ(launchWith("cmd /c exit", {"Pitwarden", "1"}).status, 1);
  EXPECT_THAT(boxTexts(), ElementsAre(std::string("Executing\ncmd /c exit 1\nfailed.") +
                                      kNothingOnStandardError));

  // Boxes add up over launches, so the earlier one has to go before the next check.
  platform.boxes.clear();
  platform.commandStatus = -1;
  EXPECT_EQ(launchWith("nowhere", {"Pitwarden"}).status, -1);
  EXPECT_THAT(boxTexts(), ElementsAre("Executing\nnowhere\nfailed.\n\nExit status -1.\nIt wrote "
                                      "nothing to its standard error."));
}

// One failed command: what the platform reports about it and the explanation that must follow the
// fixed text. With started false, the status is left out of that explanation.
struct Reason {
  const char* what;
  int status;
  bool started;
  std::string systemText;
  std::string errorTail;
  std::string shown;  // after "Executing\nsvc\nfailed.\n\n"
};

void PrintTo(const Reason& r, std::ostream* out) {
  *out << r.what;
}

class SaysWhyTheCommandFailed : public LauncherTest,
                                public ::testing::WithParamInterface<Reason> {};

TEST_P(SaysWhyTheCommandFailed, AfterTheFixedText) {
  const Reason& r = GetParam();
  platform.commandStatus = r.status;
  platform.commandTrace.started = r.started;
  // The texts are copied into fixed arrays of the trace, so a new case must fit them with its
  // closing NUL.
  std::strcpy(platform.commandTrace.systemText, r.systemText.c_str());
  std::strcpy(platform.commandTrace.errorTail, r.errorTail.c_str());
  EXPECT_EQ(runCommand(platform, "svc"), r.status);
  EXPECT_THAT(boxTexts(), ElementsAre("Executing\nsvc\nfailed.\n\n" + r.shown));
}

// -1073741819 is 0xC0000005 read as a signed 32-bit number. A full stop is added after the
// system's text unless it already ends in one, as "ended by signal 15." does.
INSTANTIATE_TEST_SUITE_P(
    Reasons, SaysWhyTheCommandFailed,
    ::testing::Values(
        Reason{"its standard error", 1, true, "",
               "pitwarden-service: Cannot read C:\\pw\\hosts.txt: No such file or directory",
               "Exit status 1.\nThe last lines of its standard error:\npitwarden-service: Cannot "
               "read C:\\pw\\hosts.txt: No such file or directory"},
        Reason{"lines of it", 3, true, "", "one\ntwo",
               "Exit status 3.\nThe last lines of its standard error:\none\ntwo"},
        Reason{"a status the system explains", -1073741819, true, "0xC0000005 Access denied", "",
               "Exit status -1073741819: 0xC0000005 Access denied.\nIt wrote nothing to its "
               "standard error."},
        Reason{"one full stop", 143, true, "ended by signal 15.", "x",
               "Exit status 143: ended by signal 15.\nThe last lines of its standard error:\nx"},
        Reason{"no command processor", -1, false, "No such file or directory", "",
               "The command processor could not be run: No such file or directory."}));

TEST_F(LauncherTest, AnOwnConsoleStaysOpenAfterAFailureUntilAKey) {
  platform.ownConsole = true;
  platform.commandStatus = 0;
  EXPECT_EQ(runCommand(platform, "svc"), 0);
  platform.commandStatus = 2;
  EXPECT_EQ(runCommand(platform, "svc"), 2);
  // The successful run leaves one event, its command. The failed one leaves three: the command,
  // the box and then the wait for a key, so the reason is shown before the console can close.
  ASSERT_EQ(platform.events.size(), 4u);
  EXPECT_EQ(platform.events[0], "svc");
  EXPECT_EQ(platform.events[1], "svc");
  EXPECT_TRUE(platform.events[2].starts_with("Executing\nsvc\nfailed."));
  EXPECT_EQ(platform.events[3], "key: \nThe command failed. Press a key to close this window.\n");

  // A console the user opened, or none, is not held.
  platform.events.clear();
  platform.ownConsole = false;
  EXPECT_EQ(runCommand(platform, "svc"), 2);
  ASSERT_EQ(platform.events.size(), 2u);
  EXPECT_TRUE(platform.events[1].starts_with("Executing\nsvc\nfailed."));
}

// A token type that is not known stops the launch: one box, status -1 and no command.
TEST_F(LauncherTest, UnknownTokenTypeRunsNothing) {
  const Outcome run = launchWith("cmd /c echo ${bogus:x}", {"Pitwarden"});
  EXPECT_EQ(run.status, -1);
  EXPECT_THAT(platform.commands, IsEmpty());
  EXPECT_THAT(boxTexts(), ElementsAre("Error in string substitution:\n\nCannot handle type of "
                                      "token \"bogus:x\" - it is unknown"));
}

// Here the token types are known and only the names are missing. Each such token gives a box and
// expands to nothing, leaving "[]", and the command still runs; the shared event list shows that
// both boxes come first.
TEST_F(LauncherTest, ReportedTokenFailuresStillRunTheCommandAfterTheBox) {
  const Outcome run = launchWith("svc [${env:NOPE}] [${app:other}]", {"Pitwarden"});
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(platform.events,
              ElementsAre("Error in string substitution:\n\nEnviroment variable \"NOPE\" does "
                          "not exist",
                          "Error in string substitution:\n\nApp variable \"other\" does not exist",
                          "svc [] []"));
}

// A launch whose text outgrows a buffer, and the one message it must give.
struct Refusal {
  std::string storedTemplate;
  std::vector<std::string> arguments;
  std::string message;
};

void PrintTo(const Refusal& r, std::ostream* out) {
  *out << r.message;
}

class RefusesOverlongText : public LauncherTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusesOverlongText, WithOneMessageAndNothingRun) {
  const Refusal& r = GetParam();
  // V supplies 100 characters for the template case. The Path entry makes the search join a
  // directory to the program name.
  platform.environment = {"V=" + std::string(100, 'v'), "Path=C:\\B"};
  const Outcome run = launchWith(r.storedTemplate, r.arguments);
  EXPECT_EQ(run.status, -1);
  EXPECT_THAT(platform.commands, IsEmpty());
  EXPECT_THAT(boxTexts(), ElementsAre(r.message));
}

// The first three cases come to 100 + 28 = 128 characters for a limit of 127, then 4 + 508 = 512
// and 13 + 1 + 100 + 1 + 400 = 515 for a limit of 511. In the last, 508 letters and ".exe" make
// 512 before any directory is added, and the launch is refused although the template has no
// marker.
INSTANTIATE_TEST_SUITE_P(
    Buffers, RefusesOverlongText,
    ::testing::Values(
        Refusal{"${env:V}" + std::string(28, 't'),
                {"Pitwarden"},
                "The expanded command template is longer than 127 characters; nothing was run."},
        Refusal{"svc",
                {"Pitwarden", std::string(508, 'a')},
                "The command is longer than 511 characters; nothing was run."},
        Refusal{"XYZkantoLocationXYZ " + std::string(100, 't'),
                {"Pitwarden", std::string(400, 'a')},
                "The command is longer than 511 characters; nothing was run."},
        Refusal{"svc",
                {std::string(508, 'p')},
                "The path of the launcher is longer than 511 characters; nothing was run."}));

// The counterpart of the refusals above, one character shorter: 100 + 27 = 127 for the template
// and 4 + 507 = 511 for the command.
TEST_F(LauncherTest, TextsAtTheirLimitsRun) {
  platform.environment = {"V=" + std::string(100, 'v')};
  const Outcome expanded = launchWith("${env:V}" + std::string(27, 't'), {"Pitwarden"});
  EXPECT_EQ(expanded.status, 0);
  EXPECT_EQ(expanded.storedTemplate.size(), 127u);

  const Outcome longest = launchWith("svc", {"Pitwarden", std::string(507, 'a')});
  EXPECT_EQ(longest.status, 0);
  ASSERT_EQ(platform.commands.size(), 2u);
  EXPECT_EQ(platform.commands[1].size(), 511u);
  EXPECT_THAT(platform.boxes, IsEmpty());
}

TEST_F(LauncherTest, FailureBoxShowsTheLongestCommandAndReasonWhole) {
  const std::string command = "svc " + std::string(507, 'a');
  // The smallest int is written as a difference because 2147483648 does not fit an int. It also
  // has the longest decimal form, 11 characters, which the box text must hold.
  platform.commandStatus = -2147483647 - 1;
  // Fills the array up to its last byte, which is left for the NUL. sizeof gives the capacity
  // because the member is an array.
  const std::string systemText(sizeof platform.commandTrace.systemText - 1, 's');
  const std::string errorTail(sizeof platform.commandTrace.errorTail - 1, 'e');
  std::strcpy(platform.commandTrace.systemText, systemText.c_str());
  std::strcpy(platform.commandTrace.errorTail, errorTail.c_str());
  EXPECT_EQ(runCommand(platform, command.c_str()), platform.commandStatus);
  EXPECT_THAT(boxTexts(), ElementsAre("Executing\n" + command +
                                      "\nfailed.\n\nExit status -2147483648: " + systemText +
                                      ".\nThe last lines of its standard error:\n" + errorTail));
}

// runCommand checks the length itself, so a caller that does not go through launch() is refused at
// 512 characters as well.
TEST_F(LauncherTest, RunCommandRefusesWhatNoBufferHolds) {
  const std::string command(512, 'c');
  EXPECT_EQ(runCommand(platform, command.c_str()), -1);
  EXPECT_THAT(platform.commands, IsEmpty());
  EXPECT_THAT(boxTexts(),
              ElementsAre("The command is longer than 511 characters; nothing was run."));
}

// With argc 0 and a null environment there is neither a name nor a Path to search. The marker
// becomes the empty name plus the suffix, ".exe", while the app token still yields a full file
// name, which therefore does not come from argv.
TEST_F(LauncherTest, MissingProgramNameIsAnEmptyOne) {
  char field[kCommandTemplateSize] = "XYZkantoLocationXYZ ${app:absolutename}";
  char* argv[] = {nullptr};
  EXPECT_EQ(launch(platform, field, 0, argv, nullptr), 0);
  EXPECT_THAT(platform.commands, ElementsAre(".exe Pitwarden.exe"));
}

// A null caption must become an empty string before it reaches the platform, as the fake builds a
// std::string from it.
TEST_F(LauncherTest, ShowErrorWithoutCaptionUsesAnEmptyOne) {
  showError(platform, nullptr, "text");
  EXPECT_THAT(platform.boxes, ElementsAre(FakePlatformLayer::Box{"", "text"}));
}

}  // namespace
}  // namespace pitwarden::launcher::test
