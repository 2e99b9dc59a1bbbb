/*
 * Reads and rewrites small record files as raw bytes. readRecords cuts what readAll returns into
 * lines, and splitFields cuts a line into fields; replaceContents takes finished text and swaps it
 * in through a temporary file. File failures leave here as IOError with the system's reason where
 * errno or the error code gives one.
 */
#include "TextFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "IOError.h"

namespace TextFile {
namespace {

std::string describeErrno() {
  // Callers zero errno first, so an older error is not reported; a stream may fail without setting
  // it.
  return errno != 0 ? std::strerror(errno) : "unknown error";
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

bool isBlank(std::string_view text) {
  // As signed char, bytes from 0x80 up would be negative and count as blank. Empty text is blank,
  // since all_of holds for no elements.
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) <= 0x20; });
}

std::vector<std::string> readRecords(const std::filesystem::path& file) {
  const std::string contents = readAll(file);
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < contents.size()) {
    const std::size_t end = contents.find_first_of("\r\n", pos);
    const std::size_t lineEnd = end == std::string::npos ? contents.size() : end;
    std::string line = contents.substr(pos, lineEnd - pos);
    if (isBlank(line)) {
      // A blank line ends the reading rather than being skipped: "a\n\nb" yields only "a".
      break;
    }
    lines.push_back(std::move(line));
    if (end == std::string::npos) {
      break;
    }
    pos = end + 1;
    // CR LF must count as one line end; otherwise the LF would look like an empty line and stop
    // the reading after the first record.
    if (contents[end] == '\r' && pos < contents.size() && contents[pos] == '\n') {
      ++pos;
    }
  }
  return lines;
}

std::vector<std::string> splitFields(std::string_view line) {
  std::vector<std::string> fields;
  std::size_t pos = 0;
  while (true) {
    const std::size_t end = line.find(';', pos);
    // For "a;;b;;" this collects "a", "", "b", "", "", and the loop below trims it to "a", "",
    // "b". Inner empty fields stay, so positions keep their meaning.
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
  // Gives each call in this process its own temporary name, so two rewrites at once do not write
  // into the same one.
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temporary = file;
  temporary += ".tmp" + std::to_string(counter++);
  try {
    {
      errno = 0;
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      if (!out) {
        throw IOError("Cannot write " + temporary.string() + " (" + describeErrno() + ")");
      }
      out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
      out.flush();
      if (!out) {
        throw IOError("Cannot write " + temporary.string() + " (" + describeErrno() + ")");
      }
      // Closed explicitly because the destructor would hide a late write error, and because
      // Windows may refuse to rename an open file.
      out.close();
      if (!out) {
        throw IOError("Cannot write " + temporary.string() + " (" + describeErrno() + ")");
      }
    }
    std::error_code error;
    std::filesystem::rename(temporary, file, error);
    if (error) {
      throw IOError("Cannot replace " + file.string() + " (" + error.message() + ")");
    }
  } catch (...) {
    std::error_code ignored;
    // Uses the error_code overload so that a failed cleanup cannot replace the exception being
    // rethrown.
    std::filesystem::remove(temporary, ignored);
    throw;
  }
}

}  // namespace TextFile
