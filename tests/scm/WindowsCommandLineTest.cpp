/*
 * Checks both sides of handling a Windows command line: quoting one argument for it, and finding
 * the program's path at its start.
 */
#include "WindowsCommandLine.h"

#include <gtest/gtest.h>

namespace {

// Quoted as the C runtime reads arguments back: backslashes are doubled only before a quote,
// the closing one included.
TEST(WindowsCommandLineTest, QuotesAnArgumentSoThatItIsReadBackUnchanged) {
  const struct {
    std::string argument;
    std::string quoted;
  } cases[] = {
      {R"(C:\Pitwarden)", R"("C:\Pitwarden")"},
      {R"(C:\Pit warden\)", R"("C:\Pit warden\\")"},
      {R"(C:\)", R"("C:\\")"},
      {R"(\\server\share\x)", R"("\\server\share\x")"},
      {R"(a"b)", R"("a\"b")"},
      {R"(a\"b)", R"("a\\\"b")"},
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WindowsCommandLine::quote(c.argument), c.quoted) << c.argument;
  }
}

TEST(WindowsCommandLineTest, FindsTheProgramOfACommandLine) {
  // A quoted path runs to the next quote, or to the line's end if none comes; an unquoted one ends
  // at the first space.
  const struct {
    std::string line;
    std::string program;
  } cases[] = {
      {R"("C:\Program Files\P\pitwarden-service.exe" --dir "C:\P")",
       R"(C:\Program Files\P\pitwarden-service.exe)"},
      {R"(C:\P\pitwarden-service.exe --dir C:\P)", R"(C:\P\pitwarden-service.exe)"},
      {R"(C:\P\pitwarden-service.exe)", R"(C:\P\pitwarden-service.exe)"},
      {R"("C:\unterminated)", R"(C:\unterminated)"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WindowsCommandLine::program(c.line), c.program) << c.line;
  }
}

}  // namespace
