/*
 * Turns what other programs do to one folder's files into callbacks, and asks the kernel about a
 * single file's writers through a read lease. The constructor either leaves a live inotify watch
 * in fd_, or stores the reason in why_ and leaves fd_ at -1, which drain and the destructor test
 * first. Off Linux fd_ stays at -1, drain delivers nothing and heldForWriting gives no answer.
 */
#include "WriteEvents.h"

#ifdef __linux__
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#endif

#ifdef __linux__

WriteEvents::WriteEvents(const std::filesystem::path& folder) {
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) {
    why_ = std::strerror(errno);
    return;
  }
  if (::inotify_add_watch(fd_, folder.c_str(),
                          IN_OPEN | IN_CLOSE_NOWRITE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO) <
      0) {
    // Read before close, which may overwrite errno.
    why_ = std::strerror(errno);
    ::close(fd_);
    fd_ = -1;
  }
}

WriteEvents::~WriteEvents() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

bool WriteEvents::drain(const Seen& seen) {
  if (fd_ < 0) {
    return true;
  }
  bool whole = true;
  alignas(inotify_event) char buffer[16 * 1024];
  while (true) {
    const ssize_t length = ::read(fd_, buffer, sizeof buffer);
    if (length < 0 && errno == EINTR) {
      continue;
    }
    if (length <= 0) {
      return whole;  // nothing more for now (EAGAIN)
    }
    for (std::size_t at = 0; at < static_cast<std::size_t>(length);) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      const char* name = buffer + at + sizeof event;
      // Advanced before the checks below, so that their continue moves on to the next event.
      at += sizeof event + event.len;
      if ((event.mask & IN_Q_OVERFLOW) != 0) {
        whole = false;
        continue;
      }
      if (event.len == 0) {
        continue;  // about the folder itself
      }
      // The kernel pads the name with null bytes: "a.txt" may come with a len of 16 and must still
      // give five characters.
      const std::string file(name, ::strnlen(name, event.len));
      if ((event.mask & IN_OPEN) != 0) {
        seen(file, Kind::OPENED);
      }
      if ((event.mask & IN_MODIFY) != 0) {
        seen(file, Kind::WRITTEN);
      }
      if ((event.mask & IN_CLOSE_NOWRITE) != 0) {
        seen(file, Kind::CLOSED);
      }
      if ((event.mask & IN_CLOSE_WRITE) != 0) {
        seen(file, Kind::DONE);
      }
      if ((event.mask & IN_MOVED_TO) != 0) {
        seen(file, Kind::REPLACED);
      }
    }
  }
}

std::optional<bool> WriteEvents::heldForWriting(const std::filesystem::path& file) {
  // A writer that opens the file while the lease is held breaks it, and the system tells the
  // holder with SIGIO, which would end the process: the service has no use for it.
  static const bool ignoringBreaks = [] {
    std::signal(SIGIO, SIG_IGN);
    return true;
  }();
  (void)ignoringBreaks;
  // A read lease needs a descriptor opened read-only. In a watched folder this open and its close
  // show up in drain too, as OPENED and CLOSED.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return std::nullopt;
  }
  // Stays empty when the lease is refused for a reason other than EAGAIN.
  std::optional<bool> held;
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    held = false;
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
  } else if (errno == EAGAIN) {
    held = true;
  }
  ::close(fd);
  return held;
}

#else

WriteEvents::WriteEvents(const std::filesystem::path&) : why_("the system tells no writer's end") {}

std::optional<bool> WriteEvents::heldForWriting(const std::filesystem::path&) {
  return std::nullopt;
}

WriteEvents::~WriteEvents() = default;

bool WriteEvents::drain(const Seen&) {
  return true;
}

#endif
