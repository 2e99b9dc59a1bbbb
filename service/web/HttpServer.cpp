/*
 * Accepts connections on one thread and takes each through a cycle: read a request, check it,
 * answer it, read the next. A Session lives only as long as a pending operation or an outstanding
 * answer holds it, as the server's own lists keep weak pointers. Once the loop runs, sockets,
 * timers and those lists are touched on its thread alone and need no lock; other threads post to
 * the context, and the counters they share are atomic. start() must come first; stop() posts the
 * closing of everything and joins the thread.
 */
#include "HttpServer.h"

#include <algorithm>
#include <atomic>
#include <list>
#include <optional>
#include <stdexcept>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr const char* JSON = "application/json";

// The page may run only its own script and talk only to its own origin.
constexpr const char* PAGE_POLICY =
    "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
    "connect-src 'self'; img-src data:; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Compares all of both, so that how long it takes tells nothing of where they differ.
bool sameSecret(std::string_view a, std::string_view b) {
  // Unequal lengths count as a difference from the outset, so a matching prefix still fails. Where
  // `b` is the shorter one, the loop compares against 0 rather than reading past its end.
  unsigned char differ = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < a.size(); ++i) {
    differ |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
  }
  return differ == 0;
}

}  // namespace

// Its own handlers hold it by plain pointer: they run only on its thread, which it joins before
// it goes, and those left in its context go with it, unrun. Only the answers handed to the
// handler hold it (so that an answer made after a stop posts to a context that still is).
class HttpServer::Impl : public std::enable_shared_from_this<HttpServer::Impl> {
 public:
  Impl(Settings settings, HttpHandler& handler, std::string_view page)
      : settings_(std::move(settings)), handler_(handler), page_(page), acceptor_(io_) {}

  void start() {
    boost::system::error_code error;
    const auto address = asio::ip::make_address(settings_.address, error);
    if (error) {
      throw std::runtime_error("http: " + settings_.address + " is not an IP address");
    }
    loopback_ = address.is_loopback();
    const tcp::endpoint endpoint(address, settings_.port);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(endpoint, error);
    if (error) {
      throw std::runtime_error("http: cannot listen on " + describe(endpoint) + ": " +
                               error.message());
    }
    acceptor_.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
      throw std::runtime_error("http: cannot listen on " + describe(endpoint) + ": " +
                               error.message());
    }
    port_ = acceptor_.local_endpoint().port();
    std::string portText = std::to_string(port_);
    const std::string host = address.is_v6() ? "[" + settings_.address + "]" : settings_.address;
    allowedHosts_ = {lower(host), lower(host) + ":" + portText};
    if (loopback_) {
      allowedHosts_.push_back("localhost");
      allowedHosts_.push_back("localhost:" + portText);
    }
    for (const auto& name : settings_.hostNames) {
      allowedHosts_.push_back(lower(name));
      allowedHosts_.push_back(lower(name) + ":" + portText);
    }
    // The first accept is queued before the thread starts, as run() returns at once when it has no
    // work. The port and the host list are complete by now, so the loop reads them without a lock.
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }

  void stop();

  // One wake-up on its way at a time: a burst of commands costs the loop one post.
  void changed() {
    changes_.fetch_add(1, std::memory_order_relaxed);
    // Only the caller that turns the flag from false to true posts. The handler lowers it before
    // waking, so a change that comes during the waking posts again and is not lost.
    if (!wakeDue_.exchange(true)) {
      asio::post(io_, [this] {
        wakeDue_.store(false);
        wakeWaiting();
      });
    }
  }

  std::uint64_t changes() const { return changes_.load(std::memory_order_relaxed); }
  std::uint64_t requests() const { return requests_.load(std::memory_order_relaxed); }
  std::size_t openConnections() const { return open_.load(std::memory_order_relaxed); }
  std::uint16_t port() const { return port_; }
  bool loopback() const { return loopback_; }

  ~Impl() {
    if (thread_.joinable()) {
      thread_.detach();  // never: stop() joins it first
    }
  }

 private:
  class Session;

  static std::string describe(const tcp::endpoint& endpoint) {
    return endpoint.address().is_v6()
               ? "[" + endpoint.address().to_string() + "]:" + std::to_string(endpoint.port())
               : endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
  }

  void accept();

  void track(const std::shared_ptr<Session>& session) {
    sessions_.remove_if([](const auto& weak) { return weak.expired(); });
    sessions_.push_back(session);
  }

  void wait(const std::shared_ptr<Session>& session) { waiting_.push_back(session); }

  void wakeWaiting();

  bool hostAllowed(std::string_view host) const {
    const std::string wanted = lower(host);
    return std::find(allowedHosts_.begin(), allowedHosts_.end(), wanted) != allowedHosts_.end();
  }

  bool authorized(std::string_view header) const {
    constexpr std::string_view scheme = "Bearer ";
    if (header.size() <= scheme.size() || lower(header.substr(0, scheme.size())) != "bearer ") {
      return false;
    }
    std::string_view token = header.substr(scheme.size());
    while (!token.empty() && token.front() == ' ') {
      token.remove_prefix(1);
    }
    return !settings_.token.empty() && sameSecret(token, settings_.token);
  }

  const Settings settings_;
  HttpHandler& handler_;
  const std::string page_;
  std::atomic<std::uint64_t> changes_{0};
  std::atomic<std::uint64_t> requests_{0};
  std::atomic<std::size_t> open_{0};
  std::atomic<bool> wakeDue_{false};
  std::uint16_t port_ = 0;
  bool loopback_ = true;
  std::vector<std::string> allowedHosts_;
  // After what the sessions reach: handlers left in the context go with it, sessions with them.
  asio::io_context io_{1};
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::list<std::weak_ptr<Session>> sessions_;
  std::vector<std::weak_ptr<Session>> waiting_;
};

// One client connection: requests one after another (keep-alive), each answered before the next
// is read.
class HttpServer::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Impl& server, tcp::socket socket, bool refused)
      : server_(server),
        stream_(std::move(socket)),
        refused_(refused),
        timer_(stream_.get_executor()) {}

  ~Session() {
    // accept() did not count a refused connection, so it must not be subtracted here.
    if (!refused_) {
      server_.open_.fetch_sub(1);
    }
  }

  void start() {
    if (refused_) {
      HttpResponse busy{503, JSON, R"({"error":"too many connections"})"};
      keepAlive_ = false;
      send(std::move(busy));
      return;
    }
    read();
  }

  void close() {
    boost::system::error_code ignored;
    // The cancelled wait's handler runs later on the loop, finds the socket closed and sends
    // nothing. A failed shutdown is ignored because the other side may have gone first.
    timer_.cancel();
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  // A change came while this request waits for one.
  void wake() { timer_.cancel(); }

 private:
  void read() {
    // A parser takes one message only, so each request gets a new one. The buffer stays, since it
    // may already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.settings_.limits.headerBytes));
    parser_->body_limit(server_.settings_.limits.bodyBytes);
    stream_.expires_after(server_.settings_.limits.idle);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                       self->received(error);
                     });
  }

  void received(boost::system::error_code error) {
    if (error == http::error::end_of_stream || error == beast::error::timeout ||
        error == asio::error::operation_aborted || error == asio::error::connection_reset ||
        error == asio::error::eof) {
      close();
      return;
    }
    // After a failed read it is unknown where the next request begins, so the error answers below
    // close the connection. A request read in full sets the flag again from its own headers.
    keepAlive_ = false;
    if (error == http::error::body_limit) {
      send({413, JSON, R"({"error":"request too large"})"});
      return;
    }
    if (error == http::error::header_limit) {
      send({431, JSON, R"({"error":"request headers too large"})"});
      return;
    }
    if (error) {
      send({400, JSON, R"({"error":"bad request"})"});
      return;
    }
    const auto& request = parser_->get();
    keepAlive_ = request.keep_alive();
    server_.requests_.fetch_add(1, std::memory_order_relaxed);
    if (!server_.hostAllowed(request[http::field::host])) {
      keepAlive_ = false;
      send({421, JSON, R"({"error":"unknown host"})"});
      return;
    }
    if (request.method() != http::verb::get) {
      send({405, JSON, R"({"error":"only GET"})"});
      return;
    }
    const std::string_view target = request.target();
    const auto mark = target.find('?');
    // Splits at the first question mark: /api/changes?since=5 gives the path /api/changes and the
    // query since=5. Both are copied, because the target is only a view into the parser's message.
    HttpRequest asked{
        std::string(target.substr(0, mark)),
        mark == std::string_view::npos ? std::string() : std::string(target.substr(mark + 1))};
    if (asked.path == "/" || asked.path == "/index.html") {
      send({200, "text/html; charset=utf-8", server_.page_});
      return;
    }
    const bool api = asked.path.starts_with("/api/");
    const bool metrics = asked.path == "/metrics";
    if (!api && !metrics) {
      send({404, JSON, R"({"error":"not found"})"});
      return;
    }
    if ((api || !server_.settings_.metricsOpen) &&
        !server_.authorized(request[http::field::authorization])) {
      send({401, JSON, R"({"error":"unauthorized"})"});
      return;
    }
    if (asked.path == "/api/changes") {
      waitForChange(asked.query);
      return;
    }
    // Answered wherever the handler answers; sent from this thread.
    stream_.expires_never();
    // The answer may come from another thread, so it is posted to the loop, where the stream is
    // used. Holding `self` keeps the connection alive until then; no read is pending that would do
    // so.
    server_.handler_.handle(
        asked, [self = shared_from_this(), io = server_.shared_from_this()](HttpResponse response) {
          asio::post(io->io_, [self, response = std::move(response)]() mutable {
            self->send(std::move(response));
          });
        });
  }

  void waitForChange(const std::string& query) {
    std::uint64_t since = 0;
    // A missing or non-numeric value leaves `since` at 0, which the first change already exceeds.
    // The 6 is the length of "since=".
    if (const auto at = query.find("since="); at != std::string::npos) {
      since = std::strtoull(query.c_str() + at + 6, nullptr, 10);
    }
    // With the count at 5, since=4 is answered at once and since=5 waits. A change that comes
    // between this check and wait() is not missed: its wake-up is posted to this same thread and
    // runs only after the session is on the list.
    if (server_.changes() > since) {
      answerChanges();
      return;
    }
    stream_.expires_never();
    server_.wait(shared_from_this());
    timer_.expires_after(server_.settings_.limits.longPoll);
    // Runs on expiry and on cancellation alike, so a timeout and a wake-up take the same path;
    // after a timeout the client gets the unchanged count. The socket check sorts out the waits
    // that close() cancelled.
    timer_.async_wait([self = shared_from_this()](boost::system::error_code) {
      if (self->stream_.socket().is_open()) {
        self->answerChanges();
      }
    });
  }

  void answerChanges() { send({200, JSON, "{\"seq\":" + std::to_string(server_.changes()) + "}"}); }

  void send(HttpResponse response) {
    // Shared with the completion handler, because async_write only refers to the message, which
    // must live until the write ends.
    auto message = std::make_shared<http::response<http::string_body>>(
        static_cast<http::status>(response.status), 11);
    message->set(http::field::server, "Pitwarden");
    message->set(http::field::content_type, response.contentType);
    message->set(http::field::cache_control, "no-store");
    message->set("X-Content-Type-Options", "nosniff");
    message->set("Referrer-Policy", "no-referrer");
    message->set("X-Frame-Options", "DENY");
    if (response.contentType.starts_with("text/html")) {
      message->set("Content-Security-Policy", PAGE_POLICY);
    }
    if (response.status == 401) {
      message->set(http::field::www_authenticate, "Bearer");
    }
    message->body() = std::move(response.body);
    message->keep_alive(keepAlive_);
    // Sets Content-Length from the body, so it has to come after the body is in place. On a kept
    // connection the client needs it to find the end of the answer.
    message->prepare_payload();
    stream_.expires_after(server_.settings_.limits.idle);
    http::async_write(
        stream_, *message,
        [self = shared_from_this(), message](boost::system::error_code error, std::size_t) {
          if (error || !self->keepAlive_) {
            self->close();
            return;
          }
          self->read();
        });
  }

  Impl& server_;
  beast::tcp_stream stream_;
  const bool refused_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool keepAlive_ = true;
};

void HttpServer::Impl::stop() {
  // Before start() or after an earlier stop() there is no thread to end. Not to be called on the
  // loop's own thread, from HttpHandler::handle() for example, as a thread cannot join itself.
  if (!thread_.joinable()) {
    return;
  }
  asio::post(io_, [this] {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    for (auto& weak : sessions_) {
      if (auto session = weak.lock()) {
        session->close();
      }
    }
    // Ends run() even with handlers still queued; they stay unrun, so an answer posted later is
    // not sent.
    io_.stop();
  });
  thread_.join();
}

void HttpServer::Impl::accept() {
  acceptor_.async_accept([this](boost::system::error_code error, tcp::socket socket) {
    // This is stop() closing the acceptor. After any other error the next accept is still queued,
    // so one failed connection does not end the listening.
    if (error == asio::error::operation_aborted || !acceptor_.is_open()) {
      return;
    }
    if (!error) {
      // The limit itself still fits: with 64, the 64th connection is served and the 65th is told
      // 503.
      const bool refused = open_.load() >= settings_.limits.connections;
      auto session = std::make_shared<Session>(*this, std::move(socket), refused);
      if (!refused) {
        open_.fetch_add(1);
        track(session);
      }
      session->start();
    }
    accept();
  });
}

void HttpServer::Impl::wakeWaiting() {
  // Taken out first, which leaves an empty list for polls that start later. A session may still be
  // listed although its poll timed out; cancelling a timer with no wait pending does nothing.
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& weak : waiting) {
    if (auto session = weak.lock()) {
      session->wake();
    }
  }
}

HttpServer::HttpServer(Settings settings, HttpHandler& handler, std::string_view page)
    : impl_(std::make_shared<Impl>(std::move(settings), handler, page)) {}

// The Impl can outlive this object while a handler holds an unanswered request, so the thread is
// ended here and not left to ~Impl.
HttpServer::~HttpServer() {
  stop();
}

void HttpServer::start() {
  impl_->start();
}

void HttpServer::stop() {
  impl_->stop();
}

void HttpServer::changed() {
  impl_->changed();
}

std::uint64_t HttpServer::changes() const {
  return impl_->changes();
}

std::uint64_t HttpServer::requests() const {
  return impl_->requests();
}

std::size_t HttpServer::openConnections() const {
  return impl_->openConnections();
}

std::uint16_t HttpServer::port() const {
  return impl_->port();
}

bool HttpServer::loopback() const {
  return impl_->loopback();
}
