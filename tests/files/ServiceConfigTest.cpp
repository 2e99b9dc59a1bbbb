/*
 * Parses configuration texts with ServiceConfig::parse and checks the settings that come back for
 * the built-in commands and the status page. Accepted texts must also leave LoadWarnings empty;
 * refused ones must throw std::invalid_argument. Each text carries a prefix line, so that the rows
 * differ only in the settings under test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "LoadWarnings.h"
#include "ServiceConfig.h"

namespace {

using Audience = BuiltinCommand::Audience;

// Each setting falls back by itself: with adminsFor alone, both words and the audience of help
// keep their defaults. Audiences are read in any letter case, and the blank after cmds is dropped.
TEST(ServiceConfigTest, TheBuiltInsWordsAndAudiencesAreReadOrDefaulted) {
  const struct {
    std::string contents;
    BuiltinCommands expected;
  } cases[] = {
      {"prefix=$\n", {{"help", Audience::EVERYBODY}, {"admins", Audience::ADMINS}}},
      {"prefix=$\nhelpCommand=cmds \nhelpFor=Admins\nadminsCommand=staff\nadminsFor=NOBODY\n",
       {{"cmds", Audience::ADMINS}, {"staff", Audience::NOBODY}}},
      {"prefix=$\nadminsFor = everybody\n",
       {{"help", Audience::EVERYBODY}, {"admins", Audience::EVERYBODY}}},
  };
  for (const auto& c : cases) {
    LoadWarnings warnings;
    EXPECT_EQ(ServiceConfig::parse(c.contents, warnings).builtins, c.expected) << c.contents;
    EXPECT_TRUE(warnings.told().empty()) << c.contents;
  }
}

// The words are compared after defaults are filled in, so adminsCommand=help clashes with a
// helpCommand that the text never sets.
TEST(ServiceConfigTest, ABuiltInThatCannotWorkIsRefusedWithItsKey) {
  const struct {
    const char* contents;
    const char* error;
  } cases[] = {
      {"helpCommand=\n", "helpCommand must be one word"},
      {"helpCommand=my help\n", "helpCommand must be one word"},
      {"adminsCommand=a;b\n", "adminsCommand must be one word"},
      {"helpFor=moderators\n", "helpFor must be everybody, admins or nobody"},
      {"adminsCommand=help\n", "helpCommand and adminsCommand must be different words"},
      {"helpCommand=AdminGui\n", "AdminGui is the admin window's word"},
  };
  for (const auto& c : cases) {
    LoadWarnings warnings;
    try {
      ServiceConfig::parse(std::string("prefix=$\n") + c.contents, warnings);
      ADD_FAILURE() << "taken: " << c.contents;
    } catch (const std::invalid_argument& e) {
      // Only a part of the message is compared, so it may say more around the error.
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

}  // namespace

namespace {

TEST(ServiceConfigTest, TheStatusPageIsOffUnlessAPortIsSetAndTakesAnAddressOrAPort) {
  const struct {
    std::string contents;
    std::string address;
    std::uint16_t port;
    std::vector<std::string> hostNames;
    bool metricsOpen;
  } cases[] = {
      {"", "127.0.0.1", 0, {}, false},
      {"http = 8470\n", "127.0.0.1", 8470, {}, false},
      {"http = 0.0.0.0:80 \nhttpHosts = Status.Example.org, ,lfs.example.org\n",
       "0.0.0.0",
       80,
       {"status.example.org", "lfs.example.org"},
       false},
      {"http = [::1]:8470\nhttpMetricsOpen = TRUE\n", "::1", 8470, {}, true},
  };
  for (const auto& c : cases) {
    LoadWarnings warnings;
    const HttpConfig http = ServiceConfig::parse("prefix=$\n" + c.contents, warnings).http;
    EXPECT_EQ(http.address, c.address) << c.contents;
    EXPECT_EQ(http.port, c.port) << c.contents;
    EXPECT_EQ(http.hostNames, c.hostNames) << c.contents;
    EXPECT_EQ(http.metricsOpen, c.metricsOpen) << c.contents;
    EXPECT_TRUE(warnings.told().empty()) << c.contents;
  }
  // A port must lie between 1 and 65535: 0 cannot be written to turn the page off, and 65536 is
  // one more than 16 bits hold.
  for (const char* bad : {"http = 0\n", "http = 65536\n", "http = localhost:\n", "http = :80\n",
                          "http = eighty\n", "httpMetricsOpen = yes\n"}) {
    LoadWarnings warnings;
    EXPECT_THROW(ServiceConfig::parse(std::string("prefix=$\n") + bad, warnings),
                 std::invalid_argument)
        << bad;
  }
}

}  // namespace
