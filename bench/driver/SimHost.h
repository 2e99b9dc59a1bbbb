#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "EventLoop.h"
#include "InSimPackets.h"
#include "Session.h"
#include "UniqueFd.h"

// One simulated LFS host on its own 127.0.0.1 port, served by the driver's event loop. A
// host that answers behaves as LFS does for a relay: IS_VER for an IS_ISI asking for it,
// one IS_NCN per connection (ReqI set) for TINY_NCN, nothing for TINY_NPL (no player is on
// track), a keep-alive now and then, and the session ends on TINY_CLOSE. A silent host
// accepts the connection and reads, but never answers. The newest accepted connection is
// the session; an older one is closed.
class SimHost {
 public:
  using Clock = EventLoop::Clock;
  using PacketObserver = std::function<void(insim::Packet, Clock::time_point arrived)>;

  struct Options {
    bool answers = true;
    std::vector<insim::Connection> connections;
    // LFS sends TINY_NONE every 30 s; zero sends none. The first one leaves this long after
    // the handshake, so many hosts' keep-alives can be spread over the interval.
    Clock::duration keepAliveInterval{};
    Clock::duration firstKeepAlive{};
  };

  SimHost(EventLoop& loop, Options options);
  ~SimHost();

  SimHost(const SimHost&) = delete;
  SimHost& operator=(const SimHost&) = delete;

  std::uint16_t port() const { return port_; }
  const Options& options() const { return options_; }

  // In session: the current connection has had its IS_ISI answered and has asked for the
  // connection list. The time is when that request arrived.
  bool inSession() const { return sessionStarted_.has_value(); }
  std::optional<Clock::time_point> sessionStarted() const { return sessionStarted_; }
  // Whether any session so far has come that far: after the relay has gone, its hosts are
  // out of session, but the report can still say how many it had reached.
  bool everInSession() const { return everInSession_; }
  bool handshakeDone() const { return handshakeDone_; }
  int connectionsAccepted() const { return accepted_; }

  // Every packet the relay sends on the session, after the host has reacted to it.
  void observe(PacketObserver observer) { observer_ = std::move(observer); }

  // Types a prefixed chat line as the connection given.
  void say(const insim::Connection& sender, std::string_view text);
  // Sends packets encoded beforehand, in as few writes as the socket takes.
  void sendPackets(const insim::Bytes& packets);

  // A host restart: the session and the listening port go; openPort() listens again on
  // the same port number.
  void closeSession();
  void closePort();
  void openPort();

 private:
  void acceptAll();
  void onSessionEvent(std::uint32_t events);
  void react(insim::Packet packet, Clock::time_point arrived);
  void answer(insim::Packet packet, Clock::time_point arrived);
  void flush();
  void endSession();
  void sendKeepAlive();

  EventLoop& loop_;
  const Options options_;
  std::uint16_t port_ = 0;

  UniqueFd listener_;
  EventLoop::Id listenerWatch_ = 0;

  std::unique_ptr<Session> session_;
  EventLoop::Id sessionWatch_ = 0;
  EventLoop::Id keepAliveTimer_ = 0;
  bool receiving_ = false;
  bool endRequested_ = false;

  int accepted_ = 0;
  bool handshakeDone_ = false;
  bool everInSession_ = false;
  std::optional<Clock::time_point> sessionStarted_;
  PacketObserver observer_;
};
