#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "LoadWarnings.h"
#include "ServiceConfig.h"

namespace {

using Audience = BuiltinCommand::Audience;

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
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

}  // namespace
