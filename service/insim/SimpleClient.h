#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <asio/steady_timer.hpp>

#include "InSimListener.h"
#include "Requests.h"
#include "TCPChannel.h"

// One InSim session over an open TCPChannel. connect() sends IS_ISI and waits, with a
// time-out, for the host's IS_VER; from then on every packet that arrives is decoded and
// handed to its listener in arrival order, and the host's keep-alives are answered by the
// client itself. The session is dead once the host closes it, the stream breaks, the host
// stops reading, sends nothing for the silence time-out (an LFS host sends a keep-alive every
// 30 s), or close() is called; send() fails from then on. A session that ends with
// requests not yet written to the host is logged as an error that counts them.
//
// Every member function, and every call of the listener, runs on the channel's executor (the
// strand of the host the session serves). Whoever holds the client holds the session: a
// client let go of ends it.
class SimpleClient : public std::enable_shared_from_this<SimpleClient> {
 public:
  static constexpr std::uint8_t REQUESTED_INSIM_VERSION = 10;
  static constexpr std::uint8_t OLDEST_INSIM_VERSION = 9;
  static constexpr std::chrono::milliseconds DEFAULT_HANDSHAKE_TIMEOUT{10000};

  // Called once: an empty failure when the host has answered with a usable IS_VER.
  using ConnectHandler = std::function<void(const std::string& failure)>;

  SimpleClient() = default;
  ~SimpleClient();

  SimpleClient(const SimpleClient&) = delete;
  SimpleClient& operator=(const SimpleClient&) = delete;

  // The session's one listener, registered before connect().
  void addListener(std::shared_ptr<InSimListener> listener);

  // Sends IS_ISI over `channel` (open) and calls `done` once the host has answered with
  // IS_VER, or with the reason when the host closes the connection (a wrong admin password),
  // answers with an InSim version older than 9 or stays silent past the handshake time-out.
  void connect(std::shared_ptr<TCPChannel> channel, const std::string& adminPassword,
               const std::string& programName, std::uint16_t flags, std::int32_t interval,
               std::int32_t udpPort, char prefix, ConnectHandler done);

  // Queues one whole packet. Throws InSimError when the session is dead or was never opened,
  // std::invalid_argument when the request cannot be encoded.
  void send(const InSimRequest& request);

  bool isConnected() const { return channel_ && channel_->isOpen(); }
  std::optional<std::uint8_t> getInSimVersion() const { return inSimVersion_; }

  // Called once, when the session that connect() opened ends without close() having been asked
  // for (the host closed it, the stream broke, the host stopped reading), with the reason.
  void onEnded(std::function<void(const std::string& reason)> ended) {
    endHandler_ = std::move(ended);
  }

  // Ends the session at once. Idempotent.
  void close();
  // Tells the host the session ends (TINY_CLOSE), so that it frees its InSim slot at once,
  // and ends it when that has been written or after `timeout`; then calls `done`.
  void closeGracefully(std::chrono::milliseconds timeout, std::function<void()> done);

  void setHandshakeTimeout(std::chrono::milliseconds timeout) { handshakeTimeout_ = timeout; }
  // How long an open session may go without a byte from the host before it ends; 0: for ever.
  // Set before connect().
  void setSilenceTimeout(std::chrono::milliseconds timeout) { silenceTimeout_ = timeout; }

 private:
  std::size_t received(std::span<const std::uint8_t> bytes);
  void handle(std::span<const std::uint8_t> packet);
  void ended(const std::string& reason);
  void finishHandshake(const std::string& failure);
  std::string versionFailure(int version) const;
  // Ends the session once the host has sent nothing for the silence time-out.
  void watchSilence();

  std::shared_ptr<InSimListener> listener_;
  std::shared_ptr<TCPChannel> channel_;
  std::unique_ptr<asio::steady_timer> handshakeTimer_;
  ConnectHandler connected_;
  std::function<void(const std::string&)> endHandler_;
  std::optional<std::uint8_t> inSimVersion_;
  bool closing_ = false;
  std::chrono::milliseconds handshakeTimeout_{DEFAULT_HANDSHAKE_TIMEOUT};
  std::chrono::milliseconds silenceTimeout_{0};
  std::unique_ptr<asio::steady_timer> silenceTimer_;
  std::chrono::steady_clock::time_point lastReceived_;
  // The packet being sent: one buffer for all, as the channel copies what it is given.
  std::vector<std::uint8_t> packet_;
};
