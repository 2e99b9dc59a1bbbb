#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChatBuiltins.h"

namespace {

using Lines = std::vector<std::string>;

TEST(ChatBuiltinsTest, AnswersComeAFewItemsALineWithinTheHostsLength) {
  const std::vector<std::string> seven{"a", "b", "c", "d", "e", "f", "g"};
  EXPECT_EQ(ChatBuiltins::lines("Head: ", seven, "none"), (Lines{"Head: a, b, c, d, e, f", "g"}));
  EXPECT_EQ(ChatBuiltins::lines("Head: ", {}, "none"), Lines{"none"});

  // Items never split; a line never passes the host's length, unless one item alone does, and
  // then it is shortened to what a private message carries.
  const std::string forty(40, 'x');
  const std::string huge(200, 'y');
  const Lines out = ChatBuiltins::lines("Head: ", {forty, forty, forty, huge, "z"}, "none");
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], "Head: " + forty + ", " + forty);
  EXPECT_EQ(out[1], forty);
  EXPECT_EQ(out[2], std::string(ChatBuiltins::PRIVATE_MESSAGE_LENGTH - 3, 'y') + "...");
  EXPECT_EQ(out[3], "z");
}

TEST(ChatBuiltinsTest, HelpShowsTranslationsOnlyToHostAdministrators) {
  const RightsStore::CommandTable held{{"kick", "/kick"}, {"pit", "/pitlane"}};
  EXPECT_EQ(ChatBuiltins::helpAnswer('!', held, false),
            Lines{"Commands you may run here: !kick, !pit"});
  EXPECT_EQ(ChatBuiltins::helpAnswer('!', held, true),
            Lines{"Commands you may run here: !kick (/kick), !pit (/pitlane)"});
  EXPECT_EQ(ChatBuiltins::adminsAnswer({}), Lines{"No admins are connected here."});
}

}  // namespace
