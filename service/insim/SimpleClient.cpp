#include "insim/SimpleClient.h"

#include <array>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include "IOError.h"
#include "insim/PacketCodec.h"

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
  close();
}

void SimpleClient::addListener(std::shared_ptr<InSimListener> listener) {
  listeners_.push_back(std::move(listener));
}

void SimpleClient::connect(std::unique_ptr<TCPChannel> channel, const std::string& adminPassword,
                           const std::string& programName, std::uint16_t flags,
                           std::int32_t interval, std::int32_t udpPort, char prefix) {
  if (channel_) {
    throw IOError("This InSim client has already been connected");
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
    throw IOError(std::string("Cannot open the InSim session: ") + e.what());
  }

  channel_ = std::move(channel);
  alive_ = true;
  receiver_ = std::thread([this] { receive(); });
  try {
    std::lock_guard lock(sendMutex_);
    channel_->write(packet);
  } catch (const IOError&) {
    close();
    throw;
  }

  std::unique_lock lock(handshakeMutex_);
  if (!handshakeChanged_.wait_for(lock, handshakeTimeout_, [this] { return handshakeOver_; })) {
    lock.unlock();
    close();
    throw IOError(channel_->describe() + " did not answer the InSim init within " +
                  std::to_string(handshakeTimeout_.count()) + " ms");
  }
  if (!inSimVersion_) {
    const std::string failure = handshakeFailure_;
    lock.unlock();
    close();
    throw IOError(failure);
  }
}

void SimpleClient::send(const InSimRequest& request) {
  const auto packet = PacketCodec::encode(request);
  std::lock_guard lock(sendMutex_);
  if (!alive_ || !channel_) {
    throw IOError("The InSim session is not open");
  }
  try {
    channel_->write(packet);
  } catch (const IOError&) {
    alive_ = false;
    throw;
  }
}

std::optional<std::uint8_t> SimpleClient::getInSimVersion() const {
  std::lock_guard lock(handshakeMutex_);
  return inSimVersion_;
}

void SimpleClient::close() {
  closing_ = true;
  alive_ = false;
  if (channel_) {
    channel_->shutdown();
  }
  if (receiver_.joinable()) {
    if (receiver_.get_id() == std::this_thread::get_id()) {
      receiver_.detach();  // released from its own listener: the thread ends on its own
    } else {
      receiver_.join();
    }
  }
}

void SimpleClient::receive() {
  bool versionKnown = false;
  std::string reason;
  try {
    while (alive_) {
      receiveOnePacket(versionKnown);
    }
  } catch (const std::exception& e) {
    reason = e.what();
  }
  alive_ = false;
  channel_->shutdown();  // a broken session is over for the host too
  handshakeDone(std::nullopt, reason.empty() ? "The InSim session was closed"
                                             : "InSim handshake failed: " + reason);
  if (versionKnown && !closing_) {
    LOG4CPLUS_INFO(logger(), "[" << channel_->describe() << "] InSim session ended: " << reason);
  }
}

void SimpleClient::receiveOnePacket(bool& versionKnown) {
  std::array<std::uint8_t, PacketCodec::MAX_PACKET_SIZE> buffer{};
  const std::span<std::uint8_t> header(buffer.data(), PacketCodec::HEADER_SIZE);
  channel_->readExactly(header);
  if (header[0] == 0) {
    throw IOError("Broken InSim stream from " + channel_->describe() + ": packet of Size 0");
  }
  if (!versionKnown && header[1] == static_cast<std::uint8_t>(PacketType::VERSION) &&
      header[0] == OLD_FRAMING_VERSION_SIZE) {
    channel_->readExactly(std::span(buffer).subspan(4, VERSION_PACKET_LENGTH - 4));
    throw IOError(channel_->describe() + " speaks InSim version " +
                  std::to_string(buffer[VERSION_INSIM_OFFSET]) + "; version " +
                  std::to_string(OLDEST_INSIM_VERSION) + " or newer is required");
  }
  const std::size_t length = std::size_t{header[0]} * 4;
  channel_->readExactly(std::span(buffer).subspan(4, length - 4));
  const auto response = PacketCodec::decode(std::span(buffer.data(), length));

  if (const auto* version = dynamic_cast<const VersionResponse*>(response.get())) {
    if (version->getInSimVersion() < OLDEST_INSIM_VERSION) {
      throw IOError(channel_->describe() + " speaks InSim version " +
                    std::to_string(version->getInSimVersion()) + "; version " +
                    std::to_string(OLDEST_INSIM_VERSION) + " or newer is required");
    }
    versionKnown = true;
    handshakeDone(version->getInSimVersion(), {});
  } else if (const auto* tiny = dynamic_cast<const TinyResponse*>(response.get());
             tiny != nullptr && tiny->getSubtype() == Tiny::NONE) {
    try {
      send(TinyRequest{Tiny::NONE, 0});
    } catch (const IOError&) {
      // The read that follows reports the broken session.
    }
  }
  deliver(*response);
}

void SimpleClient::deliver(const InSimResponse& response) {
  for (const auto& listener : listeners_) {
    try {
      listener->packetReceived(response);
    } catch (const std::exception& e) {
      LOG4CPLUS_ERROR(logger(), "[" << channel_->describe() << "] A listener failed on a "
                                    << toString(response.getPacketType()) << " packet\n"
                                    << e.what());
    }
  }
}

void SimpleClient::handshakeDone(std::optional<std::uint8_t> version, std::string failure) {
  {
    std::lock_guard lock(handshakeMutex_);
    if (handshakeOver_) {
      return;
    }
    handshakeOver_ = true;
    inSimVersion_ = version;
    handshakeFailure_ = std::move(failure);
  }
  handshakeChanged_.notify_all();
}
