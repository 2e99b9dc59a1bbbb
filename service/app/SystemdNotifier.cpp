/*
 * Tells systemd of the service's state by sending short VARIABLE=value datagrams to a Unix socket;
 * on Windows the sending does nothing. The constructor checks the socket's name and opens a
 * descriptor, and the public notifications all go through send(), which returns at once when there
 * is no descriptor. Failures to send are logged once and never reported to the caller.
 */
#include "SystemdNotifier.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <optional>

#include "TextFile.h"

#ifndef _WIN32
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#endif

#ifdef _WIN32

SystemdNotifier::SystemdNotifier(std::string /*socket*/) {}
SystemdNotifier::~SystemdNotifier() = default;

std::string SystemdNotifier::socketFromEnvironment() {
  return {};
}

std::chrono::microseconds SystemdNotifier::watchdogIntervalFromEnvironment() {
  return std::chrono::microseconds(0);
}

void SystemdNotifier::send(const std::string& /*message*/) {}

void SystemdNotifier::reloading() {}

#else

namespace {

log4cplus::Logger& logger() {
  static log4cplus::Logger instance =
      log4cplus::Logger::getInstance("it.corvane.LFS.Pitwarden.SystemdNotifier");
  return instance;
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// A positive decimal number, digits only.
std::optional<unsigned long long> positiveNumber(const std::string& text) {
  // At most 19 digits: the largest such number, 9999999999999999999, still fits in 64 unsigned
  // bits, so stoull cannot overflow.
  if (text.empty() || text.size() > 19 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const unsigned long long value = std::stoull(text);
  return value == 0 ? std::nullopt : std::optional(value);
}

}  // namespace

SystemdNotifier::SystemdNotifier(std::string socket) : socket_(std::move(socket)) {
  if (socket_.empty()) {
    return;
  }
  // The size has to stay below that of sun_path so that a path's closing NUL fits: with Linux's
  // 108 bytes, at most 107 characters.
  if ((socket_.front() != '/' && socket_.front() != '@') ||
      socket_.size() >= sizeof(sockaddr_un::sun_path)) {
    LOG4CPLUS_ERROR(logger(), "NOTIFY_SOCKET " << socket_
                                               << " is not a socket path or an abstract socket: "
                                                  "systemd is not told how the service is doing");
    return;
  }
  // Non-blocking, so that a full receive queue makes a send fail instead of holding up the caller.
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) {
    LOG4CPLUS_ERROR(logger(), "Cannot make a socket to notify systemd: " << std::strerror(errno));
  }
}

SystemdNotifier::~SystemdNotifier() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

std::string SystemdNotifier::socketFromEnvironment() {
  return environment("NOTIFY_SOCKET");
}

// Gives half the period, so that a ping comes well before the deadline: 30000000 gives 15 seconds.
// Zero means no watchdog, as when WATCHDOG_PID names another process or is no number; the minimum
// of 1 keeps a period of 1 from being halved to that zero.
std::chrono::microseconds SystemdNotifier::watchdogIntervalFromEnvironment() {
  const auto period = positiveNumber(environment("WATCHDOG_USEC"));
  const std::string pid = environment("WATCHDOG_PID");
  if (!period || (!pid.empty() && positiveNumber(pid) != static_cast<unsigned>(::getpid()))) {
    return std::chrono::microseconds(0);
  }
  return std::chrono::microseconds(std::max<unsigned long long>(*period / 2, 1));
}

void SystemdNotifier::send(const std::string& message) {
  if (fd_ < 0) {
    return;
  }
  // Zeroed, so the copied path is already followed by its NUL.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::copy(socket_.begin(), socket_.end(), address.sun_path);
  if (socket_.front() == '@') {
    address.sun_path[0] = '\0';  // abstract: the name is the bytes after the '@', no NUL
  }
  // An abstract name has the exact length given; a path ends with its NUL.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket_.size() +
                                             (socket_.front() == '@' ? 0 : 1));
  // On Linux, where sun_path starts at byte 2, "/run/systemd/notify" gives a length of 2 + 19 + 1
  // = 22.
  const auto sent = ::sendto(fd_, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                             reinterpret_cast<const sockaddr*>(&address), length);
  if (sent < 0 && !failureLogged_) {
    failureLogged_ = true;
    LOG4CPLUS_ERROR(logger(), "Cannot notify systemd through "
                                  << socket_ << ": " << std::strerror(errno)
                                  << " (this and later notifications are dropped; no more is "
                                     "logged of them)");
  }
}

void SystemdNotifier::reloading() {
  // systemd compares this time with its own monotonic clock, so the wall clock would not do. 12 s
  // and 345678901 ns give 12345678.
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const auto microseconds = static_cast<unsigned long long>(now.tv_sec) * 1000000ULL +
                            static_cast<unsigned long long>(now.tv_nsec) / 1000ULL;
  send("RELOADING=1\nMONOTONIC_USEC=" + std::to_string(microseconds));
}

#endif

void SystemdNotifier::ready(const std::string& status) {
  // Line breaks separate the assignments in a message, so the status is made one line first.
  send("READY=1\nSTATUS=" + TextFile::oneLine(status));
}

void SystemdNotifier::status(const std::string& status) {
  send("STATUS=" + TextFile::oneLine(status));
}

void SystemdNotifier::watchdog() {
  send("WATCHDOG=1");
}

void SystemdNotifier::stopping() {
  send("STOPPING=1");
}
