#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

// Another process holds the folder's lock: a service runs there already.
class FolderInUse : public std::runtime_error {
 public:
  FolderInUse(const std::string& message, std::optional<long> holder)
      : std::runtime_error(message), holder_(holder) {}
  // The process that holds it, when that could be found out.
  std::optional<long> holder() const { return holder_; }

 private:
  std::optional<long> holder_;
};

// One service per folder: while it lives, the process holds an exclusive lock on the folder's
// lock file, which also tells the holder's process number. The system lets go of the lock when
// the process ends, however it ends, so a lock file left by a process that has gone never holds
// a start up; the file itself stays.
//
// Where the process may not create the file (a folder of root's with the four files given to
// the service's user), it locks the folder itself (POSIX only; the holder is then found among
// the system's locks).
class FolderLock {
 public:
  static constexpr const char* FILE_NAME = "pitwarden.lock";

  // Takes the lock of `folder`. Throws FolderInUse when another process holds it, IOError when
  // it can be neither taken nor found held.
  explicit FolderLock(const std::filesystem::path& folder);
  ~FolderLock();

  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};
