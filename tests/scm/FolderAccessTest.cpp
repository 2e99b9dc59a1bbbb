#include "FolderAccess.h"

#include <gtest/gtest.h>

#include "TempDir.h"

namespace {

const std::string SID = "S-1-5-80-1-2-3-4-5";

// The account reads everything and creates in the folder; it may rewrite the files the
// service rewrites, where they are already (the lock file a console run left among them), and
// whatever it creates (CREATOR OWNER).
TEST(FolderAccessTest, GrantsReadingCreatingAndRewritingWhatTheServiceRewrites) {
  TempDir dir;
  for (const char* file : {"adminRights.cfg", "hosts.txt", "commands.txt", "admins.txt",
                           "commands.txt.bak", "pitwarden.lock"}) {
    dir.write(file, "");
  }
  std::filesystem::create_directory(dir / "logs");
  const std::vector<FolderAccess::Entry> expected{
      {dir.path(),
       {{SID, Access::READ_AND_CREATE, AppliesTo::OBJECT},
        {SID, Access::READ, AppliesTo::CONTENTS},
        {FolderAccess::CREATOR_OWNER, Access::MODIFY, AppliesTo::CONTENTS}}},
      {dir / "admins.txt", {{SID, Access::MODIFY, AppliesTo::OBJECT}}},
      {dir / "commands.txt", {{SID, Access::MODIFY, AppliesTo::OBJECT}}},
      {dir / "commands.txt.bak", {{SID, Access::MODIFY, AppliesTo::OBJECT}}},
      {dir / "pitwarden.lock", {{SID, Access::MODIFY, AppliesTo::OBJECT}}},
      {dir / "logs", {{SID, Access::MODIFY, AppliesTo::OBJECT_AND_CONTENTS}}},
  };
  EXPECT_EQ(FolderAccess::plan(dir.path(), SID), expected);

  TempDir bare;
  ASSERT_EQ(FolderAccess::plan(bare.path(), SID).size(), 1u) << "only the folder's own entries";
}

}  // namespace
