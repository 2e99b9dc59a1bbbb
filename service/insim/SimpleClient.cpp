#include "SimpleClient.h"

#include <cassert>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include "ExecutorCheck.h"
#include "InSimError.h"
#include "PacketCodec.h"

namespace {

log4cplus::Logger& logger() {
  static log4cplus::Logger instance =
      log4cplus::Logger::getInstance("it.corvane.LFS.Pitwarden.InSim.SimpleClient");
  return instance;
}

// Before version 9 the Size byte counted bytes, not words; such a host's IS_VER says 20.
constexpr std::uint8_t OLD_FRAMING_VERSION_SIZE = 20;
constexpr std::size_t VERSION_PACKET_LENGTH = 20;
constexpr std::size_t VERSION_INSIM_OFFSET = 18;

}  // namespace

SimpleClient::~SimpleClient() {
  if (channel_) {
    closing_ = true;
    channel_->end("The InSim session was closed");
  }
}

void SimpleClient::addListener(std::shared_ptr<InSimListener> listener) {
  assert(!listener_ && "a session has one listener");
  listener_ = std::move(listener);
}

void SimpleClient::connect(std::shared_ptr<TCPChannel> channel, const std::string& adminPassword,
                           const std::string& programName, std::uint16_t flags,
                           std::int32_t interval, std::int32_t udpPort, char prefix,
                           ConnectHandler done) {
  assert(runsOn(channel->getExecutor()));
  if (channel_) {
    throw InSimError("This InSim client has already been connected");
  }
  InitRequest init;
  init.requestInfo = 1;
  init.udpPort = static_cast<std::uint16_t>(udpPort);
  init.flags = flags;
  init.inSimVersion = REQUESTED_INSIM_VERSION;
  init.prefix = prefix;
  init.interval = static_cast<std::uint16_t>(interval);
  init.adminPassword = adminPassword;
  init.programName = programName;
  std::vector<std::uint8_t> packet;
  try {
    packet = PacketCodec::encode(init);
  } catch (const std::invalid_argument& e) {
    throw InSimError(std::string("Cannot open the InSim session: ") + e.what());
  }

  channel_ = std::move(channel);
  connected_ = std::move(done);
  // The channel only refers to the client: whoever holds the client (its host) keeps the
  // session, and a client let go of ends it.
  const std::weak_ptr<SimpleClient> client = weak_from_this();
  channel_->startReading(
      [client](std::span<const std::uint8_t> bytes) {
        const auto self = client.lock();
        return self ? self->received(bytes) : bytes.size();
      },
      [client](const std::string& reason) {
        if (const auto self = client.lock()) {
          self->ended(reason);
        }
      });
  if (!channel_->write(packet)) {
    return;  // the channel has ended; ended() has reported it
  }
  handshakeTimer_ =
      std::make_unique<asio::steady_timer>(channel_->getExecutor(), handshakeTimeout_);
  handshakeTimer_->async_wait([self = shared_from_this()](const std::error_code& error) {
    if (!error && self->connected_) {
      self->finishHandshake(self->channel_->describe() + " did not answer the InSim init within " +
                            std::to_string(self->handshakeTimeout_.count()) + " ms");
    }
  });
}

void SimpleClient::send(const InSimRequest& request) {
  assert(!channel_ || runsOn(channel_->getExecutor()));
  PacketCodec::encode(request, packet_);
  if (!channel_ || !channel_->write(packet_)) {
    throw InSimError("The InSim session is not open");
  }
}

void SimpleClient::close() {
  // Also called by an owner once the loop has stopped, so not asserted on the executor.
  closing_ = true;
  if (channel_) {
    channel_->end("The InSim session was closed");
  }
}

void SimpleClient::closeGracefully(std::chrono::milliseconds timeout, std::function<void()> done) {
  assert(!channel_ || runsOn(channel_->getExecutor()));
  if (!isConnected()) {
    close();
    done();
    return;
  }
  closing_ = true;
  send(TinyRequest{Tiny::CLOSE, 0});
  channel_->whenWritten(timeout, [self = shared_from_this(), done = std::move(done)] {
    self->close();
    done();
  });
}

std::size_t SimpleClient::received(std::span<const std::uint8_t> bytes) {
  lastReceived_ = std::chrono::steady_clock::now();
  std::size_t consumed = 0;
  while (bytes.size() - consumed >= PacketCodec::HEADER_SIZE && isConnected()) {
    const auto rest = bytes.subspan(consumed);
    if (rest[0] == 0) {
      channel_->end("Broken InSim stream from " + channel_->describe() + ": packet of Size 0");
      break;
    }
    std::size_t length = std::size_t{rest[0]} * 4;
    const bool oldFraming = !inSimVersion_ &&
                            rest[1] == static_cast<std::uint8_t>(PacketType::VERSION) &&
                            rest[0] == OLD_FRAMING_VERSION_SIZE;
    if (oldFraming) {
      length = VERSION_PACKET_LENGTH;
    }
    if (rest.size() < length) {
      break;  // the rest of this packet comes with a later read
    }
    consumed += length;
    if (oldFraming) {
      finishHandshake(versionFailure(rest[VERSION_INSIM_OFFSET]));
      break;
    }
    handle(rest.first(length));
  }
  return consumed;
}

void SimpleClient::handle(std::span<const std::uint8_t> packet) {
  std::optional<InSimResponse> decoded;
  try {
    decoded = PacketCodec::decode(packet);
  } catch (const InSimError& e) {
    channel_->end(e.what());
    return;
  }
  const InSimResponse& response = *decoded;
  // The version is agreed on once, in the handshake: a later IS_VER (the answer to a TINY_VER)
  // changes nothing, and is only delivered.
  if (const auto* version = std::get_if<VersionResponse>(&response); version && connected_) {
    if (version->getInSimVersion() < OLDEST_INSIM_VERSION) {
      finishHandshake(versionFailure(version->getInSimVersion()));
      return;
    }
    inSimVersion_ = version->getInSimVersion();
    finishHandshake({});
  } else if (const auto* tiny = std::get_if<TinyResponse>(&response);
             tiny != nullptr && tiny->getSubtype() == Tiny::NONE) {
    try {
      send(TinyRequest{Tiny::NONE, 0});
    } catch (const InSimError&) {
      // The channel has ended and says why.
    }
  }
  if (!listener_ || !isConnected()) {
    return;
  }
  try {
    listener_->packetReceived(response);
  } catch (const std::exception& e) {
    LOG4CPLUS_ERROR(logger(), "[" << channel_->describe() << "] A listener failed on a "
                                  << toString(getPacketType(response)) << " packet\n"
                                  << e.what());
  }
}

std::string SimpleClient::versionFailure(int version) const {
  return channel_->describe() + " speaks InSim version " + std::to_string(version) + "; version " +
         std::to_string(OLDEST_INSIM_VERSION) + " or newer is required";
}

void SimpleClient::finishHandshake(const std::string& failure) {
  // The timer is not needed again (its handler, if still due, holds the client, not it).
  handshakeTimer_.reset();
  auto done = std::exchange(connected_, nullptr);
  if (!failure.empty()) {
    closing_ = true;
    channel_->end(failure);
  } else if (silenceTimeout_.count() > 0) {
    silenceTimer_ = std::make_unique<asio::steady_timer>(channel_->getExecutor());
    watchSilence();
  }
  if (done) {
    done(failure);
  }
}

void SimpleClient::watchSilence() {
  // One wake-up per time-out at most, however much arrives: each looks at the last arrival.
  silenceTimer_->expires_at(lastReceived_ + silenceTimeout_);
  silenceTimer_->async_wait([client = weak_from_this()](const std::error_code& error) {
    const auto self = client.lock();
    if (error || !self || !self->isConnected()) {
      return;
    }
    if (std::chrono::steady_clock::now() - self->lastReceived_ < self->silenceTimeout_) {
      self->watchSilence();
      return;
    }
    const auto ms = self->silenceTimeout_.count();
    self->channel_->end(
        "Nothing received from " + self->channel_->describe() + " for " +
        (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms") +
        " (an LFS host sends a keep-alive every 30 s)");
  });
}

void SimpleClient::ended(const std::string& reason) {
  if (connected_) {
    // A host that closes the connection right after the InSim init is what LFS does with an
    // admin password that is not its own.
    const char* likely = channel_->closedByPeer() ? " (wrong admin password?)" : "";
    finishHandshake(closing_ ? reason : "InSim handshake failed: " + reason + likely);
    return;
  }
  if (!inSimVersion_) {
    return;
  }
  // Requests the host never got, commands run from its chat among them, are a loss to tell.
  if (const std::size_t dropped = channel_->droppedWrites(); dropped != 0) {
    LOG4CPLUS_ERROR(
        logger(), "[" << channel_->describe() << "] InSim session ended: " << reason << "; "
                      << dropped << (dropped == 1 ? " queued request was" : " queued requests were")
                      << " dropped");
  } else if (!closing_) {
    // A lost session: the host restarted, hangs, or cannot be reached any more.
    LOG4CPLUS_WARN(logger(), "[" << channel_->describe() << "] InSim session ended: " << reason);
  }
  if (!closing_ && endHandler_) {
    endHandler_(reason);
  }
}
