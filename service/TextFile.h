#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The service's plain text files: ';'-separated fields, one record a line.
namespace TextFile {

// The file's bytes. Throws IOError naming the file when it cannot be opened or read.
std::string readAll(const std::filesystem::path& file);

// The lines of the file up to the first one that is empty or blank (only bytes at or
// below the space); LF, CR LF and CR all end a line. Throws IOError when the file
// cannot be opened or read; the message names the file.
std::vector<std::string> readRecords(const std::filesystem::path& file);

// Splits on ';', dropping empty fields at the end of the line.
std::vector<std::string> splitFields(std::string_view line);

// True when the text holds only bytes at or below the space.
bool isBlank(std::string_view text);

// Replaces the file with `contents` as a whole: written to a temporary file in the same
// folder and renamed over it. On any failure the previous file stays as it was and
// IOError is thrown.
void replaceContents(const std::filesystem::path& file, std::string_view contents);

}  // namespace TextFile
