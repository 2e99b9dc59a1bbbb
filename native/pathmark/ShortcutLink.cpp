/*
 * Keeps one shortcut in memory and moves it between that memory, a file and the caller's char
 * buffers. load() parses a whole file into shortcut_, the setters and getters convert between ANSI
 * and UTF-16 on the way in and out, and save() serializes shortcut_ and swaps the result into
 * place. Outcomes are HRESULT-style numbers, not exceptions, and a load or save that reports
 * failure leaves shortcut_ as it was.
 */
#include "ShortcutLink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "AnsiCodePage.h"

namespace pathmark {

namespace {

using pitwarden::native::ansiToWide;
using pitwarden::native::wideToAnsi;

constexpr ShortcutLink::Result kOk = 0;
constexpr ShortcutLink::Result kNoPath = 1;  // S_FALSE: nothing to give
// The cast to the signed 32-bit Result makes the codes with the top bit set negative, while kOk
// and kNoPath stay at zero or above.
constexpr ShortcutLink::Result kFail = static_cast<ShortcutLink::Result>(0x80004005U);
constexpr ShortcutLink::Result kInvalidArgument = static_cast<ShortcutLink::Result>(0x80070057U);
constexpr ShortcutLink::Result kFileNotFound = static_cast<ShortcutLink::Result>(0x80030002U);
constexpr ShortcutLink::Result kAccessDenied = static_cast<ShortcutLink::Result>(0x80030005U);

std::string hostPath(const char16_t* path) {
  std::string host = wideToAnsi(path);
  std::replace(host.begin(), host.end(), '\\', '/');
  return host;
}

// write() may take fewer bytes than offered: of 10 bytes it may take 6, and the next round then
// offers the 4 from offset 6. A call interrupted by a signal is repeated from the same offset.
bool writeAll(int descriptor, const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = ::write(descriptor, bytes.data() + written, bytes.size() - written);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      return false;
    }
    written += static_cast<std::size_t>(count);
  }
  return true;
}

// The new file is written beside the old one and then put in its place, so a save that fails
// half-way leaves the shortcut that was there.
bool replaceFile(const std::string& path, const std::string& bytes) {
  // Shared by all threads, so that two saves in one process get different names; the process id
  // keeps other processes apart.
  static std::atomic<unsigned> sequence{0};
  std::string temporary;
  int descriptor = -1;
  for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt) {
    temporary = path + ".~" + std::to_string(::getpid()) + "-" + std::to_string(sequence++);
    // O_EXCL makes open() fail with EEXIST instead of reusing a file that is already there. Only
    // that error leads to another name.
    descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0 && errno != EEXIST) {
      return false;
    }
  }
  if (descriptor < 0) {
    return false;
  }
  // rename() puts a new file in place of the old one, so the old permission bits have to be copied
  // over or they would be lost.
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0) {
    ::fchmod(descriptor, existing.st_mode & 07777);
  }
  // The descriptor is closed even after a failed write, and a failing close() counts as a failed
  // save, since write errors may surface only there.
  const bool written = writeAll(descriptor, bytes);
  const bool closed = ::close(descriptor) == 0;
  if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

// Text that does not fit is cut and still gives kOk: with size 5, "abcdefg" arrives as "abcd" and
// the NUL.
ShortcutLink::Result copyOut(const std::u16string& text, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) {
    return kInvalidArgument;
  }
  const std::string ansi = wideToAnsi(text);
  const std::size_t count = std::min(ansi.size(), static_cast<std::size_t>(size) - 1);
  std::memcpy(buffer, ansi.data(), count);
  buffer[count] = '\0';
  return kOk;
}

}  // namespace

ShortcutLink::Result ShortcutLink::load(const char16_t* path) {
  std::ifstream file(hostPath(path), std::ios::binary);
  if (!file) {
    return errno == ENOENT ? kFileNotFound : kAccessDenied;
  }
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) {
    return kFail;
  }
  auto shortcut = Shortcut::parse(bytes);
  if (!shortcut) {
    return kFail;
  }
  // Reached only after a full parse, so a damaged file cannot leave a half-filled shortcut.
  shortcut_ = std::move(*shortcut);
  return kOk;
}

ShortcutLink::Result ShortcutLink::save(const char16_t* path) {
  // Serializing comes first, so contents that cannot be encoded never touch the disk.
  const auto bytes = shortcut_.serialize();
  if (!bytes) {
    return kInvalidArgument;
  }
  if (!replaceFile(hostPath(path), *bytes)) {
    return kAccessDenied;
  }
  currentFile_ = path;
  return kOk;
}

ShortcutLink::Result ShortcutLink::setDescription(const char* text) {
  shortcut_.setDescription(ansiToWide(text));
  return kOk;
}

ShortcutLink::Result ShortcutLink::setPath(const char* text) {
  shortcut_.setTarget(ansiToWide(text));
  return kOk;
}

ShortcutLink::Result ShortcutLink::setWorkingDirectory(const char* text) {
  shortcut_.setWorkingDirectory(ansiToWide(text));
  return kOk;
}

ShortcutLink::Result ShortcutLink::setIconLocation(const char* text, int index) {
  shortcut_.setIcon(ansiToWide(text), index);
  return kOk;
}

ShortcutLink::Result ShortcutLink::getDescription(char* buffer, int size) const {
  return copyOut(shortcut_.description(), buffer, size);
}

ShortcutLink::Result ShortcutLink::getPath(char* buffer, int size) const {
  const Result result = copyOut(shortcut_.target(), buffer, size);
  return result == kOk && shortcut_.target().empty() ? kNoPath : result;
}

ShortcutLink::Result ShortcutLink::getWorkingDirectory(char* buffer, int size) const {
  return copyOut(shortcut_.workingDirectory(), buffer, size);
}

ShortcutLink::Result ShortcutLink::getIconLocation(char* buffer, int size, int& index) const {
  // Set before the buffer is checked, so the caller gets the index even when the text is refused.
  index = shortcut_.iconIndex();
  return copyOut(shortcut_.iconLocation(), buffer, size);
}

}  // namespace pathmark
