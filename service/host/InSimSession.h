#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>

#include "ConnectionBudget.h"
#include "InSimListener.h"
#include "Requests.h"

class SimpleClient;
class TCPChannel;

// How long an attempt to open a host's session may take to connect and to have its InSim init
// answered, and how long a write to the host may make no progress before the host counts as
// one that does not read. An LFS host sends a keep-alive every 30 s and drops an InSim client
// it has heard nothing from for 70 s: the service holds the host to the same rule (`silence`).
// A session that is lost is opened again at once and then, while that fails, after `firstRetry`,
// each wait half again as long as the one before, as long as it is within `retryLimit` (the
// supervision's pass, which tries every host that is down, takes over from there).
struct SessionTimeouts {
  std::chrono::milliseconds connect{10000};
  std::chrono::milliseconds handshake{10000};
  std::chrono::milliseconds stall{10000};
  std::chrono::milliseconds silence{70000};
  std::chrono::milliseconds firstRetry{1000};
  std::chrono::milliseconds retryLimit{60000};
};

// Where a host's session stands, for whoever watches over the hosts.
struct SessionState {
  // An attempt to open a session has finished, well or not.
  bool tried = false;
  // A session is open: the last attempt succeeded and its session has not ended.
  bool open = false;
  // While not open after an attempt: since when, and the last reason (the attempt's failure,
  // or why the session ended).
  std::optional<std::chrono::system_clock::time_point> downSince;
  std::string failure;
  // While open: since when. The reason the host was last down (kept once it is back), and how
  // many attempts opened a session or failed, since the start.
  std::optional<std::chrono::system_clock::time_point> openSince;
  std::string lastReason;
  std::uint64_t opened = 0;
  std::uint64_t failed = 0;
};

// One host's InSim session over the service's life. open() makes an attempt: a slot of the
// connection budget (waited for in turn when none is free), a new client over a new channel,
// connected, then the InSim init answered; the slot is kept while the session is open and given
// back when the attempt fails, the session is replaced or closed; test() sends a keep-alive over
// an open session and opens it again when that fails, or retries a session that is not open;
// close() ends it for good with TINY_CLOSE. A session that ends by itself (the host closed it,
// the stream broke, the host stopped reading or sent nothing for the silence time-out) is lost:
// it is tested at once, as a pass would, and so opened again, then within seconds while that
// fails (SessionTimeouts); a failure of those quick attempts is logged as an error when its
// reason is new, at debug level while it stays the same. Each attempt registers a new listener made
// by the host, and only the current attempt's handlers count: a client given up (replaced, or
// closed) delivers nothing more.
//
// Logs on the host's logger, with the host's text form, what the host's session does.
//
// Lives on the host's strand: every member function but the constructor, the destructor and the
// first open() (made by the host's constructor) is called there, asserted in debug builds; so
// are the listener and `opened`.
class InSimSession {
 public:
  // The name the service gives itself in the InSim init.
  static constexpr const char* PROGRAM_NAME = "PitWdn";

  using ListenerFactory = std::function<std::shared_ptr<InSimListener>()>;

  // `name` is the host's text form; `opened` runs each time a session has opened, after its
  // " connection initialized." line; `changed`, when given, each time state() has changed
  // (an attempt's outcome, the end of a session), on the strand, or within the first open().
  InSimSession(asio::any_io_executor strand, ConnectionBudget& budget, std::string name,
               std::string hostname, int port, std::string password, char prefix,
               SessionTimeouts timeouts, ListenerFactory makeListener, std::function<void()> opened,
               std::function<void()> changed = {});
  ~InSimSession();

  InSimSession(const InSimSession&) = delete;
  InSimSession& operator=(const InSimSession&) = delete;

  // An attempt to open a new session, in place of the current one.
  void open();
  // Opens a new session with another admin password or prefix (they go in the InSim init), in
  // place of the current one. Nothing after close().
  void reopen(std::string password, char prefix);
  // The supervision's test: a keep-alive over the open session, which is opened again at once
  // when it cannot be sent; a session that is not open is opened. Nothing while an attempt is
  // under way or after close().
  void test();
  // A clean stop: no more attempts (one that waits for a slot is dropped); an open session is told
  // it ends (TINY_CLOSE) and ended once that is written or after `timeout`. Then `done` is called.
  void close(std::chrono::milliseconds timeout, std::function<void()> done);

  // Queues one request. Throws InSimError when no session is open, or when the request cannot
  // be sent (a text longer than its packet takes; nothing is ever cut).
  void send(const InSimRequest& request);

  // True after the last attempt succeeded; false after a failed attempt or a failed test.
  bool isInitialized() const { return initalized_; }
  // True while an attempt to open a session is under way, or waits for a slot.
  bool isConnecting() const { return connecting_; }
  // True while the session is alive, as far as the client has noticed.
  bool isOpen() const;
  SessionState state() const;

 private:
  // The steps of one attempt; each runs only while `client` is still the current one.
  void connect(const std::shared_ptr<SimpleClient>& client);
  void channelOpened(const std::shared_ptr<SimpleClient>& client,
                     const std::shared_ptr<TCPChannel>& channel, const std::string& failure);
  void handshakeDone(const std::string& failure);
  void attemptFailed(const std::string& failure);
  void sessionEnded(const std::string& reason);
  // After a lost session's attempt failed: the next, after a growing wait.
  void retrySoon();
  void retryAfter(std::chrono::milliseconds wait);
  // The session is not open, for `reason`: since now, unless it was not open already.
  void down(const std::string& reason);
  bool isCurrent(const std::shared_ptr<SimpleClient>& client) const;

  const asio::any_io_executor strand_;
  ConnectionBudget& budget_;
  const std::string name_;
  const std::string hostname_;
  const int port_;
  std::string password_;
  char prefix_;
  const SessionTimeouts timeouts_;
  const ListenerFactory makeListener_;
  const std::function<void()> opened_;
  const std::function<void()> changed_;

  std::shared_ptr<SimpleClient> client_;
  // The slot of the current attempt or session, or its place in the queue for one.
  ConnectionBudget::Claim slot_;
  bool initalized_ = false;
  bool connecting_ = false;
  bool closed_ = false;
  // Handlers that may run after the session has gone (an opening channel keeps its own until
  // its connect ends) look at this first.
  const std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
  bool tried_ = false;
  // Attempts after a lost session: the next wait, while they go on, and whether the attempt
  // under way is one of them.
  asio::steady_timer retryTimer_;
  std::optional<std::chrono::milliseconds> retryWait_;
  bool retrying_ = false;
  std::optional<std::chrono::system_clock::time_point> downSince_;
  std::string failure_;
  std::optional<std::chrono::system_clock::time_point> openSince_;
  std::string lastReason_;
  std::uint64_t openedCount_ = 0;
  std::uint64_t failed_ = 0;
};
