#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"

// A stand-in for systemd's notification socket: a datagram socket of the test's own, on a
// path in a temporary folder or, when asked, an abstract one ("@..."), that keeps every
// message it receives, in order, with the time it came.
class NotifySocket {
 public:
  struct Message {
    std::string text;
    std::chrono::steady_clock::time_point received;
  };

  // `reading`: false for a socket nobody reads, which fills up.
  explicit NotifySocket(bool abstract = false, bool reading = true);
  ~NotifySocket();

  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  // The value for NOTIFY_SOCKET.
  const std::string& address() const { return address_; }

  std::vector<Message> messages() const;
  std::vector<std::string> texts() const;
  // The STATUS= values received (with READY=1 or alone), in order.
  std::vector<std::string> statuses() const;
  // Waits until some message is `text`, or, with `prefix`, starts with it.
  bool waitFor(const std::string& text, bool prefix = false,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  void read();

  TempDir dir_;
  std::string address_;
  int fd_ = -1;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<Message> messages_;
  std::thread reader_;
};
