/*
 * Decides when a changed file can be read whole, then hands its contents to the service. A look
 * first drains the writers' events into each file's state and compares stamps, and reads only
 * where something may have moved. After the read it drains the events and checks the stamp once
 * more, so that a write during the read is noticed. Contents that nothing vouches for stay a
 * candidate from look to look until the settle time has passed. readNow() decides by the same
 * signs through readSettled(), which waits in place instead.
 */
#include "FileWatch.h"

#include <algorithm>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#endif

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include "IOError.h"
#include "ServiceLogger.h"
#include "TextFile.h"

FileWatch::FileWatch(std::filesystem::path directory, std::vector<std::string> names, Holds holds,
                     Settled settled, std::chrono::milliseconds settleTime,
                     std::vector<std::string> optional)
    : directory_(std::move(directory)),
      holds_(std::move(holds)),
      settled_(std::move(settled)),
      settleTime_(settleTime),
      events_(directory_),
      optional_(std::move(optional)) {
  // Each file starts without a settled stamp, so the first look reads it whatever its times say.
  for (auto& name : names) {
    files_.emplace_back(std::move(name), Watched{});
  }
}

std::string FileWatch::describeRule() const {
  const std::string settle = std::to_string(settleTime_.count()) + " ms";
  if (events_.available()) {
    return "a hand edit is taken once its writer has closed the file (one the system tells "
           "nothing of, once it has stayed the same for " +
           settle + ")";
  }
  return "a hand edit is taken once it has stayed the same for " + settle + " (" +
         events_.unavailableBecause() + ")";
}

std::optional<FileWatch::Stamp> FileWatch::statOf(const std::filesystem::path& path,
                                                  std::string& why) {
  Stamp stamp;
#ifdef _WIN32
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (!error) {
    stamp.size = std::filesystem::file_size(path, error);
  }
  if (!error) {
    stamp.modified = std::filesystem::last_write_time(path, error).time_since_epoch().count();
  }
  if (error) {
    why = error.message();
    return std::nullopt;
  }
  stamp.mode = static_cast<std::uint32_t>(status.permissions());
#else
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    why = std::strerror(errno);
    return std::nullopt;
  }
  // stat succeeds on a directory, so it is refused here, with a reason failed() can log.
  if (S_ISDIR(info.st_mode)) {
    why = std::make_error_code(std::errc::is_a_directory).message();
    return std::nullopt;
  }
  const auto nanoseconds = [](const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
  };
  stamp.size = static_cast<std::uintmax_t>(info.st_size);
  stamp.modified = nanoseconds(info.st_mtim);
  // The inode's change time also moves when a writer puts the old modification time back on a file
  // of the same size.
  stamp.changed = nanoseconds(info.st_ctim);
  stamp.device = static_cast<std::uintmax_t>(info.st_dev);
  stamp.inode = static_cast<std::uintmax_t>(info.st_ino);
  stamp.mode = static_cast<std::uint32_t>(info.st_mode);
#endif
  return stamp;
}

// The link itself is asked, not its target: an optional file that is a dangling link counts as
// there, so it is reported as unreadable instead of passing for empty.
bool FileWatch::absentOptional(const std::string& name) const {
  std::error_code error;
  return std::find(optional_.begin(), optional_.end(), name) != optional_.end() &&
         !std::filesystem::exists(std::filesystem::symlink_status(directory_ / name, error));
}

std::optional<FileWatch::Stamp> FileWatch::stampOf(const std::string& name,
                                                   std::string& why) const {
  // The zero stamp makes a file's removal, and its return, show as a change of stamp like an edit.
  if (absentOptional(name)) {
    return Stamp{};
  }
  return statOf(directory_ / name, why);
}

std::string FileWatch::contentsOf(const std::string& name) const {
  if (absentOptional(name)) {
    return {};
  }
  return TextFile::readAll(directory_ / name);
}

// Returns null for a name not watched. The pointer stays good, as files_ does not grow after
// construction.
FileWatch::Watched* FileWatch::find(const std::string& name) {
  for (auto& [watched, file] : files_) {
    if (watched == name) {
      return &file;
    }
  }
  return nullptr;
}

void FileWatch::takeEvents() {
  using Kind = WriteEvents::Kind;
  const auto now = Clock::now();
  const bool whole = events_.drain([this, now](const std::string& name, Kind kind) {
    Watched* file = find(name);
    if (file == nullptr) {
      return;
    }
    switch (kind) {
      case Kind::OPENED:
        ++file->openedBy;
        break;
      case Kind::CLOSED:
        // A handle opened before the events began closes without having been counted. Held at 0,
        // the count is right for the next opening; at -1, that one would bring it to 0 and go
        // unnoticed.
        file->openedBy = std::max(file->openedBy - 1, 0);
        break;
      case Kind::WRITTEN:
        file->written = true;
        file->writerDone = false;
        file->lastTold = now;
        break;
      case Kind::DONE:
        // The end of a writer is also the closing of a handle, so it is counted off here as under
        // CLOSED.
        file->openedBy = std::max(file->openedBy - 1, 0);
        file->written = false;
        file->writerDone = true;
        break;
      case Kind::REPLACED:
        // The handles counted belonged to the file that was replaced; those on the new one are
        // unknown.
        file->openedBy = 0;
        file->written = false;
        file->unknown = true;
        file->writerDone = true;
        file->lastTold = now;
        break;
    }
  });
  if (!whole) {
    // What writers did is not known: every file is asked about as one replaced.
    for (auto& [name, file] : files_) {
      file.openedBy = 0;
      file.written = false;
      file.unknown = true;
      file.lastTold = now;
    }
  }
}

FileWatch::Writer FileWatch::writerOf(const std::filesystem::path& path, Watched& file) {
  // The system itself knows whether a writer holds the file open.
  if (const auto held = WriteEvents::heldForWriting(path)) {
    if (*held) {
      return Writer::AT_IT;
    }
    // The system's answer outranks what the events left behind, so their marks are cleared and
    // cannot hold the file back later.
    file.written = false;
    file.unknown = false;
    return Writer::DONE;
  }
  if (!events_.available()) {
    return Writer::UNTOLD;
  }
  // Where it will not say, the events tell what they can.
  if (file.openedBy > 0 && (file.written || file.unknown)) {
    return Writer::AT_IT;
  }
  if (file.written || file.unknown) {
    // With a settle time of 3000 ms, a write told 2900 ms ago still counts as a writer at work.
    // From 3000 ms on nothing says, and only then can look() keep a candidate, whose own settle
    // time starts there.
    return Clock::now() - file.lastTold < settleTime_ ? Writer::AT_IT : Writer::UNTOLD;
  }
  return file.writerDone ? Writer::DONE : Writer::UNTOLD;
}

void FileWatch::loaded(const std::string& name, std::string contents) {
  if (Watched* file = find(name)) {
    file->loaded = std::move(contents);
  }
}

void FileWatch::look() {
  takeEvents();
  for (auto& [name, file] : files_) {
    look(name, file);
  }
}

// Stamps are not compared first, so an unchanged file is read too. A file that fails or is still
// being written does not keep the others from being read. Each may hold the thread for up to the
// settle time plus SETTLE_WAIT_LIMIT, 3000 + 5000 ms by default.
void FileWatch::readNow() {
  for (auto& [name, file] : files_) {
    std::optional<std::string> contents;
    try {
      contents = readSettled(name);
    } catch (const IOError& e) {
      failed(name, file, e.what());
      continue;
    }
    if (!contents) {
      LOG4CPLUS_WARN(serviceLogger(), name << " is still being written: not reloaded now");
      continue;
    }
    readAgain(name, file);
    std::string why;
    if (const auto stamp = stampOf(name, why)) {
      take(name, file, *stamp, *contents);
    } else {
      failed(name, file, why);
    }
  }
}

// The stamp is kept even when the service holds the contents already, so a file merely touched, or
// written by the service itself, costs one read and no reload.
void FileWatch::take(const std::string& name, Watched& file, const Stamp& stamp,
                     const std::string& contents) {
  file.candidate.reset();
  file.candidateStamp.reset();
  file.settledStamp = stamp;
  file.writerDone = false;
  if (!holds(name, file, contents)) {
    file.loaded = contents;
    settled_(name, contents);
  }
}

bool FileWatch::holds(const std::string& name, const Watched& file,
                      const std::string& contents) const {
  if (holds_) {
    if (const auto held = holds_(name, contents)) {
      return *held;
    }
  }
  // Before anything was loaded or taken this is false, so such a file is handed on the first time
  // it is taken.
  return file.loaded == contents;
}

void FileWatch::look(const std::string& name, Watched& file) {
  const std::filesystem::path path = directory_ / name;
  std::string why;
  const auto stamp = stampOf(name, why);
  if (!stamp) {
    failed(name, file, why);
    return;
  }
  // An equal stamp is not enough to skip the read. A candidate needs further looks to reach its
  // settle time, and a writer told to be done may have rewritten the file within one tick of its
  // timestamps.
  if (!file.candidate && !file.writerDone && file.settledStamp == stamp) {
    return;
  }
  // A writer the events told of is still at it: looked at again once it has closed the file.
  if (file.openedBy > 0 && file.written) {
    return;
  }
  std::string contents;
  try {
    contents = contentsOf(name);
  } catch (const TextFile::TooLarge& e) {
    failed(name, file, e.reason());
    return;
  } catch (const IOError& e) {
    failed(name, file, e.what());
    return;
  }
  // Only here have both the stat and the read succeeded; told any earlier, a file that stats but
  // cannot be read would log its recovery and its failure at each look.
  readAgain(name, file);
  // Read while no writer was at it, and the same before and after the read: whole.
  takeEvents();
  const Writer writer = writerOf(path, file);
  // The contents may mix old and new here, so they are dropped. The next look reads again.
  if (writer == Writer::AT_IT || stampOf(name, why) != stamp) {
    return;
  }
  const auto since = Clock::now();
  const bool unchanged =
      file.candidate && file.candidateStamp == stamp && *file.candidate == contents;
  // With looks at 0, 1000, 2000 and 3000 ms, a candidate first seen at 0 is taken at 3000. If it
  // differs at 2000, the wait starts over and ends at 5000. Contents already held need no wait, as
  // taking them only records the stamp.
  if (writer == Writer::DONE || (unchanged && since - file.candidateSince >= settleTime_) ||
      holds(name, file, contents)) {
    take(name, file, *stamp, contents);
    return;
  }
  // A change nothing told of: taken once it stays as it is now.
  if (!unchanged) {
    file.candidate = std::move(contents);
    file.candidateStamp = stamp;
    file.candidateSince = since;
  }
}

std::optional<std::string> FileWatch::readSettled(const std::string& name) {
  Watched* watched = find(name);
  // A name that is not watched gets a state of its own for this call. No event reaches it, so
  // unless the system itself answers for the file, it must stay the same for the settle time.
  Watched unwatched;
  Watched& file = watched != nullptr ? *watched : unwatched;
  const std::filesystem::path path = directory_ / name;
  const auto deadline = Clock::now() + settleTime_ + SETTLE_WAIT_LIMIT;
  std::optional<std::string> last;
  std::optional<Stamp> lastStamp;
  Clock::time_point lastSince;
  while (true) {
    // Told as a look tells it.
    std::string why;
    const auto stamp = stampOf(name, why);
    if (!stamp) {
      throw IOError(why);
    }
    if (absentOptional(name)) {
      return std::string();  // no writer can be at a file that is not there
    }
    std::string contents;
    try {
      contents = contentsOf(name);
    } catch (const TextFile::TooLarge& e) {
      // Rethrown with the bare reason that look() also gives to failed(); other words would count
      // as a new failure and be logged again.
      throw IOError(e.reason());
    }
    takeEvents();
    const Writer writer = writerOf(path, file);
    const auto now = Clock::now();
    if (writer != Writer::AT_IT && stampOf(name, why) == stamp) {
      if (writer == Writer::DONE ||
          (last == contents && lastStamp == stamp && now - lastSince >= settleTime_)) {
        return contents;
      }
      // The wait starts over only when something differs. By default, a file last changed 4 s
      // after the call began is returned at about 7 s; one changed at 6 s runs into the 8 s
      // deadline.
      if (last != contents || lastStamp != stamp) {
        last = std::move(contents);
        lastStamp = stamp;
        lastSince = now;
      }
    }
    // Tested after the attempt, so the file is read at least once.
    if (now >= deadline) {
      return std::nullopt;
    }
    // This holds up the thread it runs on, so file jobs queued behind it wait too.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void FileWatch::readAgain(const std::string& name, Watched& file) {
  if (!file.failure.empty()) {
    LOG4CPLUS_INFO(serviceLogger(), name << " can be read again");
    file.failure.clear();
  }
}

void FileWatch::failed(const std::string& name, Watched& file, const std::string& why) {
  file.candidate.reset();
  file.candidateStamp.reset();
  // Without a settled stamp, a file that comes back unchanged is read again instead of being
  // skipped, and its recovery gets logged.
  file.settledStamp.reset();
  if (file.failure != why) {
    file.failure = why;
    LOG4CPLUS_WARN(serviceLogger(),
                   name << " cannot be read (" << why << "): what was loaded from it stays");
  }
}
