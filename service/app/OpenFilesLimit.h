#pragma once

#include <cstddef>
#include <optional>

// The process's limit of open files, which bounds how many host sessions the service can hold:
// each session, and each attempt to open one, holds a socket.
class OpenFilesLimit {
 public:
  // Descriptors kept for everything but host sessions: standard input, output and error, the
  // event loop's own (epoll, its wake-up, its timers, the stop signals' pipe), the log's files,
  // the rights files' rewrites (the new file, its folder, the copy kept beside it) and name
  // look-ups, with room to spare.
  static constexpr std::size_t RESERVED = 32;

  // Raises the soft limit to the hard limit where the process may, as servers do, and logs the
  // limit it runs with. None where no limit applies to sockets (Windows) or none is set.
  static std::optional<std::size_t> raise();

  // How many host sessions fit under a limit of `openFiles` with RESERVED kept for the rest; at
  // least one, so that a service under a tiny limit still serves a host.
  static std::size_t sessionsWithin(std::size_t openFiles);
};
