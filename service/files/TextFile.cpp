#include "TextFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "IOError.h"

namespace TextFile {
namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

std::string describeErrno() {
  return errno != 0 ? std::strerror(errno) : "unknown error";
}

// A failed step of a replacement: the message names the path it failed on, the reason
// only the file being replaced, which is all a user needs to know.
IOError replaceFailure(const char* step, const std::filesystem::path& path,
                       const std::filesystem::path& file, const std::string& why) {
  return IOError(std::string(step) + " " + path.string() + " (" + why + ")",
                 "cannot write " + file.filename().string() + " (" + why + ")");
}

// The mode, and where the process may, the owner and group, of `original`.
void copyAttributes([[maybe_unused]] const std::filesystem::path& original,
                    const std::filesystem::file_status& status, const std::filesystem::path& copy,
                    const std::filesystem::path& file) {
#ifndef _WIN32
  // Owner first: giving a file away may clear its set-id bits, which the mode then sets.
  struct stat info {};
  if (::stat(original.c_str(), &info) == 0 &&
      ::chown(copy.c_str(), info.st_uid, info.st_gid) != 0 &&
      ::chown(copy.c_str(), static_cast<uid_t>(-1), info.st_gid) != 0) {
    // Neither is ours to give: the file belongs to the service's user, as any new one.
  }
#endif
  std::error_code error;
  std::filesystem::permissions(copy, status.permissions(), std::filesystem::perm_options::replace,
                               error);
  if (error) {
    throw replaceFailure("Cannot set the permissions of", copy, file, error.message());
  }
}

// What a system call said when it failed; empty when it did not.
struct SystemError {
  std::string text;
  bool accessDenied = false;

  explicit operator bool() const { return !text.empty(); }
};

#ifdef _WIN32
SystemError lastError() {
  const DWORD code = GetLastError();
  return {std::system_category().message(static_cast<int>(code)), code == ERROR_ACCESS_DENIED};
}
#else
SystemError lastError() {
  const int code = errno;
  return {code != 0 ? std::strerror(code) : "unknown error", code == EACCES || code == EPERM};
}
#endif

// One file open for writing, closed when it goes.
class OpenFile {
 public:
  OpenFile() = default;
  ~OpenFile() { close(); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  // A new file; only its owner may read it while `ownerOnly` (its mode is set later).
  SystemError create(const std::filesystem::path& path, bool ownerOnly) {
#ifdef _WIN32
    (void)ownerOnly;
    handle_ = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    return handle_ == INVALID_HANDLE_VALUE ? lastError() : SystemError{};
#else
    errno = 0;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, ownerOnly ? 0600 : 0666);
    return fd_ < 0 ? lastError() : SystemError{};
#endif
  }

  // The file as it is, to be written over.
  SystemError openExisting(const std::filesystem::path& path) {
#ifdef _WIN32
    handle_ = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
    return handle_ == INVALID_HANDLE_VALUE ? lastError() : SystemError{};
#else
    errno = 0;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    return fd_ < 0 ? lastError() : SystemError{};
#endif
  }

  // The whole text from the start of the file, which then ends after it.
  SystemError writeAll(std::string_view contents) {
#ifdef _WIN32
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(handle_, start, nullptr, FILE_BEGIN)) {
      return lastError();
    }
    while (!contents.empty()) {
      DWORD written = 0;
      const auto chunk = static_cast<DWORD>(std::min<std::size_t>(contents.size(), 1 << 30));
      if (!WriteFile(handle_, contents.data(), chunk, &written, nullptr)) {
        return lastError();
      }
      contents.remove_prefix(written);
    }
    return SetEndOfFile(handle_) ? SystemError{} : lastError();
#else
    const auto size = static_cast<off_t>(contents.size());
    off_t offset = 0;
    while (!contents.empty()) {
      errno = 0;
      const ssize_t written = ::pwrite(fd_, contents.data(), contents.size(), offset);
      if (written < 0 && errno == EINTR) {
        continue;
      }
      if (written <= 0) {
        return lastError();
      }
      contents.remove_prefix(static_cast<std::size_t>(written));
      offset += written;
    }
    errno = 0;
    return ::ftruncate(fd_, size) == 0 ? SystemError{} : lastError();
#endif
  }

  SystemError flush() {
#ifdef _WIN32
    return FlushFileBuffers(handle_) ? SystemError{} : lastError();
#else
    errno = 0;
    return ::fsync(fd_) == 0 ? SystemError{} : lastError();
#endif
  }

  SystemError close() {
#ifdef _WIN32
    if (handle_ == INVALID_HANDLE_VALUE) {
      return {};
    }
    const bool closed = CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE));
#else
    if (fd_ < 0) {
      return {};
    }
    errno = 0;
    const bool closed = ::close(std::exchange(fd_, -1)) == 0;
#endif
    return closed ? SystemError{} : lastError();
  }

 private:
#ifdef _WIN32
  HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
  int fd_ = -1;
#endif
};

#ifdef _WIN32
unsigned long processId() {
  return GetCurrentProcessId();
}
#else
unsigned long processId() {
  return static_cast<unsigned long>(::getpid());
}
#endif

// What a temporary file of `file` is named after: the file's name and ".tmp-".
std::string temporaryStem(const std::filesystem::path& file) {
  return file.filename().string() + ".tmp-";
}

// A name beside `file` that no other process uses: this process's id and a counter of its own.
std::filesystem::path temporaryFor(const std::filesystem::path& file) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temporary = file;
  temporary.replace_filename(temporaryStem(file) + std::to_string(processId()) + "-" +
                             std::to_string(counter++));
  return temporary;
}

// True for a process that is certainly gone; a process that may be running is kept.
bool hasEnded([[maybe_unused]] unsigned long pid) {
#ifdef _WIN32
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) {
    return GetLastError() == ERROR_INVALID_PARAMETER;
  }
  const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
#else
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
#endif
}

bool allDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The temporary `name` of `stem`'s file was left by a process that has gone: "<stem><pid>-<n>"
// of another process that has ended, or the "<file>.tmp<n>" of an older version.
bool isStaleTemporary(std::string_view name, std::string_view file, std::string_view stem) {
  if (name.starts_with(stem)) {
    const std::string_view rest = name.substr(stem.size());
    const std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos || !allDigits(rest.substr(0, dash)) ||
        !allDigits(rest.substr(dash + 1)) || dash > 18) {
      return false;
    }
    const unsigned long pid = std::stoul(std::string(rest.substr(0, dash)));
    return pid != processId() && hasEnded(pid);
  }
  const std::string old = std::string(file) + ".tmp";
  return name.starts_with(old) && allDigits(name.substr(old.size()));
}

// Swaps the two names at once, where the system can; false with errno set where it cannot.
bool exchangeNames([[maybe_unused]] const std::filesystem::path& one,
                   [[maybe_unused]] const std::filesystem::path& other) {
#if defined(__linux__) && defined(RENAME_EXCHANGE)
  errno = 0;
  return ::renameat2(AT_FDCWD, one.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) == 0;
#else
  errno = ENOSYS;
  return false;
#endif
}

// The file system or the system cannot swap names at once: a plain rename is the way there.
bool cannotExchange(int error) {
  return error == ENOSYS || error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP ||
         error == EXDEV;
}

// Flushes the folder that holds the new name; a folder that cannot be opened or flushed (some
// file systems) leaves it to the system.
void flushFolder([[maybe_unused]] const std::filesystem::path& file) {
#ifndef _WIN32
  const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
#endif
}

// The file's contents if it can be read, none if not (it went, or another such failure).
std::optional<std::string> contentsIfAny(const std::filesystem::path& file) {
  try {
    return readAll(file);
  } catch (const IOError&) {
    return std::nullopt;
  }
}

// Puts `temporary` in the place of `file` so that the change is on disk when this returns.
SystemError replaceDurably(const std::filesystem::path& temporary,
                           const std::filesystem::path& file) {
#ifdef _WIN32
  return MoveFileExW(temporary.c_str(), file.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? SystemError{}
             : lastError();
#else
  errno = 0;
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    return lastError();
  }
  // The new name is in the folder, which is flushed for it.
  flushFolder(file);
  return {};
#endif
}

// In a folder that takes no new file: the file is written over where it is and flushed. The
// write is not atomic, so a failure puts the previous contents back as well as it can.
void rewriteInPlace(const std::filesystem::path& file, std::string_view contents,
                    const std::filesystem::path& named,
                    const std::optional<std::string>& expected) {
  const std::string previous = readAll(file);
  if (expected && previous != *expected) {
    throw ChangedMeanwhile(named.filename().string());
  }
  OpenFile out;
  if (const auto error = out.openExisting(file)) {
    throw replaceFailure("Cannot write", file, named, error.text);
  }
  auto error = out.writeAll(contents);
  if (!error) {
    error = out.flush();
  }
  if (error) {
    if (!out.writeAll(previous)) {
      out.flush();
    }
    throw replaceFailure("Cannot write", file, named, error.text);
  }
  if (const auto closing = out.close()) {
    throw replaceFailure("Cannot write", file, named, closing.text);
  }
}

// The new file (`ours`) was swapped in for `file` and `temporary` names what the file held:
// when that is not what the caller last saw, somebody saved the file meanwhile, and their save
// is swapped back in. A save that came while the swap stood (renamed over the name, or written
// into the file swapped in) is the latest and takes the place instead.
void swappedIn(const std::filesystem::path& temporary, const std::filesystem::path& file,
               const std::filesystem::path& link, std::string_view ours,
               const std::string& expected) {
  if (contentsIfAny(temporary) == expected) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    flushFolder(file);
    return;
  }
  std::error_code failed;
  if (!exchangeNames(temporary, file)) {
    std::filesystem::rename(temporary, file, failed);
  } else if (contentsIfAny(temporary) != ours) {
    std::filesystem::rename(temporary, file, failed);
  }
  if (failed) {
    // Theirs cannot be put back: it stays under the temporary name, for the operator to find.
    throw IOError("Cannot put back " + file.string() + ", saved on disk during a rewrite: it is " +
                      temporary.string() + " (" + failed.message() + ")",
                  "cannot write " + link.filename().string() + " (" + failed.message() + ")");
  }
  std::error_code ignored;
  std::filesystem::remove(temporary, ignored);
  flushFolder(file);
  throw ChangedMeanwhile(link.filename().string());
}

}  // namespace

std::string readAll(const std::filesystem::path& file) {
  // Named in full: a service's working directory is not always where its operator looks.
  const auto named = [&file] {
    std::error_code ignored;
    const auto full = std::filesystem::absolute(file, ignored).lexically_normal();
    return (full.empty() ? file : full).string();
  };
  const auto failure = [&named](const std::string& why) {
    return IOError("Cannot read " + named() + ": " + why);
  };
  const auto tooLarge = [&named](std::uintmax_t size) {
    const auto megabytes = [](std::uintmax_t bytes) {
      char text[32];
      std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024 * 1024));
      return std::string(text);
    };
    const std::string why = "it holds " + (size > MAX_SIZE ? megabytes(size) : "more") +
                            ", more than the " + std::to_string(MAX_SIZE / (1024 * 1024)) +
                            " MB a file of the service may hold";
    return TooLarge("Cannot read " + named() + ": " + why, why);
  };
  std::error_code error;
  if (std::filesystem::is_directory(file, error)) {
    // A folder opens as a stream and fails only at the first read, with a message that
    // names no file.
    throw failure(std::make_error_code(std::errc::is_a_directory).message());
  }
  if (const auto size = std::filesystem::file_size(file, error); !error && size > MAX_SIZE) {
    throw tooLarge(size);
  }
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw failure(describeErrno());
  }
  try {
    // Read up to one byte beyond the bound: a file that grew since its size was taken is
    // refused too, without reading the rest.
    std::string contents;
    char chunk[64 * 1024];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
      contents.append(chunk, static_cast<std::size_t>(in.gcount()));
      if (contents.size() > MAX_SIZE) {
        throw tooLarge(0);
      }
    }
    if (in.bad()) {
      throw failure(describeErrno());
    }
    return contents;
  } catch (const std::ios_base::failure& e) {
    // The standard library may report a failed read by throwing, whatever the stream's
    // exception mask, and without the file's name.
    throw failure(e.code() ? e.code().message() : e.what());
  }
}

std::string_view withoutByteOrderMark(std::string_view contents) {
  if (contents.starts_with(BYTE_ORDER_MARK)) {
    contents.remove_prefix(BYTE_ORDER_MARK.size());
  }
  return contents;
}

std::string oneLine(std::string text) {
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return text;
}

bool isBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) <= 0x20; });
}

bool isComment(std::string_view line) {
  const auto first = std::find_if(line.begin(), line.end(),
                                  [](char c) { return static_cast<unsigned char>(c) > 0x20; });
  return first != line.end() && *first == '#';
}

Lines splitLines(std::string_view contents) {
  contents = withoutByteOrderMark(contents);
  Lines lines;
  bool reading = true;
  std::size_t pos = 0;
  while (pos < contents.size()) {
    const std::size_t end = contents.find_first_of("\r\n", pos);
    const std::size_t lineEnd = end == std::string_view::npos ? contents.size() : end;
    std::string line(contents.substr(pos, lineEnd - pos));
    reading = reading && !isBlank(line);
    (reading ? lines.records : lines.rest).push_back(std::move(line));
    if (end == std::string_view::npos) {
      break;
    }
    pos = end + 1;
    if (contents[end] == '\r' && pos < contents.size() && contents[pos] == '\n') {
      ++pos;
    }
  }
  return lines;
}

std::string readableAsWritten(std::string contents) {
  if (contents.starts_with(BYTE_ORDER_MARK)) {
    contents.insert(0, BYTE_ORDER_MARK);
  }
  return contents;
}

std::vector<std::string> readRecords(const std::filesystem::path& file) {
  return splitLines(readAll(file)).records;
}

std::vector<std::string> splitFields(std::string_view line) {
  std::vector<std::string> fields;
  std::size_t pos = 0;
  while (true) {
    const std::size_t end = line.find(';', pos);
    fields.emplace_back(line.substr(pos, end == std::string_view::npos ? end : end - pos));
    if (end == std::string_view::npos) {
      break;
    }
    pos = end + 1;
  }
  while (!fields.empty() && fields.back().empty()) {
    fields.pop_back();
  }
  return fields;
}

void replaceContents(const std::filesystem::path& file, std::string_view contents,
                     const std::optional<std::string>& expected) {
  replaceContents(file, contents, followLinks(file), expected);
}

std::filesystem::path followLinks(const std::filesystem::path& file) {
  namespace fs = std::filesystem;
  fs::path current = file;
  // As many links as the system itself follows before it gives up on a loop.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(current, error)) || error) {
      return current;
    }
    const fs::path target = fs::read_symlink(current, error);
    if (error) {
      return current;
    }
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  return current;
}

void replaceContents(const std::filesystem::path& link, std::string_view contents,
                     const std::filesystem::path& attributesOf,
                     const std::optional<std::string>& expected) {
  // The link stays; what it names gets the new contents.
  const std::filesystem::path file = followLinks(link);
  const std::filesystem::path temporary = temporaryFor(file);
  std::error_code missing;
  const auto original = std::filesystem::status(attributesOf, missing);
  const bool keepAttributes = !missing && std::filesystem::is_regular_file(original);
  OpenFile out;
  bool exchanged = false;
  if (const auto error = out.create(temporary, keepAttributes)) {
    // A folder closed to new files may still let the file itself be written.
    if (error.accessDenied && std::filesystem::is_regular_file(file, missing)) {
      rewriteInPlace(file, contents, link, expected);
      return;
    }
    throw replaceFailure("Cannot write", temporary, link, error.text);
  }
  try {
    if (const auto error = out.writeAll(contents)) {
      throw replaceFailure("Cannot write", temporary, link, error.text);
    }
    // On disk before it takes the file's place: a crash after the rename finds it whole.
    if (const auto error = out.flush()) {
      throw replaceFailure("Cannot flush", temporary, link, error.text);
    }
    if (const auto error = out.close()) {
      throw replaceFailure("Cannot write", temporary, link, error.text);
    }
    if (keepAttributes) {
      copyAttributes(attributesOf, original, temporary, link);
    }
    exchanged = expected && exchangeNames(temporary, file);
    if (!exchanged) {
      if (expected && !cannotExchange(errno) && errno != ENOENT) {
        throw replaceFailure("Cannot replace", file, link, lastError().text);
      }
      // Without an exchange, the file is compared as late as can be.
      if (expected && contentsIfAny(file) != *expected) {
        throw ChangedMeanwhile(link.filename().string());
      }
      if (const auto error = replaceDurably(temporary, file)) {
        throw replaceFailure("Cannot replace", file, link, error.text);
      }
    }
  } catch (...) {
    out.close();
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw;
  }
  // Past the exchange the temporary name may hold somebody's save: it is not simply removed.
  if (exchanged) {
    swappedIn(temporary, file, link, contents, *expected);
  }
}

std::vector<std::filesystem::path> removeStaleTemporaries(const std::filesystem::path& link) {
  const std::filesystem::path file = followLinks(link);
  const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
  const std::string name = file.filename().string();
  const std::string stem = temporaryStem(file);
  std::vector<std::filesystem::path> removed;
  std::error_code error;
  for (auto entry = std::filesystem::directory_iterator(folder, error);
       !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    const std::string found = entry->path().filename().string();
    std::error_code failed;
    if (isStaleTemporary(found, name, stem) && entry->is_regular_file(failed) &&
        std::filesystem::remove(entry->path(), failed)) {
      removed.push_back(entry->path());
    }
  }
  return removed;
}

}  // namespace TextFile
