#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "IOError.h"

// The service's plain text files: ';'-separated fields, one record a line.
namespace TextFile {

// The most a file of the service may hold. Sixty thousand hosts or admins fit in a few MB;
// anything larger is a mistake (a log pasted in), and reading it would hold megabytes for
// nothing.
inline constexpr std::uintmax_t MAX_SIZE = 8 * 1024 * 1024;

// A file beyond MAX_SIZE, refused unread. Its reason says how large it is ("it holds 50.0 MB,
// more than the 8 MB a file of the service may hold").
class TooLarge : public IOError {
 public:
  TooLarge(const std::string& message, const std::string& reason) : IOError(message, reason) {}
};

// The file's bytes, as they are. Throws IOError naming the file and why when it cannot be
// opened or read ("Cannot read <file>: Is a directory"), TooLarge for a file beyond MAX_SIZE
// ("Cannot read <file>: it holds 50.0 MB, more than the 8 MB a file of the service may hold").
std::string readAll(const std::filesystem::path& file);

// The text without the UTF-8 byte-order mark that some editors put at its start.
std::string_view withoutByteOrderMark(std::string_view contents);

// A text cut into lines: LF, CR LF and CR all end a line, and a byte-order mark at the
// start is skipped. Records run up to the first line that is empty or blank (only bytes
// at or below the space); that line and every one after it are the rest, not read.
struct Lines {
  std::vector<std::string> records;  // lines 1 to records.size()
  std::vector<std::string> rest;     // from line records.size() + 1, the blank one
};
Lines splitLines(std::string_view contents);

// The contents to write for splitLines to read them back as they are: a text that starts
// with the bytes of a byte-order mark gets a mark of its own in front, the one reading skips.
std::string readableAsWritten(std::string contents);

// The records of the file (see splitLines). Throws IOError when the file cannot be opened
// or read; the message names the file.
std::vector<std::string> readRecords(const std::filesystem::path& file);

// Splits on ';', dropping empty fields at the end of the line.
std::vector<std::string> splitFields(std::string_view line);

// True when the text holds only bytes at or below the space.
bool isBlank(std::string_view text);
// `text` on one line: each line break a blank (a status text, an event-log line).
std::string oneLine(std::string text);

// True for a comment line: its first byte above the space is '#'. Comments are among the
// records of every file (they do not end them, as a blank line does) and hold no record.
bool isComment(std::string_view line);

// A file about to be replaced held other contents than those it was to hold: somebody saved it
// between the caller's last look and the replacement. The file holds what they saved.
class ChangedMeanwhile : public std::runtime_error {
 public:
  explicit ChangedMeanwhile(const std::string& file)
      : std::runtime_error(file + " was changed on disk while it was being rewritten") {}
};

// Replaces the file with `contents` as a whole, on disk before it replaces the old one: written
// to a temporary file in the same folder (named after the file, this process and a counter, so
// that no other process's temporary is ever taken), flushed to the disk, swapped in for the
// file, and the folder flushed after it (on Windows the rename is made write-through). A file that
// is a symbolic link is not replaced by a plain file: its target is rewritten and the link kept. In
// a folder where the process may not create files but may write the file itself, the file is
// written in place, flushed, and its previous contents are put back if that fails. The new file
// keeps the permission bits and, where the process may set them, the owner and group of
// `attributesOf` (by default the file itself) when that exists. On any failure the previous
// file stays as it was, no temporary file is left and IOError is thrown, its reason naming
// the file.
//
// With `expected`, the file must still hold exactly that when it is replaced, or nothing is
// replaced and ChangedMeanwhile is thrown. Where the system swaps two names at once (Linux's
// renameat2 with RENAME_EXCHANGE), the new file is swapped in and what it swapped out is
// compared afterwards: a save that came in between is swapped back, so it is never lost.
// Elsewhere the file is compared right before the rename, which leaves the few instructions
// between that look and the rename.
void replaceContents(const std::filesystem::path& file, std::string_view contents,
                     const std::optional<std::string>& expected = std::nullopt);
void replaceContents(const std::filesystem::path& file, std::string_view contents,
                     const std::filesystem::path& attributesOf,
                     const std::optional<std::string>& expected = std::nullopt);

// Removes the temporary files that a rewrite of `file` by another process (one that ended
// before it finished: a crash, a power cut) left beside it, and those of older versions of the
// service ("admins.txt.tmp0"). Returns the paths removed. Temporaries of this process and of
// processes still running are left alone.
std::vector<std::filesystem::path> removeStaleTemporaries(const std::filesystem::path& file);

// The file a path names once every symbolic link on its last part is followed (the path itself
// when it is no link). A link whose target is missing names that target.
std::filesystem::path followLinks(const std::filesystem::path& file);

}  // namespace TextFile
