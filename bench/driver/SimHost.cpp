/*
 * Plays one host in callbacks from the event loop: it listens on a loopback port, takes a
 * connection as its session, answers packets and sends keep-alives. Socket events reach
 * onSessionEvent(), whose receive() calls react() for each packet; that answers first and then
 * tells the observer. Answers gather in the outgoing buffer and normally leave in the flush after
 * the read. Packet handlers run inside the session object, so while receiving_ is set
 * closeSession() only notes the request, and endSession() destroys the session once the read has
 * returned.
 */
#include "SimHost.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>
#include <system_error>

namespace {

constexpr int LISTEN_BACKLOG = 16;

[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

UniqueFd listenOn(std::uint16_t port) {
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket.valid()) {
    fail("cannot create a host's listening socket");
  }
  // Lets openPort() bind the same port again while connections of the earlier listener linger in
  // TIME_WAIT.
  const int on = 1;
  ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket.get(), LISTEN_BACKLOG) != 0) {
    fail("cannot listen on a host's port");
  }
  return socket;
}

std::uint16_t localPort(int socket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    fail("cannot read a host's port");
  }
  return ntohs(address.sin_port);
}

}  // namespace

SimHost::SimHost(EventLoop& loop, Options options) : loop_(loop), options_(std::move(options)) {
  openPort();
}

SimHost::~SimHost() {
  closeSession();
  closePort();
}

void SimHost::openPort() {
  if (listener_.valid()) {
    return;
  }
  // The first time port_ is 0 and the system picks a free port. The number read back is kept, so a
  // later call reopens the same one.
  listener_ = listenOn(port_);
  port_ = localPort(listener_.get());
  listenerWatch_ =
      loop_.watch(listener_.get(), EPOLLIN | EPOLLET, [this](std::uint32_t) { acceptAll(); });
}

void SimHost::closePort() {
  if (!listener_.valid()) {
    return;
  }
  // The watch goes before the descriptor closes, as unwatch() still needs it to take the socket
  // out of the epoll set.
  loop_.unwatch(std::exchange(listenerWatch_, 0));
  listener_.reset();
}

void SimHost::acceptAll() {
  // With an edge-triggered watch one event can stand for several connections, so all waiting ones
  // are taken now.
  while (listener_.valid()) {
    UniqueFd accepted(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!accepted.valid()) {
      // EAGAIN: none is left. Out of descriptors: the connection waits in the backlog and
      // the host stays out of session, which the scenario's wait reports.
      return;
    }
    // Small packets leave at once instead of waiting for earlier data to be acknowledged.
    const int on = 1;
    ::setsockopt(accepted.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // The old session must end before its pointer and watch id are overwritten, or its
    // registration would stay in the loop.
    closeSession();
    ++accepted_;
    session_ = std::make_unique<Session>(std::move(accepted));
    // Watching for EPOLLOUT from the start means that a flush cut short by a full socket resumes
    // when there is room again, with no change to the watch.
    sessionWatch_ = loop_.watch(session_->fd(), EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET,
                                [this](std::uint32_t events) { onSessionEvent(events); });
  }
}

void SimHost::closeSession() {
  if (receiving_) {
    endRequested_ = true;
    return;
  }
  endSession();
}

void SimHost::endSession() {
  // The timer must go along with the session, because sendKeepAlive() uses session_ without
  // checking it.
  if (keepAliveTimer_ != 0) {
    loop_.cancel(std::exchange(keepAliveTimer_, 0));
  }
  if (session_) {
    loop_.unwatch(std::exchange(sessionWatch_, 0));
    session_.reset();
  }
  // These describe the current connection only; accepted_ and everInSession_ outlive it.
  handshakeDone_ = false;
  sessionStarted_.reset();
  endRequested_ = false;
}

void SimHost::onSessionEvent(std::uint32_t events) {
  bool open = true;
  if ((events & EPOLLOUT) != 0) {
    open = session_->flush();
  }
  if (open && (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) {
    receiving_ = true;
    open = session_->receive(
        [this](insim::Packet packet, Clock::time_point arrived) { react(packet, arrived); });
    receiving_ = false;
    // Sends what the handlers queued, also when a TINY_CLOSE has asked for the end, so earlier
    // answers are passed to the socket before it closes.
    open = open && session_->flush();
  }
  if (!open || endRequested_) {
    endSession();
  }
}

void SimHost::react(insim::Packet packet, Clock::time_point arrived) {
  if (options_.answers) {
    answer(packet, arrived);
  }
  if (observer_) {
    observer_(packet, arrived);
  }
}

void SimHost::answer(insim::Packet packet, Clock::time_point arrived) {
  auto& out = session_->outgoing();
  switch (insim::typeOf(packet)) {
    case insim::ISP_ISI:
      // A request number of 0 asks for no reply. The handshake then stays open, and a list request
      // alone does not start the session.
      if (insim::requestInfoOf(packet) != 0) {
        insim::appendVersion(out, insim::requestInfoOf(packet));
        handshakeDone_ = true;
        if (options_.keepAliveInterval > Clock::duration::zero()) {
          keepAliveTimer_ = loop_.after(options_.firstKeepAlive, [this] { sendKeepAlive(); });
        }
      }
      break;
    case insim::ISP_TINY:
      if (insim::fourthByteOf(packet) == insim::TINY_NCN) {
        // The total is one more than the connections listed: with 3 of them each packet says 4.
        const auto total = static_cast<std::uint8_t>(options_.connections.size() + 1);
        for (const auto& connection : options_.connections) {
          insim::appendNewConnection(out, insim::requestInfoOf(packet), connection, total);
        }
        // Only the first list request after the handshake sets the start; later ones get the list
        // again but leave the time alone.
        if (handshakeDone_ && !sessionStarted_) {
          sessionStarted_ = arrived;
          everInSession_ = true;
        }
      } else if (insim::fourthByteOf(packet) == insim::TINY_CLOSE) {
        endRequested_ = true;
      }
      break;
    default:
      break;
  }
}

void SimHost::sendKeepAlive() {
  // The next timer is set before the flush. If the flush fails, ending the session cancels it; in
  // the other order a timer would be left on a host without a session.
  keepAliveTimer_ = loop_.after(options_.keepAliveInterval, [this] { sendKeepAlive(); });
  insim::appendTiny(session_->outgoing(), 0, insim::TINY_NONE);
  flush();
}

void SimHost::say(const insim::Connection& sender, std::string_view text) {
  // Without a session the line is dropped, not kept for the next connection.
  if (!session_) {
    return;
  }
  insim::appendPrefixedChat(session_->outgoing(), sender, text);
  flush();
}

void SimHost::sendPackets(const insim::Bytes& packets) {
  if (!session_) {
    return;
  }
  auto& out = session_->outgoing();
  // Added behind bytes still unsent, so packets keep their order.
  out.insert(out.end(), packets.begin(), packets.end());
  flush();
}

void SimHost::flush() {
  // If an observer sends during a read, a failure here only marks the session, which ends after
  // that read.
  if (session_ && !session_->flush()) {
    closeSession();
  }
}
