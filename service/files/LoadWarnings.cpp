/*
 * Words each finding of a load, prints or logs it, and keeps it in memory. The reporting methods
 * build the text and pass it with a kind to emit, which tells it first and then appends it to
 * told_. Both counts are worked out from told_ when asked for, so they agree with what was
 * reported.
 */
#include "LoadWarnings.h"
#include "ServiceLogger.h"

#include <algorithm>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace {

std::string where(const char* file, std::size_t line) {
  return std::string(file) + " line " + std::to_string(line);
}

}  // namespace

void LoadWarnings::lineNotLoaded(const char* file, std::size_t line, const std::string& why) {
  emit(file, line, Kind::LINE_NOT_LOADED, where(file, line) + " not loaded: " + why);
}

void LoadWarnings::partNotLoaded(const char* file, std::size_t line, const std::string& what,
                                 const std::string& why) {
  emit(file, line, Kind::PART_NOT_LOADED, where(file, line) + ": " + what + " not loaded: " + why);
}

void LoadWarnings::linesAfterBlank(const char* file, const TextFile::Lines& lines) {
  const std::size_t blank = lines.records.size() + 1;
  for (std::size_t i = 1; i < lines.rest.size(); ++i) {
    if (!TextFile::isBlank(lines.rest[i]) && !TextFile::isComment(lines.rest[i])) {
      lineNotLoaded(file, blank + i, "it follows the blank line " + std::to_string(blank));
    }
  }
}

void LoadWarnings::likelyMistake(const char* file, std::size_t line, const std::string& what) {
  emit(file, line, Kind::LIKELY_MISTAKE, where(file, line) + ": " + what);
}

void LoadWarnings::likelyMistake(const char* file, const std::string& what) {
  emit(file, 0, Kind::LIKELY_MISTAKE, std::string(file) + ": " + what);
}

std::string LoadWarnings::quoted(std::string_view value) {
  return '"' + std::string(value) + '"';
}

bool LoadWarnings::hasBlanksAround(std::string_view value) {
  // The empty check comes first: size() - 1 would wrap around and substr would throw.
  return !value.empty() && (TextFile::isBlank(value.substr(0, 1)) ||
                            TextFile::isBlank(value.substr(value.size() - 1)));
}

std::size_t LoadWarnings::notLoaded() const {
  return told_.size() - likelyMistakes();
}

std::size_t LoadWarnings::likelyMistakes() const {
  return static_cast<std::size_t>(std::count_if(
      told_.begin(), told_.end(), [](const Warning& w) { return w.kind == Kind::LIKELY_MISTAKE; }));
}

void LoadWarnings::emit(const char* file, std::size_t line, Kind kind, std::string text) {
  if (out_ != nullptr) {
    *out_ << "WARN " << text << '\n';
  } else {
    LOG4CPLUS_WARN(serviceLogger(), text);
  }
  // The text is moved from here, so this has to stay after the output above.
  told_.push_back({file, line, kind, std::move(text)});
}
