#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "insim/InSimListener.h"
#include "insim/Requests.h"
#include "insim/TCPChannel.h"

// One InSim session. connect() opens it; a thread of its own then reads every packet
// and hands it to the listeners, answering the host's keep-alives by itself. The
// session is dead once the host closes it, the stream breaks, or close() is called;
// send() fails from then on.
class SimpleClient {
 public:
  static constexpr std::uint8_t REQUESTED_INSIM_VERSION = 10;
  static constexpr std::uint8_t OLDEST_INSIM_VERSION = 9;
  static constexpr std::chrono::milliseconds DEFAULT_HANDSHAKE_TIMEOUT{10000};

  SimpleClient() = default;
  ~SimpleClient();

  SimpleClient(const SimpleClient&) = delete;
  SimpleClient& operator=(const SimpleClient&) = delete;

  // Listeners are registered before connect().
  void addListener(std::shared_ptr<InSimListener> listener);

  // Sends IS_ISI and returns once the host has answered with IS_VER. Throws IOError
  // when the host refuses, closes the connection (a wrong admin password), answers
  // with an InSim version older than 9 or stays silent past the handshake timeout.
  void connect(std::unique_ptr<TCPChannel> channel, const std::string& adminPassword,
               const std::string& programName, std::uint16_t flags, std::int32_t interval,
               std::int32_t udpPort, char prefix);

  // Safe from any thread: a packet is written whole. Throws IOError when the session is
  // dead or was never opened, std::invalid_argument when the request cannot be encoded.
  void send(const InSimRequest& request);

  bool isConnected() const { return alive_; }
  std::optional<std::uint8_t> getInSimVersion() const;

  // Ends the session and waits for the receiving thread. Idempotent.
  void close();

  void setHandshakeTimeout(std::chrono::milliseconds timeout) { handshakeTimeout_ = timeout; }

 private:
  void receive();
  void receiveOnePacket(bool& versionKnown);
  void deliver(const InSimResponse& response);
  void handshakeDone(std::optional<std::uint8_t> version, std::string failure);

  std::vector<std::shared_ptr<InSimListener>> listeners_;
  std::unique_ptr<TCPChannel> channel_;
  std::thread receiver_;
  std::atomic<bool> alive_{false};
  std::atomic<bool> closing_{false};
  std::mutex sendMutex_;
  std::chrono::milliseconds handshakeTimeout_{DEFAULT_HANDSHAKE_TIMEOUT};

  mutable std::mutex handshakeMutex_;
  std::condition_variable handshakeChanged_;
  bool handshakeOver_ = false;
  std::optional<std::uint8_t> inSimVersion_;
  std::string handshakeFailure_;
};
