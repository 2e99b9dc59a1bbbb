/*
 * Plays many HTTP clients at once over non-blocking loopback sockets, all on one thread with one
 * event loop. Run opens a connection per client; socket events reach onEvents, which completes the
 * connect, sends what is queued and reads what has come. Whole responses are cut from the input
 * buffer and passed to answered, which picks the client's next request or pause by its kind.
 * Losing a connection leads through drop to a timed reopening. While the thread runs, other
 * threads touch only the two atomics; the result is read after the join.
 */
#include "HttpClients.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <system_error>

#include "UniqueFd.h"

namespace {

using Clock = HttpClients::Clock;

// The pause keeps a refused connect from being retried in a tight loop.
constexpr auto REOPEN_AFTER = std::chrono::milliseconds(100);
// The thread ends when asked; this bounds it should nobody ask.
constexpr auto RUN_LIMIT = std::chrono::minutes(10);
// Must match the steps of askPoller: 0, 1 and its default case, which stands for 2.
constexpr std::size_t ROUND_REQUESTS = 3;

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A response read whole from the front of `in`, or none yet.
struct Response {
  unsigned status = 0;
  std::string body;
  bool close = false;  // the service closes the connection after it
};

// Consumes `in` only when the headers and the full body have arrived; otherwise it leaves the
// buffer untouched, to be tried again after the next read. Without a Content-Length the body
// counts as empty.
std::optional<Response> takeResponse(std::string& in) {
  const auto headerEnd = in.find("\r\n\r\n");
  if (headerEnd == std::string::npos) {
    return std::nullopt;
  }
  // Header names are case-insensitive, hence the lowering. The extra 2 keeps the line break of the
  // last header, so the search for "connection: close" also matches when that header comes last.
  const std::string head = lower(in.substr(0, headerEnd + 2));
  std::size_t length = 0;
  if (const auto at = head.find("\r\ncontent-length:"); at != std::string::npos) {
    // 17 is the length of "\r\ncontent-length:"; strtoul skips the space after it and stops at the
    // line break.
    length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
  }
  // With the blank line found at 60 and a body of 12 bytes, the response takes 60 + 4 + 12 = 76
  // bytes.
  const std::size_t total = headerEnd + 4 + length;
  if (in.size() < total) {
    return std::nullopt;
  }
  Response response;
  // "HTTP/1.1 200 OK"
  if (const auto space = head.find(' '); space != std::string::npos) {
    response.status = static_cast<unsigned>(std::strtoul(head.c_str() + space + 1, nullptr, 10));
  }
  response.close = head.find("\r\nconnection: close\r\n") != std::string::npos;
  response.body = in.substr(headerEnd + 4, length);
  // Bytes beyond this response stay at the front of the buffer as the start of the next one.
  in.erase(0, total);
  return response;
}

}  // namespace

// State of one client across its connections. A reopening starts the request and buffers afresh,
// but since and roundAt carry over.
struct HttpClients::Client {
  enum class Kind { Poller, LongPoll, Silent, Slow };

  Kind kind;
  UniqueFd fd;
  // Zero means not watched; the timer below uses zero the same way, and drop relies on both.
  EventLoop::Id registration = 0;
  EventLoop::Id timer = 0;  // the one pending: next round, next byte or the reopening
  bool connected = false;
  std::string out;  // the request being written
  std::size_t written = 0;
  std::string in;
  Clock::time_point askedAt;
  std::size_t step = 0;       // the poller's request within its round
  Clock::time_point roundAt;  // when the poller's round is due
  std::uint64_t since = 0;    // the long poll's
};

// The clients and their loop, living on the thread.
class HttpClients::Run {
 public:
  // The kind is set once here and stays the same through every reopening.
  Run(const Plan& plan, std::atomic<std::uint64_t>& answers, Result& result)
      : plan_(plan), answers_(answers), result_(result) {
    const auto add = [this](Client::Kind kind, std::size_t count) {
      for (std::size_t i = 0; i < count; ++i) {
        clients_.push_back(std::make_unique<Client>());
        clients_.back()->kind = kind;
      }
    };
    add(Client::Kind::Poller, plan_.pollers);
    add(Client::Kind::LongPoll, plan_.longPolls);
    add(Client::Kind::Silent, plan_.silent);
    add(Client::Kind::Slow, plan_.slow);
  }

  void run(const std::atomic<bool>& stopping) {
    const auto start = Clock::now();
    std::size_t poller = 0;
    for (auto& client : clients_) {
      if (client->kind == Client::Kind::Poller) {
        // Spreads the first rounds: with 50 pollers and a round of 100 ms, poller 0 is due at
        // once, poller 1 after 2 ms and poller 49 after 98 ms.
        client->roundAt = start + plan_.round * static_cast<long>(poller++) /
                                      static_cast<long>(std::max<std::size_t>(plan_.pollers, 1));
      }
      open(*client);
    }
    loop_.runUntil(Clock::now() + RUN_LIMIT, [&] { return stopping.load(); });
    // Dropping cancels the watches and timers whose callbacks refer to these clients, before the
    // clients go.
    for (auto& client : clients_) {
      drop(*client);
    }
  }

 private:
  std::string request(const std::string& target) const {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(plan_.port) +
           "\r\nAuthorization: Bearer " + plan_.token + "\r\n\r\n";
  }

  void open(Client& client) {
    // When a timer led here, it has fired; its id must not linger for drop to cancel.
    client.timer = 0;
    client.fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!client.fd.valid()) {
      throw std::system_error(errno, std::generic_category(), "cannot make a client socket");
    }
    // Without TCP_NODELAY the kernel could hold small writes back to join them, which would spoil
    // the byte-by-byte sender.
    const int on = 1;
    ::setsockopt(client.fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(plan_.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // EINPROGRESS is the normal case for a non-blocking connect: its outcome comes as an event.
    // Any other error is counted here, since the socket is not watched yet.
    if (::connect(client.fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
            0 &&
        errno != EINPROGRESS) {
      ++result_.counts.failedConnects;
      client.fd.reset();
      reopenLater(client);
      return;
    }
    // Edge-triggered: readiness is reported when it changes, not as long as it lasts. That is why
    // readAll reads until EAGAIN, and why EPOLLOUT can stay registered without waking the loop
    // again and again.
    client.registration =
        loop_.watch(client.fd.get(), EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET,
                    [this, &client](std::uint32_t events) { onEvents(client, events); });
  }

  void drop(Client& client) {
    // The watch goes before the descriptor closes, since the kernel may give the same number to
    // the next socket.
    if (client.registration != 0) {
      loop_.unwatch(client.registration);
      client.registration = 0;
    }
    if (client.timer != 0) {
      loop_.cancel(client.timer);
      client.timer = 0;
    }
    client.fd.reset();
    client.connected = false;
    client.in.clear();
    client.out.clear();
    client.written = 0;
    client.step = 0;
  }

  void reopenLater(Client& client) {
    // Overwrites the timer id, so no other timer may be pending: callers have either just dropped
    // the client or come from open, which zeroed it.
    client.timer = loop_.after(REOPEN_AFTER, [this, &client] { open(client); });
  }

  // The service closed the connection, reset it, or refused it.
  void lost(Client& client) {
    // Must be read before drop clears it: it tells a broken connection from one that was never
    // made.
    if (client.connected) {
      ++result_.counts.closedByService;
    } else {
      ++result_.counts.failedConnects;
    }
    drop(client);
    reopenLater(client);
  }

  void onEvents(Client& client, std::uint32_t events) {
    if (!client.connected) {
      // SO_ERROR gives the outcome of the asynchronous connect; zero with EPOLLOUT means it
      // succeeded.
      int error = 0;
      socklen_t size = sizeof error;
      ::getsockopt(client.fd.get(), SOL_SOCKET, SO_ERROR, &error, &size);
      if (error != 0 || (events & (EPOLLERR | EPOLLHUP)) != 0) {
        lost(client);
        return;
      }
      if ((events & EPOLLOUT) == 0) {
        return;
      }
      client.connected = true;
      begin(client);
      // The first send in begin can fail and drop the client, after which these events belong to a
      // closed socket.
      if (!client.fd.valid()) {
        return;
      }
    }
    // The slow sender is left out because flush would send the rest of its request in one go.
    if ((events & EPOLLOUT) != 0 && client.kind != Client::Kind::Slow) {
      flush(client);
    }
    // Hang-ups and errors go through reading too, so that data which arrived before them is still
    // taken.
    if (client.fd.valid() && (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) {
      readAll(client);
    }
  }

  void begin(Client& client) {
    switch (client.kind) {
      case Client::Kind::Poller:
        nextRound(client);
        break;
      case Client::Kind::LongPoll:
        ask(client, "/api/changes?since=" + std::to_string(client.since));
        break;
      case Client::Kind::Silent:
        break;
      case Client::Kind::Slow:
        // Does not go through ask, which would flush the whole request.
        client.out = request("/api/status");
        client.written = 0;
        writeByte(client);
        break;
    }
  }

  void nextRound(Client& client) {
    client.step = 0;
    // Adding the round to the due time, not to the present, keeps the schedule fixed. With rounds
    // of 100 ms, one due at 100 and finished at 250 leaves the next due at 200: it starts at once,
    // and the one after is due at 300.
    client.timer = loop_.at(std::max(client.roundAt, Clock::now()), [this, &client] {
      client.timer = 0;
      client.roundAt += plan_.round;
      askPoller(client);
    });
  }

  void askPoller(Client& client) {
    switch (client.step) {
      case 0:
        ask(client, "/api/hosts");
        break;
      case 1:
        ask(client, "/api/status");
        break;
      default:
        ask(client, "/api/hosts/" + plan_.host + "/commands");
        break;
    }
  }

  // Replaces the whole output buffer, so it is called only once the previous request is answered
  // or on a new connection.
  void ask(Client& client, const std::string& target) {
    client.out = request(target);
    client.written = 0;
    client.askedAt = Clock::now();
    flush(client);
  }

  void flush(Client& client) {
    while (client.written < client.out.size()) {
      const auto sent = ::send(client.fd.get(), client.out.data() + client.written,
                               client.out.size() - client.written, MSG_NOSIGNAL);
      // With a full send buffer the rest waits for the next EPOLLOUT, and `written` marks where to
      // go on. MSG_NOSIGNAL turns a write to a closed connection into an error instead of a
      // SIGPIPE that would end the process.
      if (sent < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          lost(client);
        }
        return;
      }
      client.written += static_cast<std::size_t>(sent);
    }
  }

  void writeByte(Client& client) {
    client.timer = 0;
    if (client.written >= client.out.size()) {
      return;
    }
    const auto sent = ::send(client.fd.get(), client.out.data() + client.written, 1, MSG_NOSIGNAL);
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      lost(client);
      return;
    }
    // A byte that could not be sent is tried again at the next tick. At 50 ms a byte, a request of
    // 120 bytes takes 119 pauses, about 6 s.
    client.written += sent > 0 ? 1 : 0;
    if (client.written < client.out.size()) {
      client.timer = loop_.after(plan_.slowByte, [this, &client] { writeByte(client); });
    }
  }

  void readAll(Client& client) {
    std::array<char, 16384> buffer{};
    for (;;) {
      const auto got = ::recv(client.fd.get(), buffer.data(), buffer.size(), 0);
      if (got > 0) {
        client.in.append(buffer.data(), static_cast<std::size_t>(got));
        continue;
      }
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        break;
      }
      if (got < 0 && errno == EINTR) {
        continue;
      }
      // Closed or reset: what came whole before counts.
      takeAll(client);
      // The last response may have announced the close, and then the client is already dropped
      // with its reopening set; calling lost would count it again and set a second timer.
      if (client.fd.valid()) {
        lost(client);
      }
      return;
    }
    takeAll(client);
  }

  void takeAll(Client& client) {
    // Checked on each turn because answered can drop the client, which also clears the buffer.
    while (client.fd.valid()) {
      auto response = takeResponse(client.in);
      if (!response) {
        return;
      }
      answered(client, *response);
    }
  }

  void answered(Client& client, const Response& response) {
    // Relaxed order is enough for a progress count; the other results reach the reader through the
    // join.
    answers_.fetch_add(1, std::memory_order_relaxed);
    ++result_.counts.answers;
    if (response.status != 200) {
      ++result_.counts.notOk;
    }
    if (response.close) {
      // A 503 or an answer to a request it could not read: the service closes the connection.
      drop(client);
      reopenLater(client);
      return;
    }
    switch (client.kind) {
      case Client::Kind::Poller:
        if (response.status == 200) {
          // Other statuses are left out, so that quick refusals do not improve the times.
          result_.answerTimes.push_back(Clock::now() - client.askedAt);
        }
        if (++client.step < ROUND_REQUESTS) {
          askPoller(client);
        } else {
          nextRound(client);
        }
        break;
      case Client::Kind::LongPoll:
        ++result_.counts.longPolls;
        if (const auto at = response.body.find("\"seq\":"); at != std::string::npos) {
          // 6 is the length of "seq" with its quotes and colon. When the field is missing, the old
          // number is asked again.
          client.since = std::strtoull(response.body.c_str() + at + 6, nullptr, 10);
        }
        client.timer =
            loop_.at(std::max(Clock::now(), client.askedAt + plan_.longPollGap), [this, &client] {
              client.timer = 0;
              ask(client, "/api/changes?since=" + std::to_string(client.since));
            });
        break;
      case Client::Kind::Silent:
        break;
      case Client::Kind::Slow:
        ++result_.counts.slowAnswered;
        // The request text is still in `out`, so rewinding is enough to send it again.
        client.written = 0;
        client.timer = loop_.after(plan_.slowByte, [this, &client] { writeByte(client); });
        break;
    }
  }

  const Plan& plan_;
  std::atomic<std::uint64_t>& answers_;
  Result& result_;
  EventLoop loop_;
  // Held by pointer so that a client's address stays fixed while the vector grows: the loop's
  // callbacks keep references to it.
  std::vector<std::unique_ptr<Client>> clients_;
};

HttpClients::HttpClients(Plan plan) : plan_(std::move(plan)) {}

// The thread uses this object's members by reference, so it must be joined before they are
// destroyed.
HttpClients::~HttpClients() {
  stop();
}

void HttpClients::start() {
  thread_ = std::thread([this] {
    // An exception leaving a thread's function would end the whole process; here it becomes the
    // failure text instead.
    try {
      Run run(plan_, answers_, result_);
      run.run(stopping_);
    } catch (const std::exception& e) {
      result_.failure = e.what();
    }
  });
}

HttpClients::Result HttpClients::stop() {
  // Nothing resets this flag, so the object serves for one run. A second stop finds no thread to
  // join and returns the same result.
  stopping_.store(true);
  if (thread_.joinable()) {
    thread_.join();
  }
  // Read only after the join, which makes the thread's plain writes to it visible here.
  return result_;
}
