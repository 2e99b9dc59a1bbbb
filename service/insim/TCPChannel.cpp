#include "insim/TCPChannel.h"

#include <optional>

#include <asio/connect.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "IOError.h"

TCPChannel::TCPChannel(const std::string& hostname, int port, std::chrono::milliseconds timeout)
    : socket_(io_), description_(hostname + ":" + std::to_string(port)) {
  if (port < 1 || port > 65535) {
    throw IOError("Cannot connect to " + description_ + ": " + std::to_string(port) +
                  " is not a TCP port (1 to 65535)");
  }
  asio::error_code error;
  asio::ip::tcp::resolver resolver(io_);
  const auto endpoints = resolver.resolve(hostname, std::to_string(port), error);
  if (error) {
    throw IOError("Cannot resolve " + hostname + ": " + error.message());
  }

  std::optional<asio::error_code> result;
  asio::async_connect(
      socket_, endpoints,
      [&result](const asio::error_code& e, const asio::ip::tcp::endpoint&) { result = e; });
  io_.run_for(timeout);
  if (!result) {
    socket_.close(error);
    io_.restart();
    io_.run();  // lets the cancelled connect finish before we leave
    throw IOError("Cannot connect to " + description_ + ": timed out after " +
                  std::to_string(timeout.count()) + " ms");
  }
  if (*result) {
    throw IOError("Cannot connect to " + description_ + ": " + result->message());
  }
  socket_.set_option(asio::ip::tcp::no_delay(true), error);
}

TCPChannel::~TCPChannel() {
  asio::error_code ignored;
  socket_.close(ignored);
}

void TCPChannel::write(std::span<const std::uint8_t> bytes) {
  asio::error_code error;
  asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), error);
  if (error) {
    throw IOError("Cannot send to " + description_ + ": " + error.message());
  }
}

void TCPChannel::readExactly(std::span<std::uint8_t> bytes) {
  asio::error_code error;
  asio::read(socket_, asio::buffer(bytes.data(), bytes.size()), error);
  if (error == asio::error::eof) {
    throw IOError("Connection closed by " + description_);
  }
  if (error) {
    throw IOError("Cannot read from " + description_ + ": " + error.message());
  }
}

void TCPChannel::shutdown() {
  asio::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
}
