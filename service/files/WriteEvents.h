#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// What the system tells of the writers of one folder's files, where it tells it: on Linux,
// inotify's events of the folder (a write, and a close after writing or a rename into place,
// which say the writer is done). Elsewhere, or when the system refuses to watch the folder,
// none is told and available() is false: the files are then known only by looking at them.
//
// Not thread-safe: one thread drains it (the file worker's).
class WriteEvents {
 public:
  enum class Kind {
    OPENED,    // somebody opened the file, to read or to write
    CLOSED,    // somebody closed it without having it open for writing
    WRITTEN,   // it was written into (or cut), by a writer that may go on
    DONE,      // a writer closed it
    REPLACED,  // another file was renamed into its place, whose open handles are not known
  };
  using Seen = std::function<void(const std::string& name, Kind kind)>;

  explicit WriteEvents(const std::filesystem::path& folder);
  ~WriteEvents();

  WriteEvents(const WriteEvents&) = delete;
  WriteEvents& operator=(const WriteEvents&) = delete;

  bool available() const { return fd_ >= 0; }
  // Why none are told, when available() is false.
  const std::string& unavailableBecause() const { return why_; }
  // Calls `seen` for each event since the last call, in the order they came, without waiting.
  // False when the system lost some (its queue overflowed): what writers did meanwhile is not
  // known.
  bool drain(const Seen& seen);
  // Whether some process holds the file open for writing, asked of the system (Linux's read
  // lease cannot be taken on such a file); none where it will not say (a file of another
  // user's, a network file system, another system).
  static std::optional<bool> heldForWriting(const std::filesystem::path& file);

 private:
  int fd_ = -1;
  std::string why_;
};
