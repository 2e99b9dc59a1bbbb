// Plays an LFS host to a real Host over loopback TCP: a byte stream from the input is written to
// the service in chunks of fuzzed sizes, so the session's reader takes it through its own buffer
// and decoder, cut wherever the chunks end (a chunk larger than the reader's free buffer is read
// in several pieces, as in real life), and every packet decoded goes to the host's dispatch: its
// connections, their screens and commands, on a rights store in a temporary folder.
//
// The input, through FuzzedDataProvider: its last byte chooses the mode, the bytes before it
// from the back give the chunk sizes (two each, 1 to 4096), and the stream is taken from the
// front, so that dictionary entries land in the stream. In the usual mode the harness answers
// the host's IS_ISI with an IS_VER of version 10 and the stream follows an open session; in the
// other (last byte odd) the stream comes before any IS_VER, the handshake included.
//
// Each input gets a fresh loop and Host; the loop is run with poll() on this thread until it is
// quiet after each chunk, which also makes it the host's strand (asserted in the fuzz tree), and
// everything the service sends is read at once, so it never blocks. The Host goes before its
// loop, which never runs again: no handler of a host that is gone may run. The store's tables
// are set anew for every input, so that a run depends on its input alone.
//
// Beyond the sanitizers, the promises of the headers are checked after every chunk:
// - a session ends only with its reason logged (the session's end, or the failed attempt), the
//   service closes the connection exactly when its session is no longer open, and an open
//   session has logged no end;
// - the connection table stays sorted by connection id, without duplicates, every record of it
//   on this host, and every connection that shows a screen is watched by the screen cleaner;
// - the command log holds at most CommandLog::CAPACITY entries;
// - what the service sends is whole InSim packets of the kinds it sends, each as its layout
//   says: sizes, a NUL at the end of every text, request info on every button, click ids the
//   host accepts (0 to 239), and no long message that could pass for a command.
#include <fuzzer/FuzzedDataProvider.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/strand.hpp>

#include "CommandLog.h"
#include "Connection.h"
#include "Host.h"
#include "LogKeeper.h"
#include "RightsStore.h"
#include "ScratchFolder.h"

namespace {

constexpr const char* PASSWORD = "pw";
constexpr char PREFIX = '$';
constexpr std::size_t MAX_CHUNK = 4096;
// How long the harness waits for the kernel or the service; a bound, never a pace.
constexpr std::chrono::seconds WAIT_BOUND{5};

// libFuzzer keeps the input that failed; the message says which promise it broke.
void require(bool holds, const char* what, const std::string& detail = {}) {
  if (!holds) {
    std::fprintf(stderr, "insim_session: %s\n  %s\n", what, detail.c_str());
    std::abort();
  }
}

// The reasons logged for the end of the session with `host`: the client's end of an open
// session, and the host's failed attempt (a handshake that did not succeed). Told apart by their
// loggers and starts, which the text of a chat line logged cannot forge.
std::vector<std::string> endReasons(const std::vector<LogKeeper::Record>& records,
                                    const std::string& host) {
  const std::pair<std::string, std::string> ends[] = {
      {"it.corvane.LFS.Pitwarden.InSim.SimpleClient", host + " InSim session ended: "},
      {"it.corvane.LFS.Pitwarden.Host", host + " Can't connect to LFS server!\n"}};
  std::vector<std::string> reasons;
  for (const auto& record : records) {
    for (const auto& [logger, start] : ends) {
      if (record.logger == logger && record.message.starts_with(start)) {
        reasons.push_back(record.message.substr(start.size()));
      }
    }
  }
  return reasons;
}

// What lives across inputs: logging, the listening socket and the store's folder.
struct Fixture {
  LogKeeper& log = LogKeeper::install(log4cplus::INFO_LOG_LEVEL);
  int listener = -1;
  int port = 0;
  ScratchFolder folder{"insim-fuzz"};
  RightsStore store{folder.path()};
  // As many sessions as the fuzzer makes: each input's host gives its slot back as it goes.
  ConnectionBudget budget;

  Fixture() {
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    require(listener >= 0 &&
                ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::listen(listener, 16) == 0 &&
                ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0,
            "cannot listen on loopback", std::strerror(errno));
    port = ntohs(address.sin_port);
  }

  ~Fixture() { ::close(listener); }

  // The tables every input starts from: a few commands, the empty one among them, and two
  // admins; the seeds' users join as Alice, in another letter case than the store's.
  void resetStore() {
    store.setCommandList(
        {{"kick", "/kick"}, {"ban", "/ban"}, {"pit", "/pitlane"}, {"", "/empty"}, {"say", "hi"}});
    RightsStore::AdminTable admins;
    for (const auto& [name, rights] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"alice", {"kick", "", "pit", "say"}}, {"bob", {"ban"}}}) {
      auto admin = std::make_shared<Admin>(name);
      for (const auto& right : rights) {
        admin->addAuthorizationFor(right);
      }
      admins[name] = admin;
    }
    store.setAdminList(admins);
  }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

// Checks one packet the service sent.
void checkSent(const std::vector<std::uint8_t>& p, bool first) {
  const std::size_t length = p.size();
  const std::uint8_t type = p[1];
  const std::string detail =
      "type " + std::to_string(type) + ", " + std::to_string(length) + " bytes";
  require(first == (type == static_cast<std::uint8_t>(PacketType::INIT)),
          "the session does not start with IS_ISI, alone", detail);
  switch (static_cast<PacketType>(type)) {
    case PacketType::INIT:
      require(length == 44 && p[2] != 0 && p[8] == 10 && p[9] == PREFIX &&
                  std::memcmp(&p[12], PASSWORD, std::strlen(PASSWORD) + 1) == 0 && p[43] == 0,
              "a wrong IS_ISI", detail);
      break;
    case PacketType::TINY:
      require(length == 4, "a wrong IS_TINY", detail);
      break;
    case PacketType::BUTTON_FUNCTION:
      require(length == 8, "a wrong IS_BFN", detail);
      break;
    case PacketType::MESSAGE_TYPE:
      require(length == 68 && p[67] == 0, "a wrong IS_MST", detail);
      break;
    case PacketType::MESSAGE_EXTENDED:
      require(length == 100 && p[99] == 0, "a wrong IS_MSX", detail);
      require(p[4] != '/', "a long message that looks like a command", detail);
      break;
    case PacketType::MESSAGE_TO_CONNECTION:
      require(length >= 8 && length <= 136 && p[length - 1] == 0, "a wrong IS_MTC", detail);
      break;
    case PacketType::BUTTON:
      require(length > 12 && length <= 252 && p[length - 1] == 0 && p[2] != 0, "a wrong IS_BTN",
              detail);
      require(p[4] <= 239, "a button with a click id the host does not take", std::to_string(p[4]));
      break;
    default:
      require(false, "the service sent a packet of a kind it never sends", detail);
  }
}

// The harness's end of the session: the socket the host's connection was accepted on.
class Peer {
 public:
  explicit Peer(int fd) : fd_(fd) {}
  ~Peer() {
    // Reset rather than closed: no socket of either end lingers in TIME_WAIT, so that millions
    // of runs do not use up the loopback's ports.
    const linger reset{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool closed() const { return closed_; }
  std::size_t packetsSent() const { return packets_; }

  // Writes what the socket takes now, up to `bytes.size()`; 0 once the service has reset the
  // connection.
  std::size_t send(const std::uint8_t* bytes, std::size_t size) {
    const ssize_t n = ::send(fd_, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      return static_cast<std::size_t>(n);
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      closed_ = true;
    }
    return 0;
  }

  // Waits a little for more from the service: loopback usually delivers within the write, but a
  // busy machine may leave the delivery to a kernel thread.
  void awaitIncoming() const {
    pollfd waiting{fd_, POLLIN, 0};
    ::poll(&waiting, 1, 1);
  }

  // Reads what the service has sent; true when something came (or the end).
  bool drain() {
    bool any = false;
    std::uint8_t buffer[16384];
    while (!closed_) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        received_.insert(received_.end(), buffer, buffer + n);
        any = true;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        break;
      } else {
        closed_ = true;
        any = true;
      }
    }
    checkPackets();
    return any;
  }

 private:
  void checkPackets() {
    std::size_t at = 0;
    while (received_.size() - at >= 4) {
      const std::size_t length = std::size_t{received_[at]} * 4;
      require(length != 0, "the service sent a packet of Size 0");
      if (received_.size() - at < length) {
        break;
      }
      const std::vector<std::uint8_t> packet(
          received_.begin() + static_cast<std::ptrdiff_t>(at),
          received_.begin() + static_cast<std::ptrdiff_t>(at + length));
      checkSent(packet, packets_ == 0);
      ++packets_;
      at += length;
    }
    received_.erase(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(at));
  }

  int fd_;
  bool closed_ = false;
  std::vector<std::uint8_t> received_;
  std::size_t packets_ = 0;
};

int acceptSession(int listener) {
  pollfd waiting{listener, POLLIN, 0};
  require(::poll(&waiting, 1, static_cast<int>(WAIT_BOUND.count() * 1000)) == 1,
          "the host did not connect");
  const int fd = ::accept(listener, nullptr, nullptr);
  require(fd >= 0, "cannot accept the host's connection", std::strerror(errno));
  // Each chunk leaves at once, as written: Nagle's algorithm would hold a small one back until
  // the service acknowledges the last, which it delays.
  const int noDelay = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
  return fd;
}

// Accepts and closes every connection waiting on `listener`, without waiting for one.
void drainPending(int listener) {
  pollfd waiting{listener, POLLIN, 0};
  while (::poll(&waiting, 1, 0) == 1) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) {
      return;
    }
    ::close(fd);
  }
}

// Runs the loop until neither it nor the socket has anything more to do; true when some work
// of the loop ran.
bool runUntilQuiet(asio::io_context& io, Peer& peer) {
  bool any = false;
  for (;;) {
    io.restart();
    const bool ran = io.poll() > 0;
    const bool received = peer.drain();
    any = any || ran;
    if (!ran && !received) {
      return any;
    }
  }
}

// Writes the bytes to the service, running its loop after each write until it has read them.
void feed(asio::io_context& io, const Host& host, Peer& peer,
          const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size() && !peer.closed()) {
    const std::size_t written = peer.send(bytes.data() + done, bytes.size() - done);
    done += written;
    // An open session always has a read pending, whose handler runs once the bytes reach the
    // service's socket: on a busy machine that may come a little after the write.
    const auto deadline = std::chrono::steady_clock::now() + WAIT_BOUND;
    while (!runUntilQuiet(io, peer) && host.isSessionOpen() && !peer.closed()) {
      require(std::chrono::steady_clock::now() < deadline,
              "the service did not read what was written to its open session");
      std::this_thread::yield();
    }
  }
}

// Runs the loop until `done` holds; false after the bound.
template <class Condition>
bool runUntil(asio::io_context& io, Peer& peer, Condition done) {
  const auto deadline = std::chrono::steady_clock::now() + WAIT_BOUND;
  for (;;) {
    runUntilQuiet(io, peer);
    if (done()) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    peer.awaitIncoming();
  }
}

void checkHost(asio::io_context& io, Host& host, Peer& peer) {
  // An end seen by the service reaches the harness as the connection closing.
  runUntil(io, peer, [&] { return host.isSessionOpen() || peer.closed(); });

  const auto& table = host.getConnections();
  for (std::size_t i = 0; i < table.size(); ++i) {
    require(&table[i]->getHost() == &host, "a connection of another host in the table");
    require(i == 0 || table[i - 1]->getConnId() < table[i]->getConnId(),
            "the connection table is not sorted by id without duplicates",
            std::to_string(table[i]->getConnId()));
    require(!table[i]->getCurrentScreen() || host.getScreenCleaner().isWatching(*table[i]),
            "a connection shows a screen that no time-out will take away");
  }
  require(host.getLoggedCommands().size() <= CommandLog::CAPACITY,
          "the command log holds more than its capacity");

  const auto reasons = endReasons(fixture().log.records(), host.toString());
  // Once the harness's connection is closed, the host may already be opening a new one (it
  // retries at once); the session it counts open is then never the one that ended.
  require(peer.closed() ? !host.getSessionState().open : host.isSessionOpen(),
          peer.closed() ? "the service closed the connection of a session it counts open"
                        : "the session is no longer open but its connection is");
  if (peer.closed()) {
    require(reasons.size() == 1, "a session ended without its reason logged once",
            std::to_string(reasons.size()) + " records");
    require(!reasons.front().empty(), "a session ended with an empty reason");
  } else {
    require(reasons.empty(), "an open session logged its end",
            reasons.empty() ? "" : reasons.front());
  }
}

std::vector<std::uint8_t> versionPacket(std::uint8_t requestInfo) {
  std::vector<std::uint8_t> packet(20, 0);
  packet[0] = 5;
  packet[1] = static_cast<std::uint8_t>(PacketType::VERSION);
  packet[2] = requestInfo;
  std::memcpy(&packet[4], "0.7F", 4);
  std::memcpy(&packet[12], "S3", 2);
  packet[18] = 10;
  return packet;
}

void run(FuzzedDataProvider& in) {
  Fixture& f = fixture();
  const bool beforeVersion = in.ConsumeBool();
  f.resetStore();
  f.log.clear();

  asio::io_context io;
  // Its connect is made at once, so the connection waits to be accepted.
  auto host = std::make_unique<Host>(asio::make_strand(io), f.store, f.budget, "127.0.0.1", f.port,
                                     PASSWORD, PREFIX);
  Peer peer(acceptSession(f.listener));
  require(runUntil(io, peer, [&] { return peer.packetsSent() == 1; }),
          "the host did not send IS_ISI");

  if (!beforeVersion) {
    feed(io, *host, peer, versionPacket(1));
    require(host->isInitialized() && host->isSessionOpen(), "the session did not open");
    require(runUntil(io, peer, [&] { return peer.packetsSent() == 3; }),
            "the open session did not ask for connections and players");
  }
  checkHost(io, *host, peer);

  while (in.remaining_bytes() > 0 && !peer.closed()) {
    const auto size = in.ConsumeIntegralInRange<std::size_t>(1, MAX_CHUNK);
    feed(io, *host, peer, in.ConsumeBytes<std::uint8_t>(size));
    checkHost(io, *host, peer);
  }

  host.reset();
  // A host whose session ended opens a new one at once: that connection, left in the
  // listener's queue, would be the next input's.
  drainPending(f.listener);
  // The loop goes with the handlers it still holds, which never run: the host they would
  // reach is gone.
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  run(in);
  return 0;
}
