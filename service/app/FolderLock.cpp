#include "FolderLock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include <system_error>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#endif

#include "IOError.h"

namespace {

// "... is held by process 4242": whoever holds the lock, as far as it is known.
FolderInUse inUse(const std::filesystem::path& what, std::optional<long> holder) {
  return FolderInUse(
      "Another Pitwarden service runs in this folder: " + what.string() + " is held by " +
          (holder ? "process " + std::to_string(*holder) : std::string("another process")),
      holder);
}

// The process number a lock file holds, if it holds one.
std::optional<long> processIn(const std::string& text) {
  char* end = nullptr;
  const long number = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || number <= 0) {
    return std::nullopt;
  }
  return number;
}

}  // namespace

#ifdef _WIN32

namespace {

// Windows locks ranges of bytes, and a locked range cannot be read by others: the lock is on a
// byte far past the process number, which others read.
constexpr DWORD LOCKED_BYTE_HIGH = 1;  // at 4 GiB

std::string lastErrorText() {
  return std::system_category().message(static_cast<int>(GetLastError()));
}

}  // namespace

FolderLock::FolderLock(const std::filesystem::path& folder) {
  const auto path = std::filesystem::absolute(folder / FILE_NAME).lexically_normal();
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    throw IOError("Cannot open " + path.string() + ": " + lastErrorText());
  }
  OVERLAPPED where{};
  where.OffsetHigh = LOCKED_BYTE_HIGH;
  if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) {
    const DWORD error = GetLastError();
    char text[32] = {};
    DWORD read = 0;
    const bool got = ReadFile(handle, text, sizeof text - 1, &read, nullptr) != 0;
    CloseHandle(handle);
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
      throw inUse(path, got ? processIn(std::string(text, read)) : std::nullopt);
    }
    throw IOError("Cannot lock " + path.string() + ": " +
                  std::system_category().message(static_cast<int>(error)));
  }
  handle_ = handle;
  const std::string number = std::to_string(GetCurrentProcessId()) + "\r\n";
  DWORD written = 0;
  LARGE_INTEGER start{};
  // The number is only told to a second start: a failure to write it costs nothing more.
  if (SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) && SetEndOfFile(handle)) {
    WriteFile(handle, number.data(), static_cast<DWORD>(number.size()), &written, nullptr);
  }
}

FolderLock::~FolderLock() {
  OVERLAPPED where{};
  where.OffsetHigh = LOCKED_BYTE_HIGH;
  UnlockFileEx(static_cast<HANDLE>(handle_), 0, 1, 0, &where);
  CloseHandle(static_cast<HANDLE>(handle_));
}

#else

namespace {

std::string errnoText() {
  return std::strerror(errno);
}

// The process that holds a lock on the file of `fd`, among the system's locks (Linux lists them
// in /proc/locks: "1: FLOCK  ADVISORY  WRITE 4242 08:01:1234 0 EOF", the device's numbers in hex).
std::optional<long> holderAmongLocks(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    return std::nullopt;
  }
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, process, file;
    fields >> number >> kind >> mode >> access >> process >> file;
    if (kind != "FLOCK") {
      continue;  // another kind of lock, or a process waiting for one ("->")
    }
    char* end = nullptr;
    const unsigned long deviceMajor = std::strtoul(file.c_str(), &end, 16);
    const unsigned long deviceMinor = *end == ':' ? std::strtoul(end + 1, &end, 16) : 0;
    const unsigned long long inode = *end == ':' ? std::strtoull(end + 1, &end, 10) : 0;
    if (deviceMajor == major(info.st_dev) && deviceMinor == minor(info.st_dev) &&
        inode == info.st_ino) {
      return processIn(process);
    }
  }
  return std::nullopt;
}

std::optional<long> processInFile(int fd) {
  char text[32] = {};
  const ssize_t read = ::pread(fd, text, sizeof text - 1, 0);
  return read > 0 ? processIn(std::string(text, static_cast<std::size_t>(read))) : std::nullopt;
}

}  // namespace

FolderLock::FolderLock(const std::filesystem::path& folder) {
  const auto path = std::filesystem::absolute(folder / FILE_NAME).lexically_normal();
  auto locked = path;
  bool ownFile = true;
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
    // A lock file of another user's, or a folder where no file may be created: a lock on a file
    // open for reading is as good, and failing that the folder itself is locked.
    ownFile = false;
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      locked = path.parent_path();
      fd_ = ::open(locked.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
  }
  if (fd_ < 0) {
    throw IOError("Cannot open " + locked.string() + ": " + errnoText());
  }
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    // The system's list names the holder for sure; the file, what its holder wrote.
    auto holder = holderAmongLocks(fd_);
    if (!holder) {
      holder = processInFile(fd_);
    }
    ::close(fd_);
    fd_ = -1;
    if (error == EWOULDBLOCK) {
      throw inUse(locked, holder);
    }
    throw IOError("Cannot lock " + locked.string() + ": " + std::strerror(error));
  }
  if (ownFile) {
    // The number is only told to a second start: a failure to write it costs nothing more.
    const std::string number = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd_, 0) == 0 && ::pwrite(fd_, number.data(), number.size(), 0) < 0) {
      // As said.
    }
  }
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

#endif
