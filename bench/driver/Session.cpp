/*
 * Moves bytes between a non-blocking socket and the session's buffers. Both directions go on until
 * the socket would block, as the edge-triggered watch in SimHost reports only changes.
 */
#include "Session.h"

#include <sys/socket.h>

#include <cerrno>

namespace {

constexpr std::size_t READ_CHUNK = 256 * 1024;

}  // namespace

Session::Session(UniqueFd socket) : socket_(std::move(socket)) {}

bool Session::flush() {
  while (sent_ < outgoing_.size()) {
    const ssize_t written =
        ::send(socket_.get(), outgoing_.data() + sent_, outgoing_.size() - sent_, MSG_NOSIGNAL);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      // A full socket is no failure: sent_ keeps the position, and the next flush() goes on from
      // there.
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    sent_ += static_cast<std::size_t>(written);
  }
  outgoing_.clear();
  sent_ = 0;
  return true;
}

bool Session::receive(const PacketHandler& handler) {
  while (true) {
    const auto space = reader_.space(READ_CHUNK);
    const ssize_t count = ::recv(socket_.get(), space.data(), space.size(), 0);
    if (count == 0) {
      return false;
    }
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    reader_.filled(static_cast<std::size_t>(count));
    // Taken once per read and before any handler runs, so handling time does not count towards the
    // arrival of later packets.
    const auto arrived = Clock::now();
    for (auto packet = reader_.next(); !packet.empty(); packet = reader_.next()) {
      handler(packet, arrived);
    }
    if (reader_.broken()) {
      return false;
    }
  }
}
