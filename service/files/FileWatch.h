#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "WriteEvents.h"

// Notices the operator's hand edits of the service's files, and takes a file only once its
// writer is done with it, never half-written:
// - where the system tells when a writer closed a file or renamed a new one into its place
//   (inotify on Linux), a changed file is taken as soon as that is told, and never while a
//   writer that wrote into it has not closed it yet;
// - a change the system tells nothing of (a network folder, Windows, a file behind a link) is
//   taken once the file has stayed the same, in its stamp and its contents, for the settle
//   time.
// About once per interval it looks at each file: a cheap stat, and only for a file whose stamp
// (size, times, inode, mode) moved, a read of it. Contents the service already holds are no
// change. A file that cannot be read, or is larger than a file of the service may be, keeps
// what is loaded; the reason is logged once, until it changes.
//
// Looking is file work: every member function runs on the file worker's thread, one at a
// time, and so do `settled` and `holds`.
class FileWatch {
 public:
  // How long a change the system tells nothing of must stay as it is before it is taken: an
  // editor saves within milliseconds, a copy over a slow network within a second or two.
  static constexpr std::chrono::milliseconds SETTLE_TIME{3000};
  // How long readSettled() waits beyond the settle time for a writer to be done.
  static constexpr std::chrono::milliseconds SETTLE_WAIT_LIMIT{5000};

  // A file's new contents, taken whole.
  using Settled = std::function<void(const std::string& name, const std::string& contents)>;
  // Whether the service holds these contents of the file already (as it loaded or wrote it);
  // none for a file it keeps no contents of, which is compared with what was last taken.
  using Holds =
      std::function<std::optional<bool>(const std::string& name, std::string_view contents)>;

  // `names`: the files of `directory` to watch, in the order in which their changes are taken.
  // Those also in `optional` may be missing: one that is not there reads as empty.
  FileWatch(std::filesystem::path directory, std::vector<std::string> names, Holds holds,
            Settled settled, std::chrono::milliseconds settleTime = SETTLE_TIME,
            std::vector<std::string> optional = {});

  // The contents the service has loaded from a file it keeps no contents of.
  void loaded(const std::string& name, std::string contents);
  // One look at every file.
  void look();
  // Every file read at once (an explicit reload) and taken once its writer is done, as
  // readSettled() reads it.
  void readNow();
  // The file as a hand save leaves it, once its writer is done: at once where the system said
  // so, otherwise once it has stayed the same for the settle time. None when it was still
  // being written after SETTLE_WAIT_LIMIT more. Throws IOError when it cannot be read.
  std::optional<std::string> readSettled(const std::string& name);

  // How the watch knows writers' ends here: for the log.
  std::string describeRule() const;

 private:
  struct Stamp {
    std::uintmax_t size = 0;
    std::int64_t modified = 0;  // nanoseconds
    std::int64_t changed = 0;   // of the inode (its mode, links, ...), where the system has it
    std::uintmax_t device = 0;
    std::uintmax_t inode = 0;
    std::uint32_t mode = 0;
    bool operator==(const Stamp&) const = default;
  };
  using Clock = std::chrono::steady_clock;
  struct Watched {
    std::optional<Stamp> settledStamp;  // of contents the service holds
    std::optional<Stamp> candidateStamp;
    std::optional<std::string> candidate;  // read at an earlier look, not taken yet
    Clock::time_point candidateSince;
    std::optional<std::string> loaded;  // for a file the service keeps no contents of
    std::string failure;                // the reason last logged
    int openedBy = 0;            // handles opened on it and not closed, as far as events told
    bool written = false;        // written into since a writer was last done with it
    bool unknown = false;        // replaced by a file whose open handles no event told
    bool writerDone = false;     // a writer was done with it since it was last taken
    Clock::time_point lastTold;  // of the last write or replacement
  };

  static std::optional<Stamp> statOf(const std::filesystem::path& path, std::string& why);
  // The file's stamp and contents; a missing optional file is empty, its stamp all zero.
  std::optional<Stamp> stampOf(const std::string& name, std::string& why) const;
  // An optional file that is not there: it reads as empty, and no writer is at it.
  bool absentOptional(const std::string& name) const;
  std::string contentsOf(const std::string& name) const;
  void takeEvents();
  enum class Writer {
    AT_IT,   // a writer holds the file open
    DONE,    // no writer is at it: what is read now is whole
    UNTOLD,  // nothing says: the file is taken once it has stayed the same for the settle time
  };
  // Whether a writer is at the file, right after it was read. The system is asked first
  // (Linux's read lease tells whether a handle open for writing is held); where it will not
  // say, the events tell a writer that holds the file open after writing or a writer that has
  // closed it, and a write from a handle they did not see opened (or a replacement) is taken
  // for a writer's until the settle time has passed.
  Writer writerOf(const std::filesystem::path& path, Watched& file);
  Watched* find(const std::string& name);
  void look(const std::string& name, Watched& file);
  // Taken as it is now: handed on unless the service holds it already.
  void take(const std::string& name, Watched& file, const Stamp& stamp,
            const std::string& contents);
  void readAgain(const std::string& name, Watched& file);
  bool holds(const std::string& name, const Watched& file, const std::string& contents) const;
  void failed(const std::string& name, Watched& file, const std::string& why);

  const std::filesystem::path directory_;
  const Holds holds_;
  const Settled settled_;
  const std::chrono::milliseconds settleTime_;
  WriteEvents events_;
  // In the order given, which is the order in which changes are taken.
  std::vector<std::pair<std::string, Watched>> files_;
  const std::vector<std::string> optional_;
};
