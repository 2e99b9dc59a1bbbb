#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "ScmSetupLayer.h"

// What the service's account may do in its folder, and no more: read every file there (the
// four files, the logging setup), create files and folders in it (the temporary files a
// rewrite writes before it replaces admins.txt or commands.txt, the .bak copies, logs\), and
// rewrite and remove what it created itself (through CREATOR OWNER, whose entry gives the
// creator of a file its rights) and the files it rewrites that exist already (admins.txt,
// commands.txt, their .bak copies, the folder's lock file, logs\ and what is in it). It may
// not change hosts.txt, adminRights.cfg or the folder's own access list.
class FolderAccess {
 public:
  static constexpr const char* CREATOR_OWNER = "S-1-3-0";

  struct Entry {
    std::filesystem::path path;
    std::vector<AccessGrant> grants;

    bool operator==(const Entry&) const = default;
  };

  // The entries for the account `sid` on `folder`, as it is now: the folder first, then the
  // files and folders there that the service rewrites.
  static std::vector<Entry> plan(const std::filesystem::path& folder, const std::string& sid);
};
