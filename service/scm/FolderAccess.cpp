/*
 * Lists the access entries an account needs on a folder without applying them: the folder first,
 * then those known files and the logs folder that already exist in it.
 */
#include "FolderAccess.h"

#include "FolderLock.h"
#include "RightsStore.h"

std::vector<FolderAccess::Entry> FolderAccess::plan(const std::filesystem::path& folder,
                                                    const std::string& sid) {
  // A rewrite creates a temporary file here and renames it over the original, hence the right to
  // create; CREATOR_OWNER lets the account modify what it created.
  std::vector<Entry> entries{{folder,
                              {{sid, Access::READ_AND_CREATE, AppliesTo::OBJECT},
                               {sid, Access::READ, AppliesTo::CONTENTS},
                               {CREATOR_OWNER, Access::MODIFY, AppliesTo::CONTENTS}}}};
  // Never checked: a path that cannot be examined counts as absent and gets no entry.
  std::error_code error;
  // groups.txt is left out, as the store only reads it.
  for (const std::string name : {RightsStore::ADMINS_FILE, RightsStore::COMMANDS_FILE}) {
    for (const auto& file : {name, name + RightsStore::COPY_SUFFIX}) {
      if (std::filesystem::is_regular_file(folder / file, error)) {
        entries.push_back({folder / file, {{sid, Access::MODIFY, AppliesTo::OBJECT}}});
      }
    }
  }
  // A lock file left by the console program, which the service opens to write its number in.
  if (std::filesystem::is_regular_file(folder / FolderLock::FILE_NAME, error)) {
    entries.push_back({folder / FolderLock::FILE_NAME, {{sid, Access::MODIFY, AppliesTo::OBJECT}}});
  }
  if (std::filesystem::is_directory(folder / "logs", error)) {
    entries.push_back({folder / "logs", {{sid, Access::MODIFY, AppliesTo::OBJECT_AND_CONTENTS}}});
  }
  return entries;
}
