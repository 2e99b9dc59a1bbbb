/*
 * Checks how ${env:...}, ${reg:...} and ${app:...} tokens expand, using a fake platform that
 * supplies the variables, registry values and executable path and records message boxes. Most
 * tests go through expand(), which runs substituteTokens and collects the result with its
 * messages. Two kinds of failure are kept apart: a token that cannot be resolved adds a message
 * and no text but lets the launcher go on, while an unknown token type or an overflow returns
 * false with a single message. The parameterized tables cover the first kind and the buffer
 * overflows.
 */
#include "TokenSubstitution.h"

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

const std::string kPrefix = "Error in string substitution:\n\n";

// What one substituteTokens call gave. Tests that expect goesOn to be false compare only the
// messages, not the text.
struct Expansion {
  bool goesOn;
  std::string text;
  std::vector<std::string> messages;
};

// A Windows machine with a few variables, registry values and the launcher at
// C:\Tools\Pitwarden.exe.
class TokenSubstitutionTest : public ::testing::Test {
 protected:
  TokenSubstitutionTest() {
    // EMPTY is set but empty, which must not count as missing. Z holds token syntax to show that a
    // value is inserted as it stands and not expanded again.
    platform.environment = {"TEMP=C:\\T", "EMPTY=", "Z=${env:TEMP}", "MARK=XYZkantoLocationXYZ"};
    platform.setRegistryValue(RegistryRoot::kCurrentUser, "Software\\Demo", "Dir", "D:\\Demo");
    // An empty name is the key's unnamed value, which a token reaches by ending in a backslash.
    platform.setRegistryValue(RegistryRoot::kCurrentUser, "Software\\Demo", "", "unnamed");
    // The explicit length keeps the embedded NULs: 5 + 1 + 6 + 1 + 1 = 14 bytes. Expansion takes
    // only the part before the first NUL, "first".
    platform.setRegistryValue(RegistryRoot::kCurrentUser, "Software\\Demo", "Multi",
                              std::string("first\0second\0\0", 14));
    // Too long for the value buffer: more data than it holds, or all of it without a NUL.
    platform.setRegistryValue(RegistryRoot::kCurrentUser, "Software\\Demo", "Huge",
                              std::string(300, 'h'));
    platform.setRegistryValue(RegistryRoot::kCurrentUser, "Software\\Demo", "Raw",
                              std::string(256, 'r'));
    platform.setRegistryValue(RegistryRoot::kLocalMachine, "Software\\Demo", "Dir", "machine");
    platform.setRegistryValue(RegistryRoot::kClassesRoot, ".pwt", "", "pwtfile");
    platform.setRegistryValue(RegistryRoot::kUsers, "S-1\\Env", "Home", "H:\\");
  }

  // Runs one substitution with a 512-byte result, so at most 511 characters fit. Messages belong
  // to this call alone, but platform.modulesAsked keeps growing over the calls of a test.
  Expansion expand(const std::string& text, const char* programName = "Pitwarden") {
    char result[512];
    // Leaves no zero bytes behind, so a missing terminator cannot pass unnoticed as a correct
    // result.
    std::memset(result, 'x', sizeof result);
    const bool goesOn =
        substituteTokens(platform, result, sizeof result, text.c_str(), programName);
    std::vector<std::string> messages;
    for (const FakePlatformLayer::Box& box : platform.boxes) {
      EXPECT_EQ(box.caption, "Error");
      messages.push_back(box.text);
    }
    // Without this, a second expand() in the same test would report the first one's messages
    // again.
    platform.boxes.clear();
    // Building the string reads up to the first NUL, so substituteTokens has to terminate the
    // buffer even when it returns false.
    return {goesOn, result, messages};
  }

  FakePlatformLayer platform;
};

// A template with its expected text and its messages in order. An empty list means that nothing
// may be shown.
struct Case {
  const char* text;
  const char* expanded;
  std::vector<std::string> messages;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case. It
// makes a failing parameter show up as its template.
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.text;
}

class ExpandsTemplate : public TokenSubstitutionTest, public ::testing::WithParamInterface<Case> {};

TEST_P(ExpandsTemplate, IntoTextAndMessages) {
  const Case& c = GetParam();
  const Expansion result = expand(c.text);
  // Holds for every row, including those with messages: an unresolved token does not stop the
  // launcher.
  EXPECT_TRUE(result.goesOn);
  EXPECT_EQ(result.text, c.expanded);
  EXPECT_EQ(result.messages, c.messages);
}

// A dollar sign matters only directly before an opening brace. In the last row ${x has no closing
// brace, so it stays text and its unknown type does not stop the launcher.
INSTANTIATE_TEST_SUITE_P(
    PlainText, ExpandsTemplate,
    ::testing::Values(Case{"java -jar Pitwarden.exe", "java -jar Pitwarden.exe", {}},
                      Case{"a $ b { c } d$ {e}$", "a $ b { c } d$ {e}$", {}}, Case{"", "", {}},
                      // An unterminated token is text, also behind a real one.
                      Case{"run ${env:TEMP", "run ${env:TEMP", {}},
                      Case{"${env:TEMP} ${x", "C:\\T ${x", {}}));

// The first | separates name and default, so A|b|c gives the default "b|c". An empty default still
// counts as one and silences the message. The name ends at the first closing brace: ${env:${Y}}
// asks for "${Y" and leaves the second brace as text.
INSTANTIATE_TEST_SUITE_P(
    EnvTokens, ExpandsTemplate,
    ::testing::Values(
        Case{"${env:TEMP}\\x", "C:\\T\\x", {}}, Case{"${env:NOPE|x}", "x", {}},
        Case{"[${env:NOPE|}]", "[]", {}}, Case{"[${env:EMPTY|x}]", "[]", {}},
        Case{"${env:A|b|c}", "b|c", {}},
        Case{
            "run ${env:NOPE}!", "run !", {kPrefix + "Enviroment variable \"NOPE\" does not exist"}},
        // A failed token adds nothing, not the value the previous env token left behind.
        Case{"[${env:TEMP}][${env:NOPE}]",
             "[C:\\T][]",
             {kPrefix + "Enviroment variable \"NOPE\" does not exist"}},
        Case{"${env:${Y}}", "}", {kPrefix + "Enviroment variable \"${Y\" does not exist"}},
        Case{"${env:Z}", "${env:TEMP}", {}},
        Case{"${env:}", "", {kPrefix + "Enviroment variable \"\" does not exist"}}));

// Behind the root key, the last backslash splits subkey from value name: HKEY_USERS\S-1\Env\Home
// reads "Home" in "S-1\Env". A default replaces a value that cannot be read, but not a malformed
// token: a wrong root key or a missing backslash is reported even with |x present. Root keys are
// case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    RegTokens, ExpandsTemplate,
    ::testing::Values(
        Case{"${reg:HKEY_CURRENT_USER\\Software\\Demo\\Dir}", "D:\\Demo", {}},
        Case{"${reg:HKEY_CURRENT_USER\\Software\\Demo\\}", "unnamed", {}},
        Case{"${reg:HKEY_CURRENT_USER\\Software\\Demo\\Multi}", "first", {}},
        Case{"${reg:HKEY_CLASSES_ROOT\\.pwt\\}", "pwtfile", {}},
        Case{"${reg:HKEY_USERS\\S-1\\Env\\Home}", "H:\\", {}},
        Case{"${reg:HKEY_LOCAL_MACHINE\\Software\\Demo\\Dir}", "machine", {}},
        // The character behind HKEY_LOCAL_MACHINE is skipped unseen.
        Case{"${reg:HKEY_LOCAL_MACHINE/Software\\Demo\\Dir}", "machine", {}},
        Case{"${reg:HKEY_CURRENT_USER\\Software\\Missing\\Dir|none}", "none", {}},
        Case{"${reg:HKEY_CURRENT_USER\\Software\\Demo\\Nope|}", "", {}},
        Case{
            "[${reg:HKEY_CURRENT_USER\\Software\\Demo\\Dir}][${reg:HKEY_CURRENT_"
            "USER\\Software\\Missing\\Dir}]",
            "[D:\\Demo][]",
            {kPrefix + "Registry subKey \"Software\\Missing\" does not exist or cannot be opened"}},
        Case{"[${reg:HKEY_CURRENT_USER\\Software\\Demo\\Nope}]",
             "[]",
             {kPrefix +
              "Registry value \"Nope\" in subKey \"Software\\Demo\" does not exist or cannot be "
              "opened"}},
        // A value too long to read is a failed read like any other.
        Case{"${reg:HKEY_CURRENT_USER\\Software\\Demo\\Huge|short}", "short", {}},
        Case{"[${reg:HKEY_CURRENT_USER\\Software\\Demo\\Raw|}]", "[]", {}},
        Case{"[${reg:HKEY_CURRENT_USER\\Software\\Demo\\Dir}][${reg:HKEY_CURRENT_"
             "USER\\Software\\Demo\\Huge}]",
             "[D:\\Demo][]",
             {kPrefix +
              "Registry value \"Huge\" in subKey \"Software\\Demo\" does not exist or cannot be "
              "opened"}},
        Case{"[${reg:HKEY_CURRENT_USER\\Software\\Demo\\Raw}]",
             "[]",
             {kPrefix +
              "Registry value \"Raw\" in subKey \"Software\\Demo\" does not exist or cannot be "
              "opened"}},
        Case{"[${reg:hkey_current_user\\Software\\Demo\\Dir|x}]",
             "[]",
             {kPrefix +
              "registry token \"hkey_current_user\\Software\\Demo\\Dir\" does not start with a "
              "valid key (HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE and "
              "HKEY_USERS are valid)."}},
        Case{"${reg:HKEY_CURRENT_USER/Software\\Demo\\Dir}",
             "",
             {kPrefix +
              "registry token \"HKEY_CURRENT_USER/Software\\Demo\\Dir\" does not start with a "
              "valid key (HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE and "
              "HKEY_USERS are valid)."}},
        Case{"${reg:HKEY_USERS\\Dir|x}",
             "",
             {kPrefix +
              "registry token \"HKEY_USERS\\Dir\" does not contain backslash(es) to separate "
              "subkey and entry"}},
        // A name that ends with the root key has nothing behind it to skip.
        Case{"${reg:HKEY_LOCAL_MACHINE}",
             "",
             {kPrefix +
              "registry token \"HKEY_LOCAL_MACHINE\" does not contain backslash(es) to separate "
              "subkey and entry"}}));

// Defaults have no effect here: with |x, a known name still gives its value and an unknown one
// still gives a message and no text. Names are case-sensitive, so "Name" is unknown.
INSTANTIATE_TEST_SUITE_P(
    AppTokens, ExpandsTemplate,
    ::testing::Values(
        Case{"${app:name}", "Pitwarden", {}}, Case{"${app:absolutename}", "Pitwarden.exe", {}},
        Case{"${app:path}", "C:\\Tools", {}},
        Case{"${app:absolutepath}", "C:\\Tools\\Pitwarden.exe", {}},
        Case{"${app:name|x}", "Pitwarden", {}},
        Case{"[${app:other|x}]", "[]", {kPrefix + "App variable \"other\" does not exist"}},
        Case{"[${app:path}][${app:Name}]",
             "[C:\\Tools][]",
             {kPrefix + "App variable \"Name\" does not exist"}}));

// There is no escape for a token. In $${env:TEMP}} the first dollar sign and the last brace stay
// as text around the expanded middle.
INSTANTIATE_TEST_SUITE_P(
    NoEscapeNoNesting, ExpandsTemplate,
    ::testing::Values(Case{"${env:MARK} and ${env:TEMP}", "XYZkantoLocationXYZ and C:\\T", {}},
                      Case{"$${env:TEMP}}", "$C:\\T}", {}}));

// The path loses its trailing separator, even directly below a drive. The name loses only its last
// extension, and a dot in a directory such as Race.Tools is not taken for one.
TEST_F(TokenSubstitutionTest, AppValuesFollowTheOwnFileName) {
  platform.ownFileName = "C:\\Pitwarden.exe";
  EXPECT_EQ(expand("${app:path}").text, "C:");
  platform.ownFileName = "D:\\Race.Tools\\pitwarden";
  EXPECT_EQ(expand("${app:name}|${app:path}").text, "pitwarden|D:\\Race.Tools");
  platform.ownFileName = "D:\\x\\a.b.exe";
  EXPECT_EQ(expand("${app:name}").text, "a.b");
}

// The file name is looked up before the app name is checked, so the unknown name "bad" gives two
// messages and "path" only one.
TEST_F(TokenSubstitutionTest, AppTokenWithoutOwnFileNameAddsNothing) {
  platform.ownFileName.reset();
  const Expansion result = expand("[${app:path}][${app:bad}]");
  EXPECT_TRUE(result.goesOn);
  EXPECT_EQ(result.text, "[][]");
  EXPECT_THAT(result.messages, ElementsAre(kPrefix + "path to executable \"path\" not found.",
                                           kPrefix + "path to executable \"bad\" not found.",
                                           kPrefix + "App variable \"bad\" does not exist"));
}

// The suffix is added unless the name already ends with it in either case, and a directory in the
// name is kept.
TEST_F(TokenSubstitutionTest, AppTokenAsksForTheProgramAsAModule) {
  expand("${app:path}", "Pitwarden");
  expand("${app:path}", "PITWARDEN.EXE");
  expand("${app:path}", "C:\\Tools\\pw");
  EXPECT_THAT(platform.modulesAsked,
              ElementsAre("Pitwarden.exe", "PITWARDEN.EXE", "C:\\Tools\\pw.exe"));
}

// With an empty suffix nothing is added or cut, so name and absolutename agree. Each app token
// asks for the module anew, hence three entries for one text.
TEST_F(TokenSubstitutionTest, PosixPlatformUsesItsOwnSeparatorAndNoSuffix) {
  platform.separator = '/';
  platform.suffix = "";
  platform.ownFileName = "/opt/pit warden/Pitwarden";
  EXPECT_EQ(expand("${app:path}|${app:name}|${app:absolutename}").text,
            "/opt/pit warden|Pitwarden|Pitwarden");
  EXPECT_THAT(platform.modulesAsked, ElementsAre("Pitwarden", "Pitwarden", "Pitwarden"));
}

// The default is cut off before the type is judged, so ${en|v:x} is reported as "en". Types are
// case-sensitive, and a valid token earlier in the text does not prevent the stop.
TEST_F(TokenSubstitutionTest, UnknownTokenTypeStopsWithOneMessage) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"${ENV:TEMP}", "ENV:TEMP"}, {"${TEMP}", "TEMP"}, {"${}", ""},
      {"${bogus:x|y}", "bogus:x"}, {"${en|v:x}", "en"}, {"ok ${env:TEMP} ${Reg:x}", "Reg:x"},
  };
  for (const auto& [text, selector] : cases) {
    const Expansion result = expand(text);
    EXPECT_FALSE(result.goesOn) << text;
    EXPECT_THAT(result.messages, ElementsAre(kPrefix + "Cannot handle type of token \"" + selector +
                                             "\" - it is unknown"))
        << text;
  }
}

TEST_F(TokenSubstitutionTest, UnknownTypeStopsBeforeLaterTokensAreResolved) {
  const Expansion result = expand("${bad:x} ${env:NOPE}");
  EXPECT_FALSE(result.goesOn);
  // Resolving ${env:NOPE} would have added a second message.
  EXPECT_EQ(result.messages.size(), 1u);
}

// Texts at the limit of their buffers pass; one character more stops the launcher with one
// message instead of writing past the buffer or cutting the text.
TEST_F(TokenSubstitutionTest, TextsUpToTheirBuffersFit) {
  platform.environment.push_back("LONG=" + std::string(255, 'v'));
  EXPECT_EQ(expand("${env:LONG}").text, std::string(255, 'v'));
  // The limit covers everything between the braces: "env:NOPE|" is 9 characters, and 9 + 246 =
  // 255.
  EXPECT_EQ(expand("${env:NOPE|" + std::string(246, 'd') + "}").text, std::string(246, 'd'));

  // Both limits at once: a value name of 63 characters, and 255 bytes of data without a NUL, which
  // leave one byte for the terminator.
  platform.setRegistryValue(RegistryRoot::kCurrentUser, "K", std::string(63, 'n'),
                            std::string(255, 'r'));
  EXPECT_EQ(expand("${reg:HKEY_CURRENT_USER\\K\\" + std::string(63, 'n') + "}").text,
            std::string(255, 'r'));
  // These 256 bytes fill the buffer as "Raw" does, but the last one is the NUL, so the value is
  // accepted.
  platform.setRegistryValue(RegistryRoot::kCurrentUser, "K", "Full", std::string(255, 'f') + '\0');
  EXPECT_EQ(expand("${reg:HKEY_CURRENT_USER\\K\\Full}").text, std::string(255, 'f'));

  // The limit of 123 applies to the name without its suffix. Here .exe is still to be added, and
  // in the next line .EXE is already there; both come to 127 characters.
  EXPECT_EQ(expand("${app:absolutename}", std::string(123, 'p').c_str()).text, "Pitwarden.exe");
  EXPECT_EQ(expand("${app:name}", (std::string(123, 'p') + ".EXE").c_str()).text, "Pitwarden");
  // 3 + 252 = 255 characters, the longest executable path that passes.
  platform.ownFileName = "C:\\" + std::string(252, 'o');
  EXPECT_EQ(expand("${app:absolutepath}").text, *platform.ownFileName);
  EXPECT_THAT(platform.boxes, IsEmpty());
}

// A template that must stop the launcher, with its message minus kPrefix. Only the program name
// case replaces the default programName.
struct Overflow {
  std::string text;
  std::string message;
  const char* programName = "Pitwarden";
};

class StopsOnOverflow : public TokenSubstitutionTest,
                        public ::testing::WithParamInterface<Overflow> {
 protected:
  // LONG is one character over the limit for a value. FULL just fits, so it can overflow only the
  // expanded text, not its own buffer.
  StopsOnOverflow() {
    platform.environment.push_back("LONG=" + std::string(256, 'v'));
    platform.environment.push_back("FULL=" + std::string(255, 'v'));
  }
};

void PrintTo(const Overflow& o, std::ostream* out) {
  *out << o.message;
}

TEST_P(StopsOnOverflow, WithOneMessage) {
  const Overflow& o = GetParam();
  const Expansion result = expand(o.text, o.programName);
  EXPECT_FALSE(result.goesOn);
  EXPECT_THAT(result.messages, ElementsAre(kPrefix + o.message));
}

// Overflow keeps a bare pointer to these characters, so the string must outlive the running tests;
// a temporary in the table would leave it dangling.
const std::string kLongProgramName(124, 'p');

// Apart from the last two, the rows go one past a limit that TextsUpToTheirBuffersFit just
// reaches, such as 9 + 247 = 256 for the token. The program name row does the same with 124
// characters. In the last row two values make 510 characters, and the third passes 511.
INSTANTIATE_TEST_SUITE_P(
    Buffers, StopsOnOverflow,
    ::testing::Values(
        Overflow{"${env:NOPE|" + std::string(247, 'd') + "}",
                 "A token is longer than 255 characters; nothing was run."},
        Overflow{"${env:LONG}",
                 "The value of environment variable \"LONG\" is longer than 255 characters; "
                 "nothing was run."},
        Overflow{"${reg:HKEY_CURRENT_USER\\K\\" + std::string(64, 'n') + "}",
                 "The value name of registry token \"HKEY_CURRENT_USER\\K\\" +
                     std::string(64, 'n') + "\" is longer than 63 characters; nothing was run."},
        Overflow{"${app:path}", "The program name is longer than 123 characters; nothing was run.",
                 kLongProgramName.c_str()},
        Overflow{"${env:FULL}${env:FULL}${env:FULL}",
                 "The expanded text is longer than 511 characters; nothing was run."}));

TEST_F(TokenSubstitutionTest, OverlongOwnFileNameStops) {
  // 3 + 253 = 256 characters, one more than fits.
  platform.ownFileName = "C:\\" + std::string(253, 'o');
  const Expansion result = expand("${app:absolutepath}");
  EXPECT_FALSE(result.goesOn);
  EXPECT_THAT(
      result.messages,
      ElementsAre(kPrefix + "The path to the executable is longer than 255 characters; nothing "
                            "was run."));
}

TEST_F(TokenSubstitutionTest, OverlongSubkeyStops) {
  TokenBuffer value;
  const std::string name = "HKEY_CURRENT_USER\\" + std::string(256, 's') + "\\v";
  // Called directly because the name has 18 + 256 + 2 = 276 characters. Inside a template, the
  // 255-character limit on tokens would stop it before the subkey was measured.
  EXPECT_FALSE(resolveRegToken(platform, value, name.c_str(), nullptr));
  ASSERT_EQ(platform.boxes.size(), 1u);
  EXPECT_EQ(platform.boxes[0].text, kPrefix + "The subKey of registry token \"" + name +
                                        "\" is longer than 255 characters; nothing was run.");
}

TEST_F(TokenSubstitutionTest, ResultNeverRunsPastASmallBuffer) {
  char result[8];
  std::memset(result, 'x', sizeof result);
  // C:\T is 4 characters, so with 1234 the text needs 8 plus the NUL in a buffer of 8. One digit
  // less gives 7 and fits exactly, as the second call shows.
  EXPECT_FALSE(substituteTokens(platform, result, sizeof result, "${env:TEMP}1234", "Pitwarden"));
  ASSERT_EQ(platform.boxes.size(), 1u);
  EXPECT_EQ(platform.boxes[0].text,
            kPrefix + "The expanded text is longer than 7 characters; nothing was run.");
  EXPECT_TRUE(substituteTokens(platform, result, sizeof result, "${env:TEMP}123", "Pitwarden"));
  EXPECT_STREQ(result, "C:\\T123");
}

}  // namespace
}  // namespace pitwarden::launcher::test
