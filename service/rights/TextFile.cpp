#include "TextFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#ifndef _WIN32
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

}  // namespace

std::string readAll(const std::filesystem::path& file) {
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw IOError(file.string() + " (" + describeErrno() + ")");
  }
  std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    throw IOError(file.string() + " (read error: " + describeErrno() + ")");
  }
  return contents;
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
  replaceContents(file, contents, file);
}

void replaceContents(const std::filesystem::path& file, std::string_view contents,
                     const std::filesystem::path& attributesOf) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temporary = file;
  temporary += ".tmp" + std::to_string(counter++);
  std::error_code missing;
  const auto original = std::filesystem::status(attributesOf, missing);
  const bool keepAttributes = !missing && std::filesystem::is_regular_file(original);
  try {
    {
      errno = 0;
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      if (!out) {
        throw replaceFailure("Cannot write", temporary, file, describeErrno());
      }
      if (keepAttributes) {
        // Nobody else reads the new contents before the file's own mode is set.
        std::error_code error;
        std::filesystem::permissions(
            temporary, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
            std::filesystem::perm_options::replace, error);
        if (error) {
          throw replaceFailure("Cannot set the permissions of", temporary, file, error.message());
        }
      }
      errno = 0;
      out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
      out.flush();
      if (!out) {
        throw replaceFailure("Cannot write", temporary, file, describeErrno());
      }
      out.close();
      if (!out) {
        throw replaceFailure("Cannot write", temporary, file, describeErrno());
      }
    }
    if (keepAttributes) {
      copyAttributes(attributesOf, original, temporary, file);
    }
    std::error_code error;
    std::filesystem::rename(temporary, file, error);
    if (error) {
      throw replaceFailure("Cannot replace", file, file, error.message());
    }
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw;
  }
}

}  // namespace TextFile
