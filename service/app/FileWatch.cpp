/*
 * Compares the watched files with what the service holds and passes changed contents to the
 * `settled_` callback. look() and readNow() share one private step per file, which reads the
 * stamp, then the contents, and either accepts them or keeps them as a candidate for the next
 * look. A failure on the way goes to failed(), which forgets the stamps, so that the next look
 * starts afresh.
 */
#include "FileWatch.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include "IOError.h"
#include "RightsStore.h"
#include "TextFile.h"

namespace {

log4cplus::Logger& logger() {
  static log4cplus::Logger instance =
      log4cplus::Logger::getInstance("it.corvane.LFS.Pitwarden.Pitwarden");
  return instance;
}

bool isStoreFile(const std::string& name) {
  return name == RightsStore::COMMANDS_FILE || name == RightsStore::ADMINS_FILE;
}

}  // namespace

FileWatch::FileWatch(std::filesystem::path directory, std::vector<std::string> names,
                     const RightsStore& store, Settled settled)
    : directory_(std::move(directory)), store_(store), settled_(std::move(settled)) {
  for (auto& name : names) {
    files_.emplace_back(std::move(name), Watched{});
  }
}

void FileWatch::loaded(const std::string& name, std::string contents) {
  for (auto& [watched, file] : files_) {
    if (watched == name) {
      file.loaded = std::move(contents);
    }
  }
}

void FileWatch::look() {
  for (auto& [name, file] : files_) {
    look(name, file, false);
  }
}

void FileWatch::readNow() {
  for (auto& [name, file] : files_) {
    look(name, file, true);
  }
}

bool FileWatch::holds(const std::string& name, const Watched& file,
                      const std::string& contents) const {
  // An empty `loaded` equals no contents, not even an empty file's, so a file for which loaded()
  // was not called is handed over once it settles.
  return isStoreFile(name) ? store_.isCurrent(name, contents) : file.loaded == contents;
}

void FileWatch::look(const std::string& name, Watched& file, bool now) {
  const std::filesystem::path path = directory_ / name;
  std::error_code error;
  // The stamp is taken before the read: a save that comes in between gives the next look another
  // stamp, and the contents are not taken as settled.
  Stamp stamp;
  stamp.size = std::filesystem::file_size(path, error);
  if (!error) {
    stamp.time = std::filesystem::last_write_time(path, error);
  }
  if (error) {
    failed(name, file, error.message());
    return;
  }
  // A waiting candidate forces a read even if the stamp went back to the settled one, so that it
  // is judged again.
  if (!now && !file.candidate && file.settledStamp == stamp) {
    return;
  }
  std::string contents;
  try {
    contents = TextFile::readAll(path);
  } catch (const IOError& e) {
    failed(name, file, e.what());
    return;
  }
  if (!file.failure.empty()) {
    LOG4CPLUS_INFO(logger(), name << " can be read again");
    file.failure.clear();
  }
  // If a look finds B where A is held, B becomes the candidate; the next look takes it if stamp
  // and contents are the same. If that look finds C, C replaces B and needs a further look.
  const bool settled =
      now || (file.candidate && file.candidateStamp == stamp && *file.candidate == contents);
  const bool held = holds(name, file, contents);
  // Contents already held need no second look: a file saved without a change just gets its new
  // stamp remembered, and no callback runs.
  if (held || settled) {
    file.candidate.reset();
    file.candidateStamp.reset();
    file.settledStamp = stamp;
    if (!held) {
      if (!isStoreFile(name)) {
        file.loaded = contents;
      }
      settled_(name, contents);
    }
    return;
  }
  // Changed since the last look: taken once it stays as it is now.
  file.candidate = std::move(contents);
  file.candidateStamp = stamp;
}

void FileWatch::failed(const std::string& name, Watched& file, const std::string& why) {
  file.candidate.reset();
  file.candidateStamp.reset();
  // Without a settled stamp the file is read again at the next look, even if it comes back with
  // its old size and time.
  file.settledStamp.reset();
  if (file.failure != why) {
    file.failure = why;
    LOG4CPLUS_WARN(logger(),
                   name << " cannot be read (" << why << "): what was loaded from it stays");
  }
}
