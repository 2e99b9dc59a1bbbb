#include "PosixPlatformLayer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace pitwarden::launcher::test {
namespace {

TEST(PosixPlatformLayerTest, RunsThroughTheShellAndReturnsTheExitStatus) {
  PosixPlatformLayer platform;
  EXPECT_EQ(platform.runSystem("exit 0"), 0);
  EXPECT_EQ(platform.runSystem("exit 3"), 3);
  EXPECT_EQ(platform.runSystem("kill -TERM $$"), 128 + 15);
  EXPECT_EQ(platform.runSystem("/nonexistent/command 2>/dev/null"), 127);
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
  EXPECT_EQ(platform.moduleFileName("anything", small, sizeof small), sizeof small);
  EXPECT_EQ(small[3], '\0');
}

TEST(PosixPlatformLayerTest, ShowsMessagesOnStandardErrorWithTheirCaption) {
  PosixPlatformLayer platform;
  ::testing::internal::CaptureStderr();
  platform.showMessage("Error", "Executing\nx\nfailed.");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error: Executing\nx\nfailed.\n");
}

}  // namespace
}  // namespace pitwarden::launcher::test
