#include "TextFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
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
  // The new name is in the folder, which is flushed for it; a folder that cannot be opened
  // or flushed (some file systems) leaves it to the system.
  const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  return {};
#endif
}

// In a folder that takes no new file: the file is written over where it is and flushed. The
// write is not atomic, so a failure puts the previous contents back as well as it can.
void rewriteInPlace(const std::filesystem::path& file, std::string_view contents,
                    const std::filesystem::path& named) {
  const std::string previous = readAll(file);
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

}  // namespace

std::string readAll(const std::filesystem::path& file) {
  const auto failure = [&file](const std::string& why) {
    // Named in full: a service's working directory is not always where its operator looks.
    std::error_code ignored;
    const auto named = std::filesystem::absolute(file, ignored).lexically_normal();
    return IOError("Cannot read " + (named.empty() ? file : named).string() + ": " + why);
  };
  std::error_code ignored;
  if (std::filesystem::is_directory(file, ignored)) {
    // A folder opens as a stream and fails only at the first read, with a message that
    // names no file.
    throw failure(std::make_error_code(std::errc::is_a_directory).message());
  }
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw failure(describeErrno());
  }
  try {
    std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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

void replaceContents(const std::filesystem::path& file, std::string_view contents) {
  replaceContents(file, contents, followLinks(file));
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
                     const std::filesystem::path& attributesOf) {
  static std::atomic<unsigned> counter{0};
  // The link stays; what it names gets the new contents.
  const std::filesystem::path file = followLinks(link);
  std::filesystem::path temporary = file;
  temporary += ".tmp" + std::to_string(counter++);
  std::error_code missing;
  const auto original = std::filesystem::status(attributesOf, missing);
  const bool keepAttributes = !missing && std::filesystem::is_regular_file(original);
  OpenFile out;
  if (const auto error = out.create(temporary, keepAttributes)) {
    // A folder closed to new files may still let the file itself be written.
    if (error.accessDenied && std::filesystem::is_regular_file(file, missing)) {
      rewriteInPlace(file, contents, link);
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
    if (const auto error = replaceDurably(temporary, file)) {
      throw replaceFailure("Cannot replace", file, link, error.text);
    }
  } catch (...) {
    out.close();
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw;
  }
}

}  // namespace TextFile
