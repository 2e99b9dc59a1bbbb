#include "ScratchFolder.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

namespace {

// Folders left by runs of the same target that ended without their cleanup: a crash, and every
// step of a crash's minimisation, ends a process at once. Each folder is named after its process.
void removeOrphans(const std::filesystem::path& parent, const std::string& prefix) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(parent, error)) {
    const std::string name = entry.path().filename().string();
    pid_t owner = 0;
    const char* digits = name.data() + prefix.size();
    const char* end = name.data() + name.size();
    if (!name.starts_with(prefix) || std::from_chars(digits, end, owner).ptr != end) {
      continue;
    }
    if (::kill(owner, 0) != 0 && errno == ESRCH) {
      std::filesystem::remove_all(entry.path(), error);
    }
  }
}

}  // namespace

ScratchFolder::ScratchFolder(const char* name) {
  std::error_code error;
  const std::filesystem::path memory = "/dev/shm";
  const std::filesystem::path parent = std::filesystem::is_directory(memory, error)
                                           ? memory
                                           : std::filesystem::temp_directory_path();
  const std::string prefix = std::string(name) + "-";
  removeOrphans(parent, prefix);
  path_ = parent / (prefix + std::to_string(::getpid()));
  std::filesystem::remove_all(path_, error);
  if (!std::filesystem::create_directory(path_, error)) {
    std::fprintf(stderr, "cannot make a folder %s: %s\n", path_.c_str(), error.message().c_str());
    std::abort();
  }
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}
