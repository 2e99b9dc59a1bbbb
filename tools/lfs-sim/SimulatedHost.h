#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "InSimNumbers.h"

// A stand-in for an LFS host's InSim port on 127.0.0.1, for tests, the demo and manual
// trials. It speaks the InSim framing with its own, independent packet code: answers
// IS_ISI with IS_VER (or closes the connection on a wrong admin password), answers
// TINY_NCN with its connections, records every packet it receives, and can send chat,
// clicks, typed text and raw bytes, drop the session, refuse new ones or stay silent.
// One session at a time; a new one may follow when the last has ended.
namespace lfssim {

struct SimConnection {
  std::uint8_t ucid = 0;
  std::string username;
  std::string playerName;
  bool admin = false;
};

// One packet as received, header included.
struct Packet {
  std::vector<std::uint8_t> bytes;

  std::uint8_t type() const { return bytes.size() > 1 ? bytes[1] : 0; }
  std::uint8_t at(std::size_t offset) const { return offset < bytes.size() ? bytes[offset] : 0; }
  // A NUL-terminated text field, read no further than its size or the packet's end.
  std::string text(std::size_t offset, std::size_t size) const;
  // One readable line: the packet's name and its fields.
  std::string describe() const;
};

// The InSim numbers, as the tests name them (lfssim::ISP_MST, lfssim::TINY_NCN).
using namespace insimnumbers;

class SimulatedHost {
 public:
  struct Options {
    std::string password;
    std::uint16_t port = 0;  // 0: an ephemeral port
    std::uint8_t inSimVersion = 10;
    std::string version = "0.7F";
    std::string product = "S3";
    std::vector<SimConnection> connections;
    // Sessions get small socket buffers (a small receive buffer and segments), so that a
    // host that stops reading fills what lies between it and the client after a few KB
    // instead of several MB.
    bool smallSocketBuffers = false;
    // How often the host sends a keep-alive (TINY_NONE) over an open session, as LFS does every
    // 30 s; 0: never, unless asked (keepAlive()).
    std::chrono::milliseconds keepAliveInterval{0};
  };

  explicit SimulatedHost(Options options);
  ~SimulatedHost();

  SimulatedHost(const SimulatedHost&) = delete;
  SimulatedHost& operator=(const SimulatedHost&) = delete;

  std::uint16_t port() const { return port_; }

  // Called with a readable line for every packet received ("<- ...") and sent ("-> ...").
  void setPrinter(std::function<void(const std::string&)> printer);

  // A user joins (IS_NCN to the open session) or leaves (IS_CNL).
  void join(const SimConnection& connection);
  void leave(std::uint8_t ucid);
  // Chat typed by a connection. As on LFS, a text that starts with the prefix the client gave
  // in its IS_ISI is a hidden prefixed message (user type 2), any other a user message (1);
  // "/i TEXT" goes as IS_III, TEXT alone.
  void say(std::uint8_t ucid, const std::string& text);
  // The same chat `times` times over, in one write (not printed).
  void sayRepeatedly(std::uint8_t ucid, const std::string& text, std::size_t times);
  void click(std::uint8_t ucid, std::uint8_t clickId, bool rightClick = false,
             std::uint8_t requestInfo = 2);
  void type(std::uint8_t ucid, std::uint8_t clickId, const std::string& text,
            std::uint8_t requestInfo = 2);
  void keepAlive();
  void sendRaw(const std::vector<std::uint8_t>& bytes);

  void dropSession();
  // While refusing, connection attempts are refused (the port is closed).
  void setRefusing(bool refusing);
  // While silent, IS_ISI gets no answer.
  void setSilent(bool silent);
  // While not reading, nothing sent to the host is read (a host that has stopped reading).
  void setReading(bool reading);

  bool sessionOpen() const;
  int sessionsAccepted() const;
  // The buttons this session's client shows to a connection now, in click id order: every
  // IS_BTN received since the last IS_BFN that cleared them, the latest per click id.
  std::vector<Packet> buttons(std::uint8_t ucid) const;
  std::vector<Packet> received() const;
  std::vector<Packet> received(std::uint8_t type) const;
  void clearReceived();
  // Waits until the predicate holds for the packets received so far.
  bool waitUntil(const std::function<bool(const std::vector<Packet>&)>& predicate,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  bool waitForCount(std::uint8_t type, std::size_t count,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // Waits until an IS_TINY of this subtype has been received (TINY_NCN: the client asked for
  // every connection, which it does once its session is open).
  bool waitForTiny(std::uint8_t subtype,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // Waits until the predicate holds for the buttons shown to the connection.
  bool waitForButtons(std::uint8_t ucid,
                      const std::function<bool(const std::vector<Packet>&)>& predicate,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  bool waitForSession(bool open, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  void run();
  void openListener();
  void closeListener();
  void serve(int fd);
  void handle(const Packet& packet);
  void trackButtons(const Packet& packet);
  std::vector<Packet> shownLocked(std::uint8_t ucid) const;
  void sendPacket(const std::vector<std::uint8_t>& bytes);
  std::vector<std::uint8_t> chatPacket(std::uint8_t ucid, const std::string& text) const;
  // Sends a keep-alive when the interval has passed since the last one (serving thread).
  void keepAliveIfDue(std::chrono::steady_clock::time_point& last);
  // Writes whole bytes to the open session; the caller holds sendMutex_.
  void writeToSession(const std::vector<std::uint8_t>& bytes);
  std::vector<std::uint8_t> newConnectionPacket(const SimConnection& c, std::uint8_t requestInfo,
                                                std::uint8_t total) const;

  Options options_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> refusing_{false};
  std::atomic<bool> silent_{false};
  std::atomic<bool> reading_{true};
  std::atomic<bool> dropRequested_{false};
  std::atomic<int> listenFd_{-1};
  std::atomic<int> sessionFd_{-1};
  std::atomic<int> sessions_{0};
  // The prefix of the current session's IS_ISI (0: none given, or no session yet).
  std::atomic<char> prefix_{0};

  mutable std::mutex mutex_;  // connections, received packets, printer
  mutable std::condition_variable changed_;
  std::vector<Packet> received_;
  std::map<std::uint8_t, std::map<std::uint8_t, Packet>> shown_;  // UCID -> click id -> IS_BTN
  std::function<void(const std::string&)> printer_;
  std::mutex sendMutex_;
  std::thread thread_;
};

}  // namespace lfssim
