#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

// A TCP connection to an LFS host's InSim port. One thread may read while others
// write (writers serialise among themselves); shutdown() may come from any thread and
// wakes a blocked reader.
class TCPChannel {
 public:
  static constexpr std::chrono::milliseconds DEFAULT_CONNECT_TIMEOUT{10000};

  // Opens the connection; throws IOError when the host cannot be reached in time, or
  // when the port is not a TCP port (1 to 65535).
  TCPChannel(const std::string& hostname, int port,
             std::chrono::milliseconds timeout = DEFAULT_CONNECT_TIMEOUT);
  ~TCPChannel();

  TCPChannel(const TCPChannel&) = delete;
  TCPChannel& operator=(const TCPChannel&) = delete;

  // Both throw IOError; a read at the end of the stream is an error too.
  void write(std::span<const std::uint8_t> bytes);
  void readExactly(std::span<std::uint8_t> bytes);

  void shutdown();

  // "hostname:port", for messages.
  const std::string& describe() const { return description_; }

 private:
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  std::string description_;
};
