/*
 * Plays the LFS side of an InSim session over TCP on the loopback address: accepts a client,
 * checks its password, answers its requests and records what it sends. One thread listens, accepts
 * and reads, one session at a time, while the callers' threads send packets and wait on the
 * record. mutex_ guards the record, the shown buttons, the connection list and the printer, and
 * changed_ wakes the waits after a packet or a session change. sendMutex_ keeps packets whole on
 * the socket; where both are held, it is taken before mutex_.
 */
#include "SimulatedHost.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace lfssim {
namespace {

// Bounds each wait of the serving thread, in milliseconds, so that stopping, dropping and refusing
// are noticed soon after they are asked for.
constexpr int POLL_MS = 20;

std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

std::string tinyName(std::uint8_t subtype) {
  switch (subtype) {
    case 0:
      return "NONE";
    case 1:
      return "VER";
    case 2:
      return "CLOSE";
    case 3:
      return "PING";
    case 4:
      return "REPLY";
    case 13:
      return "NCN";
    case 14:
      return "NPL";
    default:
      return std::to_string(subtype);
  }
}

// Bits 3 to 7 are flags and the low three bits a colour: 43 is 32 + 8 + 3 and gives
// "43(click|dark|colour3)". A style of 0 is just "0".
std::string styleText(std::uint8_t style) {
  std::string text = std::to_string(style);
  const char* names[] = {nullptr, nullptr, nullptr, "click", "light", "dark", "left", "right"};
  std::string flags;
  for (int bit = 3; bit < 8; ++bit) {
    if ((style & (1 << bit)) != 0) {
      flags += flags.empty() ? "" : "|";
      flags += names[bit];
    }
  }
  if ((style & 7) != 0) {
    flags += flags.empty() ? "" : "|";
    flags += "colour" + std::to_string(style & 7);
  }
  return flags.empty() ? text : text + "(" + flags + ")";
}

// Pads to a multiple of 4 and sets the Size byte.
std::vector<std::uint8_t> finish(std::vector<std::uint8_t> bytes) {
  // The Size byte counts in units of 4: 13 bytes become 16, and Size becomes 4. The first byte is
  // overwritten, so callers leave it at 0.
  bytes.resize((bytes.size() + 3) / 4 * 4, 0);
  bytes[0] = static_cast<std::uint8_t>(bytes.size() / 4);
  return bytes;
}

void putText(std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t size,
             const std::string& text) {
  // Throws instead of cutting the text. A text may fill its field to the last byte, with no zero
  // after it; `bytes` must already reach to the field's end and be zeroed, as nothing is padded
  // here.
  if (text.size() > size) {
    throw std::invalid_argument("text too long for its field: " + text);
  }
  std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

// `tick` runs between the waits for more bytes.
bool readAll(int fd, std::uint8_t* data, std::size_t length, const std::atomic<bool>& stop,
             const std::atomic<bool>& drop, const std::atomic<bool>& reading,
             const std::function<void()>& tick) {
  std::size_t done = 0;
  // False means that the session is over: a stop or drop was asked for, the client closed, or an
  // error came. Bytes read up to then are given up with it.
  while (done < length) {
    if (stop || drop) {
      return false;
    }
    tick();
    // While reading is off, the bytes stay in the kernel's buffers until these are full and the
    // client can send no more. tick() has run before this, so keep-alives go on.
    if (!reading) {
      std::this_thread::sleep_for(std::chrono::milliseconds(POLL_MS));
      continue;
    }
    pollfd pfd{fd, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, POLL_MS);
    if (ready < 0 && errno != EINTR) {
      return false;
    }
    // A timeout or an interrupted poll goes round again, to look at the flags and run tick().
    if (ready <= 0) {
      continue;
    }
    const ssize_t n = ::recv(fd, data + done, length - done, 0);
    if (n <= 0) {
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// Stops at the first zero, at the end of the field or at the end of the packet, whichever comes
// first: a full field needs no zero, and a packet sent with a shortened text can be read with the
// field's full size.
std::string Packet::text(std::size_t offset, std::size_t size) const {
  std::string out;
  for (std::size_t i = offset; i < offset + size && i < bytes.size() && bytes[i] != 0; ++i) {
    out.push_back(static_cast<char>(bytes[i]));
  }
  return out;
}

std::string Packet::describe() const {
  std::ostringstream out;
  // Widened so that a byte prints as a number and not as a character.
  const auto n = [this](std::size_t offset) { return static_cast<unsigned>(at(offset)); };
  switch (type()) {
    case ISP_ISI:
      // Fields of two bytes come low byte first: 32 at offset 6 and 2 at offset 7 give Flags=544
      // (32 + 2 * 256).
      out << "IS_ISI ReqI=" << n(2) << " InSimVer=" << n(8) << " Prefix='"
          << static_cast<char>(at(9)) << "' Flags=" << (n(6) | n(7) << 8)
          << " Interval=" << (n(10) | n(11) << 8) << " UDPPort=" << (n(4) | n(5) << 8)
          << " IName=" << quoted(text(28, 16));
      break;
    case ISP_VER:
      out << "IS_VER Version=" << quoted(text(4, 8)) << " Product=" << quoted(text(12, 6))
          << " InSimVer=" << n(18);
      break;
    case ISP_TINY:
      out << "IS_TINY " << tinyName(at(3)) << " ReqI=" << n(2);
      break;
    case ISP_MSO:
      out << "IS_MSO UCID=" << n(4) << " UserType=" << n(6) << " " << quoted(text(8, 128));
      break;
    case ISP_III:
      out << "IS_III UCID=" << n(4) << " " << quoted(text(8, 64));
      break;
    case ISP_MST:
      out << "IS_MST " << quoted(text(4, 64));
      break;
    case ISP_MSX:
      out << "IS_MSX " << quoted(text(4, 96));
      break;
    case ISP_MTC:
      out << "IS_MTC UCID=" << n(4) << " " << quoted(text(8, 128));
      break;
    case ISP_NCN:
      out << "IS_NCN UCID=" << n(3) << " UName=" << quoted(text(4, 24))
          << " PName=" << quoted(text(28, 24)) << " Admin=" << n(52) << " ReqI=" << n(2);
      break;
    case ISP_CNL:
      out << "IS_CNL UCID=" << n(3);
      break;
    case ISP_BFN:
      out << "IS_BFN "
          << (at(3) == 1   ? "CLEAR"
              : at(3) == 0 ? "DEL_BTN"
                           : std::to_string(n(3)))
          << " UCID=" << n(4);
      break;
    case ISP_BTN:
      out << "IS_BTN UCID=" << n(3) << " ClickID=" << n(4) << " L=" << n(8) << " T=" << n(9)
          << " W=" << n(10) << " H=" << n(11) << " Style=" << styleText(at(6)) << " TypeIn=" << n(7)
          << " ReqI=" << n(2) << " " << quoted(text(12, 240));
      break;
    case ISP_BTC:
      out << "IS_BTC UCID=" << n(3) << " ClickID=" << n(4) << " CFlags=" << n(6);
      break;
    case ISP_BTT:
      out << "IS_BTT UCID=" << n(3) << " ClickID=" << n(4) << " " << quoted(text(8, 96));
      break;
    default:
      out << "packet type " << n(1) << ", " << bytes.size() << " bytes";
  }
  return out.str();
}

SimulatedHost::SimulatedHost(Options options) : options_(std::move(options)) {
  port_ = options_.port;
  // Opened here and not in the thread, so that a port that cannot be had throws to the caller and
  // the real port number is known when the constructor returns.
  openListener();
  thread_ = std::thread([this] { run(); });
}

SimulatedHost::~SimulatedHost() {
  // The thread has to be joined before the listener is closed, since run() opens and closes that
  // socket as well.
  stopping_ = true;
  if (thread_.joinable()) {
    thread_.join();
  }
  closeListener();
}

void SimulatedHost::openListener() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  }
  // Lets the same port be bound again while connections of an earlier session are still in
  // TIME_WAIT, as happens when refusing is switched off.
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (options_.smallSocketBuffers) {
    // Set on the listener, so that accepted sessions have them from their first segment.
    const int receiveBuffer = 4096;
    const int segment = 536;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port_);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 4) != 0) {
    // Read before close, which may change errno.
    const std::string reason = std::strerror(errno);
    ::close(fd);
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port_) + ": " + reason);
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  // When port 0 was asked for, this is the one the kernel chose. It is kept, so that reopening
  // after a refusal takes the same port and the client finds the host where it was.
  port_ = ntohs(address.sin_port);
  listenFd_ = fd;
}

void SimulatedHost::closeListener() {
  // After the exchange a second call finds -1, so no descriptor is closed twice.
  const int fd = listenFd_.exchange(-1);
  if (fd >= 0) {
    ::close(fd);
  }
}

// Looked at between sessions: a client that is already connected stays so until its session ends,
// for example by dropSession().
void SimulatedHost::setRefusing(bool refusing) {
  // The serving thread opens and closes the port; only it touches the listening socket.
  refusing_ = refusing;
}

// A silent host still accepts, records and answers TINY_NCN; what it leaves out is the IS_VER
// reply to IS_ISI.
void SimulatedHost::setSilent(bool silent) {
  silent_ = silent;
}

void SimulatedHost::setReading(bool reading) {
  reading_ = reading;
}

void SimulatedHost::run() {
  while (!stopping_) {
    if (refusing_ && listenFd_ >= 0) {
      closeListener();
    } else if (!refusing_ && listenFd_ < 0) {
      openListener();
    }
    if (listenFd_ < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(POLL_MS));
      continue;
    }
    pollfd pfd{listenFd_, POLLIN, 0};
    if (::poll(&pfd, 1, POLL_MS) <= 0) {
      continue;
    }
    const int fd = ::accept(listenFd_, nullptr, nullptr);
    if (fd < 0) {
      continue;
    }
    // A drop asked for while no session was open must not end the new one.
    dropRequested_ = false;
    {
      // Changed under the mutex of the waits, so that a waiter which has just checked its
      // predicate and is about to sleep cannot miss the notification.
      std::lock_guard lock(mutex_);
      sessionFd_ = fd;
      ++sessions_;
    }
    changed_.notify_all();
    serve(fd);
    {
      // sendMutex_ waits for a send in progress and holds off the next: otherwise bytes could go
      // to a closed descriptor, or to another socket that got the same number.
      std::lock_guard sending(sendMutex_);
      std::lock_guard lock(mutex_);
      sessionFd_ = -1;
      ::close(fd);
    }
    changed_.notify_all();
  }
}

void SimulatedHost::serve(int fd) {
  // Until this session's IS_ISI names a prefix, no chat line counts as a command.
  prefix_ = 0;
  auto lastKeepAlive = std::chrono::steady_clock::now();
  // Keep-alives go out from this thread, between its waits for bytes, so they need no timer of
  // their own.
  const std::function<void()> tick = [&] { keepAliveIfDue(lastKeepAlive); };
  while (true) {
    Packet packet;
    // The header comes first, since its first byte tells the length: 17 there means 68 bytes in
    // all, 64 of them still to be read.
    packet.bytes.resize(4);
    if (!readAll(fd, packet.bytes.data(), 4, stopping_, dropRequested_, reading_, tick)) {
      return;
    }
    // With a size of 0 the subtraction below would wrap round to a huge length.
    if (packet.bytes[0] == 0) {
      return;  // what LFS makes of it does not matter: we end the session
    }
    packet.bytes.resize(std::size_t{packet.bytes[0]} * 4);
    if (!readAll(fd, packet.bytes.data() + 4, packet.bytes.size() - 4, stopping_, dropRequested_,
                 reading_, tick)) {
      return;
    }
    {
      // Recorded before it is answered: a wait may return while the reply is still to be sent, and
      // an IS_ISI with a wrong password is on record too.
      std::lock_guard lock(mutex_);
      received_.push_back(packet);
      trackButtons(packet);
      if (printer_) {
        printer_("<- " + packet.describe());
      }
    }
    changed_.notify_all();
    if (packet.type() == ISP_ISI && packet.text(12, 16) != options_.password) {
      return;  // a wrong admin password: LFS closes the connection
    }
    if (packet.type() == ISP_ISI) {
      // chatPacket() reads this on the callers' threads to tell commands from plain chat.
      prefix_ = static_cast<char>(packet.at(ISI_PREFIX_OFFSET));
    }
    handle(packet);
  }
}

// The caller holds mutex_. Buttons are kept by UCID and then by ClickID, so a button sent again
// under the same id replaces the one before.
void SimulatedHost::trackButtons(const Packet& packet) {
  if (packet.type() == ISP_BTN) {
    shown_[packet.at(3)][packet.at(4)] = packet;
  } else if (packet.type() == ISP_BFN && packet.at(3) == 1) {
    shown_.erase(packet.at(4));
  } else if (packet.type() == ISP_BFN && packet.at(3) == 0) {
    auto& buttons = shown_[packet.at(4)];
    // A request for a single button leaves the second id at 0, and the larger of the two covers
    // that: 5 and 0 delete button 5, 5 and 9 delete 5 to 9.
    const std::uint8_t last = std::max(packet.at(5), packet.at(6));
    // Counts in unsigned, as a byte would wrap from 255 to 0 and the loop would not end when
    // `last` is 255.
    for (unsigned id = packet.at(5); id <= last; ++id) {
      buttons.erase(static_cast<std::uint8_t>(id));
    }
  }
}

std::vector<Packet> SimulatedHost::buttons(std::uint8_t ucid) const {
  std::lock_guard lock(mutex_);
  return shownLocked(ucid);
}

// The predicate runs with mutex_ held: it must work on the list it is given and not call buttons()
// or received(), which lock it again.
bool SimulatedHost::waitForButtons(std::uint8_t ucid,
                                   const std::function<bool(const std::vector<Packet>&)>& predicate,
                                   std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return predicate(shownLocked(ucid)); });
}

// The caller holds mutex_. A UCID without buttons gives an empty list and no new entry in shown_.
std::vector<Packet> SimulatedHost::shownLocked(std::uint8_t ucid) const {
  std::vector<Packet> shown;
  if (const auto found = shown_.find(ucid); found != shown_.end()) {
    for (const auto& [clickId, packet] : found->second) {
      shown.push_back(packet);
    }
  }
  return shown;
}

void SimulatedHost::handle(const Packet& packet) {
  // A ReqI of 0 asks for no answer; any other value is sent back in the answer's ReqI, by which
  // the client can match the two.
  if (packet.type() == ISP_ISI && !silent_ && packet.at(2) != 0) {
    std::vector<std::uint8_t> version(20, 0);
    version[1] = ISP_VER;
    version[2] = packet.at(2);
    putText(version, 4, 8, options_.version);
    putText(version, 12, 6, options_.product);
    version[18] = options_.inSimVersion;
    sendPacket(finish(version));
  } else if (packet.type() == ISP_TINY && packet.at(3) == 13 && packet.at(2) != 0) {
    // Sent from a copy, because sendPacket() locks mutex_ itself and takes sendMutex_ before it.
    std::vector<SimConnection> connections;
    {
      std::lock_guard lock(mutex_);
      connections = options_.connections;
    }
    for (const auto& c : connections) {
      sendPacket(
          newConnectionPacket(c, packet.at(2), static_cast<std::uint8_t>(connections.size() + 1)));
    }
  }
}

std::vector<std::uint8_t> SimulatedHost::newConnectionPacket(const SimConnection& c,
                                                             std::uint8_t requestInfo,
                                                             std::uint8_t total) const {
  std::vector<std::uint8_t> bytes(56, 0);
  bytes[1] = ISP_NCN;
  bytes[2] = requestInfo;
  bytes[3] = c.ucid;
  putText(bytes, 4, 24, c.username);
  putText(bytes, 28, 24, c.playerName);
  bytes[52] = c.admin ? 1 : 0;
  bytes[53] = total;
  bytes[54] = 4;  // remote
  return finish(bytes);
}

// Writing and printing happen under one hold of sendMutex_: packets of different threads cannot
// mix on the wire, and the printer shows them in the order they were sent. Throws when no session
// is open.
void SimulatedHost::sendPacket(const std::vector<std::uint8_t>& bytes) {
  std::lock_guard lock(sendMutex_);
  writeToSession(bytes);
  std::lock_guard printLock(mutex_);
  if (printer_ && bytes.size() >= 4) {
    printer_("-> " + Packet{bytes}.describe());
  }
}

void SimulatedHost::writeToSession(const std::vector<std::uint8_t>& bytes) {
  // The caller holds sendMutex_, which also keeps run() from closing this descriptor during the
  // loop.
  const int fd = sessionFd_;
  if (fd < 0) {
    throw std::runtime_error("no InSim session is open");
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    // send may take just a part of the bytes, hence the loop. With MSG_NOSIGNAL a client that has
    // gone gives an error here instead of a SIGPIPE, which would end the process.
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) {
      throw std::runtime_error(std::string("send: ") + std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
}

// The printer is called with mutex_ held, on the serving thread as well as on senders' threads, so
// it must not call methods that lock mutex_, such as received().
void SimulatedHost::setPrinter(std::function<void(const std::string&)> printer) {
  std::lock_guard lock(mutex_);
  printer_ = std::move(printer);
}

void SimulatedHost::join(const SimConnection& connection) {
  std::uint8_t total = 0;
  {
    std::lock_guard lock(mutex_);
    auto& list = options_.connections;
    // A UCID that is already connected is replaced, so each stays on the list once.
    std::erase_if(list, [&](const SimConnection& c) { return c.ucid == connection.ucid; });
    list.push_back(connection);
    total = static_cast<std::uint8_t>(list.size() + 1);
  }
  // ReqI 0 marks news and not an answer. The list has changed by now: without a session this
  // throws, yet the next client that asks is told of the connection.
  sendPacket(newConnectionPacket(connection, 0, total));
}

void SimulatedHost::leave(std::uint8_t ucid) {
  std::uint8_t total = 0;
  {
    std::lock_guard lock(mutex_);
    // An unknown UCID removes nothing, but its IS_CNL is sent all the same.
    std::erase_if(options_.connections, [&](const SimConnection& c) { return c.ucid == ucid; });
    total = static_cast<std::uint8_t>(options_.connections.size() + 1);
  }
  std::vector<std::uint8_t> bytes(8, 0);
  bytes[1] = ISP_CNL;
  bytes[3] = ucid;
  bytes[4] = 1;  // left the host
  bytes[5] = total;
  sendPacket(finish(bytes));
}

void SimulatedHost::keepAliveIfDue(std::chrono::steady_clock::time_point& last) {
  const auto now = std::chrono::steady_clock::now();
  // An interval of 0 or less switches these keep-alives off.
  if (options_.keepAliveInterval.count() <= 0 || now - last < options_.keepAliveInterval) {
    return;
  }
  // Set before sending, so that a failed send is not tried again on the next tick; taken from now,
  // so that a delay is not made up for by a burst.
  last = now;
  try {
    keepAlive();
  } catch (const std::runtime_error&) {
    // The session has just ended: the serving loop sees it too.
  }
}

std::vector<std::uint8_t> SimulatedHost::chatPacket(std::uint8_t ucid,
                                                    const std::string& text) const {
  // Stays so for a UCID that is not on the list.
  std::string name = "Host";
  {
    std::lock_guard lock(mutex_);
    for (const auto& c : options_.connections) {
      if (c.ucid == ucid) {
        name = c.playerName;
      }
    }
  }
  // "/i TEXT" is not chat: LFS shows it to nobody and hands TEXT to its InSim programs.
  if (text == "/i" || text.starts_with("/i ")) {
    // "/i" and "/i " give an empty message, "/i hello" gives "hello".
    const std::string message = text.size() > 3 ? text.substr(3) : std::string();
    if (message.size() > 63) {
      throw std::invalid_argument("/i text too long for IS_III");
    }
    std::vector<std::uint8_t> bytes(8, 0);
    bytes[1] = ISP_III;
    bytes[4] = ucid;
    bytes.insert(bytes.end(), message.begin(), message.end());
    // The packet is as long as its text needs: 8 bytes, the 5 of "hello" and the zero make 14,
    // which finish() pads to 16.
    bytes.push_back(0);
    return finish(bytes);
  }
  const std::string shown = name + " : ";
  std::vector<std::uint8_t> bytes(8, 0);
  bytes[1] = ISP_MSO;
  bytes[4] = ucid;
  // Read once, since the serving thread may change it between the two comparisons.
  const char prefix = prefix_;
  // UserType is 2 for a line that begins with the client's prefix and 1 for other chat.
  bytes[6] = prefix != 0 && !text.empty() && text.front() == prefix ? 2 : 1;
  // Tells where the text begins after the name: for "Bob : $kick carol" it is 6.
  bytes[7] = static_cast<std::uint8_t>(shown.size());
  const std::string message = shown + text;
  // The name counts too, and the closing zero makes it 128 bytes at most.
  if (message.size() > 127) {
    throw std::invalid_argument("chat text too long for IS_MSO");
  }
  bytes.insert(bytes.end(), message.begin(), message.end());
  bytes.push_back(0);
  return finish(bytes);
}

void SimulatedHost::say(std::uint8_t ucid, const std::string& text) {
  sendPacket(chatPacket(ucid, text));
}

// All copies go out in one write under one lock, so no other packet comes between them. Unlike
// with say(), the printer is told nothing.
void SimulatedHost::sayRepeatedly(std::uint8_t ucid, const std::string& text, std::size_t times) {
  const auto packet = chatPacket(ucid, text);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(packet.size() * times);
  for (std::size_t i = 0; i < times; ++i) {
    bytes.insert(bytes.end(), packet.begin(), packet.end());
  }
  std::lock_guard lock(sendMutex_);
  writeToSession(bytes);
}

void SimulatedHost::click(std::uint8_t ucid, std::uint8_t clickId, bool rightClick,
                          std::uint8_t requestInfo) {
  std::vector<std::uint8_t> bytes(8, 0);
  bytes[1] = ISP_BTC;
  bytes[2] = requestInfo;
  bytes[3] = ucid;
  bytes[4] = clickId;
  bytes[6] = rightClick ? 2 : 1;
  sendPacket(finish(bytes));
}

void SimulatedHost::type(std::uint8_t ucid, std::uint8_t clickId, const std::string& text,
                         std::uint8_t requestInfo) {
  std::vector<std::uint8_t> bytes(104, 0);
  bytes[1] = ISP_BTT;
  bytes[2] = requestInfo;
  bytes[3] = ucid;
  bytes[4] = clickId;
  // Uses 95 of the field's 96 bytes, so that the last one stays zero and ends the text.
  putText(bytes, 8, 95, text);
  sendPacket(finish(bytes));
}

void SimulatedHost::keepAlive() {
  // finish() turns the first byte into a Size of 1; ReqI and subtype stay 0.
  sendPacket(finish({0, ISP_TINY, 0, 0}));
}

// Sent as given, without padding, Size byte or printing, so incomplete and malformed packets can
// be sent as well.
void SimulatedHost::sendRaw(const std::vector<std::uint8_t>& bytes) {
  std::lock_guard lock(sendMutex_);
  writeToSession(bytes);
}

// Just asks: the serving thread closes the session when it next looks at the flag, and
// waitForSession(false) tells when that is done.
void SimulatedHost::dropSession() {
  dropRequested_ = true;
}

bool SimulatedHost::sessionOpen() const {
  return sessionFd_ >= 0;
}

int SimulatedHost::sessionsAccepted() const {
  return sessions_;
}

std::vector<Packet> SimulatedHost::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<Packet> SimulatedHost::received(std::uint8_t type) const {
  std::vector<Packet> matching;
  // received() returns a copy, which lives as long as the loop, so its packets can be moved out
  // without touching the record.
  for (auto& packet : received()) {
    if (packet.type() == type) {
      matching.push_back(std::move(packet));
    }
  }
  return matching;
}

void SimulatedHost::clearReceived() {
  std::lock_guard lock(mutex_);
  received_.clear();  // what is shown stays: it is the state of the host, not a record
}

// The predicate sees the whole record since the last clearReceived(), so packets from before the
// call can satisfy it at once. It runs with mutex_ held and must not lock it again.
bool SimulatedHost::waitUntil(const std::function<bool(const std::vector<Packet>&)>& predicate,
                              std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return predicate(received_); });
}

bool SimulatedHost::waitForTiny(std::uint8_t subtype, std::chrono::milliseconds timeout) const {
  return waitUntil(
      [subtype](const std::vector<Packet>& packets) {
        return std::any_of(packets.begin(), packets.end(), [subtype](const Packet& p) {
          return p.type() == ISP_TINY && p.at(3) == subtype;
        });
      },
      timeout);
}

bool SimulatedHost::waitForCount(std::uint8_t type, std::size_t count,
                                 std::chrono::milliseconds timeout) const {
  return waitUntil(
      [type, count](const std::vector<Packet>& packets) {
        return static_cast<std::size_t>(
                   std::count_if(packets.begin(), packets.end(),
                                 [type](const Packet& p) { return p.type() == type; })) >= count;
      },
      timeout);
}

// Looks at the state on each wake-up: a session that opens and ends in between can go unseen,
// while sessionsAccepted() still counts it.
bool SimulatedHost::waitForSession(bool open, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return sessionOpen() == open; });
}

}  // namespace lfssim
