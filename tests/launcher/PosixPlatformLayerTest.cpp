/*
 * Exercises the POSIX platform layer against the real system: the shell, the process environment,
 * /proc and standard error. Command tests go through run(), which hands back the exit status and
 * leaves the details in a CommandTrace; the others call a layer of their own. Where the layer
 * writes to standard error, the test captures it before the call.
 */
#include "PosixPlatformLayer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace pitwarden::launcher::test {
namespace {

int run(const char* command, CommandTrace& trace) {
  PosixPlatformLayer platform;
  return platform.runSystem(command, trace);
}

TEST(PosixPlatformLayerTest, RunsThroughTheShellAndReturnsTheExitStatus) {
  CommandTrace trace;
  EXPECT_EQ(run("exit 0", trace), 0);
  EXPECT_EQ(run("exit 3", trace), 3);
  // The shell itself did start, so this counts as started with status 127. Its complaint goes to
  // /dev/null, which keeps errorTail empty for the check below.
  EXPECT_EQ(run("/nonexistent/command 2>/dev/null", trace), 127);
  EXPECT_TRUE(trace.started);
  EXPECT_STREQ(trace.errorTail, "");
  EXPECT_STREQ(trace.systemText, "");

  CommandTrace killed;
  // $$ is the shell's own process id, so the shell dies by the signal instead of reporting a
  // child's death: 128 + 15 gives 143.
  EXPECT_EQ(run("kill -TERM $$", killed), 128 + 15);
  EXPECT_STREQ(killed.systemText, "ended by signal 15 (Terminated)");
}

TEST(PosixPlatformLayerTest, PassesStandardErrorOnAndKeepsItsLastLines) {
  CommandTrace trace;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run("echo one >&2; echo out; echo two >&2; exit 4", trace), 4);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "one\ntwo\n");
  // The kept tail drops the final newline that the passed-on output still has, and "out" is absent
  // because it went to standard output.
  EXPECT_STREQ(trace.errorTail, "one\ntwo");

  CommandTrace missing;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run("/nonexistent/service", missing), 127);
  ::testing::internal::GetCapturedStderr();
  // The wording of the message differs between shells, so only the path is looked for.
  EXPECT_NE(std::string(missing.errorTail).find("/nonexistent/service"), std::string::npos)
      << missing.errorTail;
}

TEST(PosixPlatformLayerTest, StopsReadingStandardErrorThatALeftProcessHolds) {
  // The background sleep keeps the command's standard error open long after the command ended.
  const std::string pidFile = ::testing::TempDir() + "/left-behind.pid";
  // The shell exits with 5 at once while sleep still holds the pipe's writing end. Waiting for end
  // of file would block for up to 300 seconds.
  const std::string command = "sleep 300 >&2 & echo $! > '" + pidFile + "'; echo left >&2; exit 5";
  CommandTrace trace;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run(command.c_str(), trace), 5);
  ::testing::internal::GetCapturedStderr();
  EXPECT_STREQ(trace.errorTail, "left");
  // Ends the sleep, which would otherwise outlive the test.
  const int killed =
      std::system(("kill $(cat '" + pidFile + "'); rm -f '" + pidFile + "'").c_str());
  EXPECT_EQ(killed, 0);
}

TEST(PosixPlatformLayerTest, FindsExistingFilesOnly) {
  PosixPlatformLayer platform;
  EXPECT_TRUE(platform.fileExists("/proc/self/exe"));
  EXPECT_FALSE(platform.fileExists("/nonexistent/file"));
}

TEST(PosixPlatformLayerTest, ReadsTheEnvironment) {
  PosixPlatformLayer platform;
  setenv("PITWARDEN_LAYER_TEST", "value", 1);
  EXPECT_STREQ(platform.getEnvironmentVariable("PITWARDEN_LAYER_TEST"), "value");
  unsetenv("PITWARDEN_LAYER_TEST");
  EXPECT_EQ(platform.getEnvironmentVariable("PITWARDEN_LAYER_TEST"), nullptr);
}

TEST(PosixPlatformLayerTest, HasNoRegistry) {
  PosixPlatformLayer platform;
  char data[16];
  std::size_t size = sizeof data;
  EXPECT_EQ(platform.readRegistryValue(RegistryRoot::kCurrentUser, "Software", "x", data, &size),
            RegistryRead::kNoKey);
}

TEST(PosixPlatformLayerTest, NamesTheRunningProgramsFile) {
  PosixPlatformLayer platform;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  char buffer[4096];
  EXPECT_EQ(platform.moduleFileName("anything", buffer, sizeof buffer), self.size());
  EXPECT_EQ(buffer, self);

  char small[4];
  // A cut name returns the full buffer size. A name that fits returns at most size - 1, so 4 here
  // can only mean truncation, with three characters and the NUL stored.
  EXPECT_EQ(platform.moduleFileName("anything", small, sizeof small), sizeof small);
  EXPECT_EQ(small[3], '\0');
}

TEST(PosixPlatformLayerTest, NeverHoldsATerminal) {
  PosixPlatformLayer platform;
  EXPECT_FALSE(platform.consoleIsOwn());
}

TEST(PosixPlatformLayerTest, ShowsMessagesOnStandardErrorWithTheirCaption) {
  PosixPlatformLayer platform;
  ::testing::internal::CaptureStderr();
  platform.showMessage("Error", "Executing\nx\nfailed.");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error: Executing\nx\nfailed.\n");
}

}  // namespace
}  // namespace pitwarden::launcher::test
