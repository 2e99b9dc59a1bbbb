#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

// A TCP connection to an LFS host's InSim port, on the executor of the host it serves.
// Everything runs there: opening, reading and writing never block and every wait has a
// time-out. Bytes are read in bulk, as many as have arrived; bytes written while one piece
// of work runs leave together in one write after it (every 64 KB while many received packets
// are answered), whole and in order. A peer that stops reading costs only this channel: once
// more than MAX_PENDING_BYTES wait to be sent, or a write has made no progress for the stall
// time-out, the channel ends like a broken stream.
//
// A peer that sends faster than it reads what it asked for is not read from while more than
// HIGH_WATER_BYTES wait to be sent to it, until they are down to LOW_WATER_BYTES.
//
// Every member function is called on the channel's executor. The channel keeps itself alive
// while an operation of its is pending.
class TCPChannel : public std::enable_shared_from_this<TCPChannel> {
 public:
  static constexpr std::chrono::milliseconds DEFAULT_CONNECT_TIMEOUT{10000};
  static constexpr std::chrono::milliseconds DEFAULT_STALL_TIMEOUT{10000};
  static constexpr std::size_t MAX_PENDING_BYTES = 1 << 20;
  static constexpr std::size_t HIGH_WATER_BYTES = 256 * 1024;
  static constexpr std::size_t LOW_WATER_BYTES = 64 * 1024;

  // Handed the bytes received and not yet consumed; returns how many it consumed. The rest
  // is handed again, with what follows, after the next read.
  using DataHandler = std::function<std::size_t(std::span<const std::uint8_t>)>;
  // The stream has ended: the peer closed it, it broke, or it was ended (the reason).
  using EndHandler = std::function<void(const std::string& reason)>;
  // Opening finished: an empty reason on success.
  using OpenHandler = std::function<void(const std::string& failure)>;

  TCPChannel(asio::any_io_executor executor, std::string hostname, int port);
  ~TCPChannel();

  TCPChannel(const TCPChannel&) = delete;
  TCPChannel& operator=(const TCPChannel&) = delete;

  // Resolves the name when it is not an address, then connects within `timeout`. A port
  // that is not a TCP port (1 to 65535), a name that does not resolve and a failure to
  // create the socket (descriptors exhausted, ...) all fail the opening.
  void open(std::chrono::milliseconds timeout, OpenHandler done);

  // Starts delivering what arrives; `ended` is called once, when the stream ends.
  void startReading(DataHandler onData, EndHandler ended);

  // Queues bytes behind everything queued before. False when the channel has ended (nothing
  // is queued then).
  bool write(std::span<const std::uint8_t> bytes);
  // Calls `done` once everything queued so far has been written, or the channel has ended,
  // or `timeout` has passed.
  void whenWritten(std::chrono::milliseconds timeout, std::function<void()> done);

  // Ends the stream at once: queued bytes are dropped, the peer sees the connection close.
  // The end handler is called with `reason`. Idempotent.
  void end(const std::string& reason);
  // Once the channel has ended: how many writes were dropped then, not written whole (each
  // write is one request). 0 before.
  std::size_t droppedWrites() const { return droppedWrites_; }
  // Once the channel has ended: true when the peer closed the stream in order (end of file).
  bool closedByPeer() const { return closedByPeer_; }

  bool isOpen() const { return state_ == State::OPEN; }
  const asio::any_io_executor& getExecutor() const { return executor_; }
  void setStallTimeout(std::chrono::milliseconds timeout) { stallTimeout_ = timeout; }

  // "hostname:port", for messages.
  const std::string& describe() const { return description_; }

 private:
  enum class State { NEW, OPENING, OPEN, ENDED };

  void connect(std::vector<asio::ip::tcp::endpoint> endpoints, std::size_t next);
  void finishOpening(const std::string& failure);
  void readMore();
  // A read has finished: hands what has arrived to the reader. False once the stream has
  // ended (no further read is started then).
  bool received(const std::error_code& error, std::size_t length);
  // After a read: `filled` when it filled the buffer.
  void sizeReadBuffer(bool filled);
  void scheduleFlush();
  std::size_t pending() const;
  void flush();
  void writeSome();
  void sendFailed(const std::error_code& error);
  // The write in progress has been written whole.
  void writeDone();
  void watchStall();
  void stopWatchingStall();
  void notifyWritten();

  asio::any_io_executor executor_;
  const std::string hostname_;
  const int port_;
  const std::string description_;
  asio::ip::tcp::socket socket_;
  asio::steady_timer timer_;  // the connect time-out, then the stall watch
  std::unique_ptr<asio::ip::tcp::resolver> resolver_;
  State state_ = State::NEW;
  OpenHandler opened_;

  DataHandler onData_;
  EndHandler ended_;
  std::vector<std::uint8_t> inbox_;
  std::size_t inboxUsed_ = 0;

  std::vector<std::uint8_t> queued_;   // waits for the next write
  std::vector<std::uint8_t> writing_;  // being written now
  std::size_t written_ = 0;            // of writing_
  // Where each write() in queued_ and in writing_ ends, to tell requests from bytes.
  std::vector<std::size_t> queuedEnds_;
  std::vector<std::size_t> writingEnds_;
  std::size_t droppedWrites_ = 0;
  bool closedByPeer_ = false;
  bool flushScheduled_ = false;
  bool delivering_ = false;  // onData_ runs
  bool readingPaused_ = false;
  bool stallWatched_ = false;
  std::chrono::steady_clock::time_point lastProgress_;
  std::chrono::milliseconds stallTimeout_{DEFAULT_STALL_TIMEOUT};
  std::vector<std::function<void()>> writtenWaiters_;
};
