// The floor of the relay benchmark: the least a relay of chat commands can do. It opens an
// InSim session on each host given, and for every chat line "<prefix><word> <parameters>"
// sends the host "<translation> <parameters>" as an IS_MST; it answers keep-alives and does
// nothing else (no rights, no log, no connection list). It reads whatever has arrived in
// one go and writes each batch of answers in one go.
//
//   bench-minimal-relay PREFIX WORD TRANSLATION HOST:PORT...
//
// It ends when a host closes its session (status 0) or on a socket error (status 1).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "InSimNumbers.h"

namespace {

using namespace insimnumbers;
constexpr std::size_t READ_CHUNK = 64 * 1024;

struct Link {
  int fd = -1;
  std::vector<std::uint8_t> in;
  std::size_t used = 0;
  std::vector<std::uint8_t> out;
};

struct Command {
  std::string typed;  // prefix + word
  std::string translation;
};

int connectTo(const std::string& address) {
  const auto colon = address.rfind(':');
  if (colon == std::string::npos) {
    return -1;
  }
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1))));
  if (::inet_pton(AF_INET, address.substr(0, colon).c_str(), &target.sin_addr) != 1) {
    return -1;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
    return -1;
  }
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

void appendInit(std::vector<std::uint8_t>& out, char prefix) {
  std::uint8_t isi[ISI_SIZE] = {};
  isi[0] = ISI_SIZE / 4;
  isi[1] = ISP_ISI;
  isi[2] = 1;  // asks for IS_VER
  isi[8] = 10;
  isi[9] = static_cast<std::uint8_t>(prefix);
  std::memcpy(isi + 12, "bench-pass", 10);
  std::memcpy(isi + 28, "MinRelay", 8);
  out.insert(out.end(), isi, isi + ISI_SIZE);
}

void appendHostCommand(std::vector<std::uint8_t>& out, std::string_view text) {
  const std::size_t start = out.size();
  out.resize(start + MST_SIZE, 0);
  out[start] = MST_SIZE / 4;
  out[start + 1] = ISP_MST;
  std::memcpy(out.data() + start + 4, text.data(), text.size());
}

void appendKeepAlive(std::vector<std::uint8_t>& out) {
  const std::uint8_t tiny[4] = {1, ISP_TINY, 0, TINY_NONE};
  out.insert(out.end(), tiny, tiny + 4);
}

// The typed text of an IS_MSO: Msg from TextStart to its NUL.
std::string_view typedText(const std::uint8_t* packet, std::size_t length) {
  const auto* msg = reinterpret_cast<const char*>(packet + 8);
  const std::size_t msgLength = ::strnlen(msg, length - 8);
  const std::size_t start = std::min<std::size_t>(packet[7], msgLength);
  return {msg + start, msgLength - start};
}

void relayChat(std::string_view typed, const Command& command, std::vector<std::uint8_t>& out) {
  if (!typed.starts_with(command.typed)) {
    return;
  }
  const auto parameters = typed.substr(command.typed.size());
  if (!parameters.empty() && parameters.front() != ' ') {
    return;
  }
  std::string text = command.translation;
  text += parameters;
  if (text.size() < MST_SIZE - 4) {
    appendHostCommand(out, text);
  }
}

// Decodes every whole packet received; false on a broken stream.
bool handlePackets(Link& link, const Command& command) {
  std::size_t at = 0;
  while (link.used - at >= 4) {
    const std::uint8_t* packet = link.in.data() + at;
    const std::size_t length = std::size_t{packet[0]} * 4;
    if (length == 0) {
      return false;
    }
    if (link.used - at < length) {
      break;
    }
    if (packet[1] == ISP_MSO && length > 8) {
      relayChat(typedText(packet, length), command, link.out);
    } else if (packet[1] == ISP_TINY && packet[3] == TINY_NONE) {
      appendKeepAlive(link.out);
    }
    at += length;
  }
  std::memmove(link.in.data(), link.in.data() + at, link.used - at);
  link.used -= at;
  return true;
}

bool writeAll(Link& link) {
  std::size_t sent = 0;
  while (sent < link.out.size()) {
    const ssize_t count =
        ::send(link.fd, link.out.data() + sent, link.out.size() - sent, MSG_NOSIGNAL);
    if (count < 0 && errno != EINTR) {
      return false;
    }
    sent += count > 0 ? static_cast<std::size_t>(count) : 0;
  }
  link.out.clear();
  return true;
}

enum class LinkState { Open, ClosedByHost, Broken };

// Reads what has arrived on one link and answers it.
LinkState serve(Link& link, const Command& command) {
  if (link.in.size() < link.used + READ_CHUNK) {
    link.in.resize(link.used + READ_CHUNK);
  }
  const ssize_t count = ::recv(link.fd, link.in.data() + link.used, READ_CHUNK, 0);
  if (count == 0) {
    return LinkState::ClosedByHost;
  }
  if (count < 0) {
    return errno == EINTR ? LinkState::Open : LinkState::Broken;
  }
  link.used += static_cast<std::size_t>(count);
  if (!handlePackets(link, command) || !writeAll(link)) {
    return LinkState::Broken;
  }
  return LinkState::Open;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || std::strlen(argv[1]) != 1) {
    std::fprintf(stderr, "usage: %s PREFIX WORD TRANSLATION HOST:PORT...\n", argv[0]);
    return 2;
  }
  const char prefix = argv[1][0];
  const Command command{std::string(1, prefix) + argv[2], argv[3]};
  std::vector<Link> links;
  std::vector<pollfd> polled;
  for (int i = 4; i < argc; ++i) {
    Link link;
    link.fd = connectTo(argv[i]);
    if (link.fd < 0) {
      std::fprintf(stderr, "cannot connect to %s: %s\n", argv[i], std::strerror(errno));
      return 1;
    }
    appendInit(link.out, prefix);
    if (!writeAll(link)) {
      std::fprintf(stderr, "cannot send to %s: %s\n", argv[i], std::strerror(errno));
      return 1;
    }
    polled.push_back(pollfd{link.fd, POLLIN, 0});
    links.push_back(std::move(link));
  }
  while (true) {
    if (::poll(polled.data(), polled.size(), -1) < 0 && errno != EINTR) {
      return 1;
    }
    for (std::size_t i = 0; i < links.size(); ++i) {
      if (polled[i].revents == 0) {
        continue;
      }
      const LinkState state = serve(links[i], command);
      if (state != LinkState::Open) {
        return state == LinkState::ClosedByHost ? 0 : 1;
      }
    }
  }
}
