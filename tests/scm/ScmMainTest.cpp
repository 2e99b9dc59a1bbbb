/*
 * Checks how the program's entry picks between running as a service, running as a console program,
 * and installing or removing the service. Program calls ScmMain::main with both fakes and two
 * callbacks that only note that they ran, so a test can tell the path taken from the flags, the
 * exit status and what the fakes recorded.
 */
#include "ScmMain.h"

#include <gtest/gtest.h>

#include <sstream>

#include "FakeRunLayer.h"
#include "FakeSetupLayer.h"
#include "TempDir.h"

namespace {

// One run of the program's Windows entry with a command line.
struct Program {
  FakeRunLayer run;
  FakeSetupLayer setup;
  std::ostringstream out;
  std::ostringstream err;
  std::vector<std::string> consoleArgs;
  bool console = false;
  bool ranService = false;

  // Builds an argv as a C program gets it, with the program's name first. The pointers refer to
  // the strings in `args`, so the name is inserted before they are taken and `args` is not changed
  // afterwards.
  int main(std::vector<std::string> args) {
    args.insert(args.begin(), "pitwarden-service.exe");
    std::vector<char*> argv;
    for (auto& arg : args) {
      argv.push_back(arg.data());
    }
    return ScmMain::main(
        static_cast<int>(argv.size()), argv.data(), run, setup,
        [this](int argc, char** given) {
          console = true;
          // Leaves out argv[0], so the arguments can be compared directly with those the test
          // passed in.
          consoleArgs.assign(given + 1, given + argc);
          // A value the other paths in these tests do not return, so a result of 42 shows that the
          // console's status was passed through.
          return 42;
        },
        [this](const ManagedRun&) {
          ranService = true;
          return 0;
        },
        out, err);
  }
};

void writeFourFiles(const TempDir& dir) {
  for (const char* file : {"adminRights.cfg", "hosts.txt", "commands.txt", "admins.txt"}) {
    dir.write(file, "");
  }
}

// The command lines the manager runs go to the dispatcher first; the console program runs
// when the manager did not start the process, and for every other command line.
TEST(ScmMainTest, RunsAsTheServiceOnlyWhenTheManagerStartedIt) {
  Program service;
  EXPECT_EQ(service.main({"--dir", "C:\\Pitwarden"}), 0);
  EXPECT_TRUE(service.ranService);
  EXPECT_FALSE(service.console);
  EXPECT_EQ(service.run.folder, std::filesystem::path("C:\\Pitwarden"));

  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--dir", "x"}}) {
    Program console;
    // This is the error Windows gives a process that the service control manager did not start; it
    // has to lead to the console and not to a failure.
    console.run.dispatcherError = scm::error::FAILED_SERVICE_CONTROLLER_CONNECT;
    EXPECT_EQ(console.main(args), 42);
    EXPECT_EQ(console.consoleArgs, args);
    EXPECT_FALSE(console.ranService);
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--check"}, {"--help"}, {"--dir"}, {"--dir", "x", "--check"}}) {
    // The dispatcher would succeed here, as dispatcherError is 0, and the service's main would
    // run. An empty `registered` and a status of 42 therefore show that these command lines went
    // straight to the console.
    Program console;
    EXPECT_EQ(console.main(args), 42);
    EXPECT_EQ(console.consoleArgs, args);
    EXPECT_TRUE(console.run.registered.empty()) << "the dispatcher was not tried";
  }

  Program broken;
  // Another dispatcher error does not fall back to the console: it is reported, and the exit
  // status is 1.
  broken.run.dispatcherError = scm::error::ACCESS_DENIED;
  EXPECT_EQ(broken.main({}), 1);
  EXPECT_EQ(broken.err.str(), "pitwarden-service: cannot run as a service: error 5\n");
}

TEST(ScmMainTest, InstallsAndRemovesWithTheNameAndFolderGiven) {
  TempDir dir;
  writeFourFiles(dir);
  Program named;
  EXPECT_EQ(named.main({"--install-service", "--dir", dir.path().string(), "--name", "Hosts2"}), 0)
      << named.err.str();
  EXPECT_EQ(named.setup.services.at("Hosts2").definition.commandLine,
            "\"C:\\Pitwarden\\pitwarden-service.exe\" --dir \"" + dir.path().string() + "\"");

  // By default the name is Pitwarden and the folder the working one.
  Program plain;
  {
    const WorkingDirectory inFolder(dir.path());
    EXPECT_EQ(plain.main({"--install-service"}), 0) << plain.err.str();
  }
  // The folder is taken from the working directory here, so the expected path is the canonical
  // one, which can differ from dir.path() if that goes through a link.
  EXPECT_EQ(plain.setup.services.at("Pitwarden").definition.commandLine,
            "\"C:\\Pitwarden\\pitwarden-service.exe\" --dir \"" +
                std::filesystem::canonical(dir.path()).string() + "\"");

  // The same Program is used again, so its fake still holds the service installed above, and the
  // default name has to find it.
  EXPECT_EQ(plain.main({"--uninstall-service"}), 0) << plain.err.str();
  EXPECT_TRUE(plain.setup.services.empty());
  EXPECT_FALSE(plain.console);
}

TEST(ScmMainTest, TellsWhatIsWrongWithTheOptions) {
  // An option is refused for being unknown, repeated, not meant for the command or without its
  // value; the last case fails on the name's own rule.
  const struct {
    std::vector<std::string> args;
    std::string told;
  } cases[] = {
      {{"--install-service", "--port", "1"},
       "pitwarden-service: --install-service takes --name and --dir once each, not --port\n"},
      {{"--install-service", "--name", "a", "--name", "b"},
       "pitwarden-service: --install-service takes --name and --dir once each, not --name\n"},
      {{"--uninstall-service", "--dir", "x"},
       "pitwarden-service: --uninstall-service takes --name once each, not --dir\n"},
      {{"--install-service", "--dir"}, "pitwarden-service: --dir needs a value\n"},
      {{"--uninstall-service", "--name", "a b"},
       "pitwarden-service: a service name is 1 to 80 letters, digits, '-', '_' or '.', starting "
       "with a letter or digit, not \"a b\"\n"},
  };
  for (const auto& c : cases) {
    Program program;
    // Wrong options give 2, while a refused installation gives 1. The empty record below shows
    // that they are found before the setup layer is called at all.
    EXPECT_EQ(program.main(c.args), 2);
    EXPECT_EQ(program.err.str(), c.told);
    EXPECT_TRUE(program.setup.calls.empty());
  }
}

}  // namespace
