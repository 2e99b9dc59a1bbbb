#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class RightsStore;

// Notices the operator's hand edits of the service's files by looking at them, about once per
// interval: a cheap stat of each, and only for a file whose size or time stamp moved, a read
// of it. A file is taken only once it has settled: the same size, time stamp and contents at
// two looks in a row, so that a file caught while an editor still saves it is never taken
// half. Contents the service already holds (as loaded, or as the rights store last wrote
// them) are no change. A file that cannot be read keeps what is loaded; the reason is logged
// once, until it changes.
//
// Looking is file work: look() and readNow() run on the file worker's thread, one at a time,
// and so does `settled`.
class FileWatch {
 public:
  // A file's new contents, settled and read whole.
  using Settled = std::function<void(const std::string& name, const std::string& contents)>;

  // `names`: the files of `directory` to watch; those of the rights store are compared with
  // what it last loaded or wrote, the others with what was last settled (or given to
  // loaded()).
  FileWatch(std::filesystem::path directory, std::vector<std::string> names,
            const RightsStore& store, Settled settled);

  // The contents the service has loaded from a file it does not give to the store.
  void loaded(const std::string& name, std::string contents);
  // One look at every file.
  void look();
  // Every file read at once and taken as it is, settled or not (an explicit reload).
  void readNow();

 private:
  struct Stamp {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type time;
    bool operator==(const Stamp&) const = default;
  };
  struct Watched {
    std::optional<Stamp> settledStamp;  // of contents the service holds
    std::optional<Stamp> candidateStamp;
    std::optional<std::string> candidate;  // read at the last look, not settled yet
    std::optional<std::string> loaded;     // for a file the store does not hold
    std::string failure;                   // the reason last logged
  };

  void look(const std::string& name, Watched& file, bool now);
  bool holds(const std::string& name, const Watched& file, const std::string& contents) const;
  void failed(const std::string& name, Watched& file, const std::string& why);

  const std::filesystem::path directory_;
  const RightsStore& store_;
  const Settled settled_;
  // In the order given, which is the order in which changes are taken.
  std::vector<std::pair<std::string, Watched>> files_;
};
