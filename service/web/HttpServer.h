#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A request the server hands on: a GET that passed the Host check and, where one is
// needed, the token.
struct HttpRequest {
  std::string path;   // "/api/hosts", without the query
  std::string query;  // after '?', as sent
};

struct HttpResponse {
  unsigned status = 200;
  std::string contentType = "application/json";
  std::string body;
};

// Answers the requests the server does not answer itself. handle() is called on the server's
// thread; `respond` may be called on any thread, once.
class HttpHandler {
 public:
  using Respond = std::function<void(HttpResponse)>;
  virtual ~HttpHandler() = default;
  virtual void handle(const HttpRequest& request, Respond respond) = 0;
};

// The service's HTTP server: one thread of its own running an event loop (Boost.Asio and
// Boost.Beast), so that no client, slow, idle or hostile, costs a host anything. It serves the
// status page at "/" (no token: the page asks for it), answers GET /api/changes?since=N itself
// (at once when something changed after N, else after at most `longPoll`), and hands /api/... and
// /metrics to the handler.
//
// Every request must carry a Host header naming the address it listens on (or localhost, when
// that is a loopback one) or one of `hostNames`: a page of another site that a DNS name of its own
// points at this address cannot talk to it. Every /api request, and /metrics unless
// `metricsOpen`, must carry "Authorization: Bearer <token>" (401 otherwise, and nothing else is
// told). Requests are bounded in header and body size, each connection in idle time, and open
// connections in number (beyond it a new one is told 503 and closed).
class HttpServer {
 public:
  struct Limits {
    std::size_t connections = 64;
    std::size_t headerBytes = 8 * 1024;
    std::size_t bodyBytes = 1024;
    std::chrono::milliseconds idle{30000};
    std::chrono::milliseconds longPoll{25000};
  };
  struct Settings {
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;  // 0: any free port (for tests)
    std::vector<std::string> hostNames;
    bool metricsOpen = false;
    std::string token;
    Limits limits;
  };

  // `page` is served at "/" as it is.
  HttpServer(Settings settings, HttpHandler& handler, std::string_view page);
  ~HttpServer();

  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens, then serves on a thread of its own. Throws std::runtime_error that says why when it
  // cannot listen (an address that is not an IP address, a port in use).
  void start();
  // Closes every connection and ends the thread. Idempotent.
  void stop();

  // Something the page shows has changed: long polls are answered. Any thread.
  void changed();
  std::uint64_t changes() const;
  // Requests answered since the start, and connections open now.
  std::uint64_t requests() const;
  std::size_t openConnections() const;
  // The port listened on (the one chosen, for port 0).
  std::uint16_t port() const;
  // Whether the address is a loopback one.
  bool loopback() const;

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};
