/*
 * Binds a Unix datagram socket and, unless told not to read, collects what arrives on a background
 * thread. That thread polls in short turns so that it notices the stop flag, and it stores each
 * datagram with its arrival time under a mutex. messages() copies the list under the lock;
 * texts(), statuses() and waitFor() work from such copies.
 */
#include "NotifySocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "Eventually.h"

NotifySocket::NotifySocket(bool abstract, bool reading) {
  static std::atomic<int> counter{0};
  address_ = abstract
                 ? "@pitwarden-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++)
                 : (dir_ / "notify").string();
  sockaddr_un name{};
  name.sun_family = AF_UNIX;
  // A name that exactly fills sun_path is refused too, which leaves room for the terminating zero.
  if (address_.size() >= sizeof name.sun_path) {
    throw std::runtime_error("socket path too long: " + address_);
  }
  std::copy(address_.begin(), address_.end(), name.sun_path);
  // A path counts its terminating zero, an abstract name does not, as each of its bytes is
  // significant: "@ab" gives 2 + 3 + 1 = 6, then 5, with the "@" replaced by a zero byte.
  socklen_t length = sizeof(sa_family_t) + address_.size() + 1;
  if (abstract) {
    name.sun_path[0] = '\0';
    --length;
  }
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&name), length) != 0) {
    throw std::runtime_error("cannot bind the notification socket " + address_);
  }
  if (reading) {
    reader_ = std::thread([this] { read(); });
  }
}

NotifySocket::~NotifySocket() {
  stopping_ = true;
  if (reader_.joinable()) {
    reader_.join();
  }
  ::close(fd_);
}

void NotifySocket::read() {
  char buffer[4096];
  while (!stopping_) {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, 20) <= 0) {
      continue;
    }
    const ssize_t length = ::recv(fd_, buffer, sizeof buffer, 0);
    if (length >= 0) {
      std::lock_guard lock(mutex_);
      messages_.push_back({std::string(buffer, static_cast<std::size_t>(length)),
                           std::chrono::steady_clock::now()});
    }
  }
}

std::vector<NotifySocket::Message> NotifySocket::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::vector<std::string> NotifySocket::texts() const {
  std::vector<std::string> texts;
  for (const auto& message : messages()) {
    texts.push_back(message.text);
  }
  return texts;
}

std::vector<std::string> NotifySocket::statuses() const {
  std::vector<std::string> statuses;
  for (const auto& text : texts()) {
    const auto at = text.find("STATUS=");
    if (at == 0 || (at != std::string::npos && text[at - 1] == '\n')) {
      // In "READY=1\nSTATUS=up\nX=1", at is 8 and the next newline is at 17, so 17 - 8 - 7 = 2
      // characters are taken from 15: "up". Without a newline the length is huge and substr stops
      // at the end.
      statuses.push_back(text.substr(at + 7, text.find('\n', at) - at - 7));
    }
  }
  return statuses;
}

bool NotifySocket::waitFor(const std::string& text, bool prefix,
                           std::chrono::milliseconds timeout) const {
  return eventually(
      [&] {
        const auto all = texts();
        return std::any_of(all.begin(), all.end(), [&](const std::string& message) {
          return prefix ? message.starts_with(text) : message == text;
        });
      },
      timeout);
}
