#include "TCPChannel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Eventually.h"
#include "LoopThread.h"

using namespace std::chrono_literals;

namespace {

// A peer on the loopback interface that sends what it is given once connected and reads
// everything that comes back, counting it.
class ReadingPeer {
 public:
  explicit ReadingPeer(std::vector<std::uint8_t> greeting) : greeting_(std::move(greeting)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 1) != 0) {
      throw std::runtime_error("cannot listen");
    }
    socklen_t length = sizeof address;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ReadingPeer() {
    ::shutdown(listenFd_, SHUT_RDWR);
    thread_.join();
    ::close(listenFd_);
  }

  int port() const { return port_; }
  std::size_t received() const { return received_; }

 private:
  void serve() {
    const int fd = ::accept(listenFd_, nullptr, nullptr);
    if (fd < 0) {
      return;
    }
    ::send(fd, greeting_.data(), greeting_.size(), 0);
    char buffer[65536];
    ssize_t length;
    while ((length = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
      received_ += static_cast<std::size_t>(length);
    }
    ::close(fd);
  }

  std::vector<std::uint8_t> greeting_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<std::size_t> received_{0};
  std::thread thread_;
};

// Packets whose answers together pass the bound on what may wait to be sent, all in one
// read, to a peer that reads everything: the answers leave as they are made, and the
// session stays.
TEST(TCPChannelTest, AnswersToManyPacketsAtOnceDoNotCountAsAHostThatDoesNotRead) {
  constexpr std::size_t PACKETS = 600;
  constexpr std::size_t ANSWER = 2048;  // 600 x 2 KB: more than MAX_PENDING_BYTES
  static_assert(PACKETS * ANSWER > TCPChannel::MAX_PENDING_BYTES);
  ReadingPeer peer(std::vector<std::uint8_t>(PACKETS, 1));
  LoopThread loop;
  const auto executor = loop.strand();
  auto channel = std::make_shared<TCPChannel>(executor, "127.0.0.1", peer.port());
  std::promise<std::string> ended;
  std::atomic<std::size_t> answered{0};

  std::promise<std::string> opened;
  loop.call(executor, [&] {
    channel->open(2s, [&](const std::string& failure) { opened.set_value(failure); });
  });
  ASSERT_EQ(opened.get_future().get(), "");
  loop.call(executor, [&] {
    channel->startReading(
        [&](std::span<const std::uint8_t> bytes) {
          const std::vector<std::uint8_t> answer(ANSWER, 2);
          for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (channel->write(answer)) {
              ++answered;
            }
          }
          return bytes.size();
        },
        [&](const std::string& reason) { ended.set_value(reason); });
  });

  auto end = ended.get_future();
  eventually([&] { return peer.received() >= PACKETS * ANSWER; });
  EXPECT_EQ(peer.received(), PACKETS * ANSWER);
  EXPECT_EQ(answered, PACKETS);
  if (end.wait_for(0s) == std::future_status::ready) {
    ADD_FAILURE() << "the session ended: " << end.get();
  }
  loop.call(executor, [&] { channel->end("test over"); });
}

// Each write is one request: those the channel still holds when it ends are counted, whatever
// their sizes; what was written is not.
TEST(TCPChannelTest, CountsTheWritesItDropsWhenItEnds) {
  ReadingPeer first({});
  ReadingPeer second({});
  LoopThread loop;
  const auto executor = loop.strand();
  const auto openChannel = [&](const ReadingPeer& peer) {
    auto channel = std::make_shared<TCPChannel>(executor, "127.0.0.1", peer.port());
    std::promise<std::string> opened;
    loop.call(executor, [&] {
      channel->open(2s, [&](const std::string& failure) { opened.set_value(failure); });
    });
    EXPECT_EQ(opened.get_future().get(), "");
    loop.call(executor, [&] {
      channel->startReading([](std::span<const std::uint8_t> bytes) { return bytes.size(); },
                            [](const std::string&) {});
    });
    return channel;
  };

  auto writtenFirst = openChannel(first);
  std::promise<void> written;
  loop.call(executor, [&] {
    writtenFirst->write(std::vector<std::uint8_t>(100, 1));
    writtenFirst->whenWritten(2s, [&] { written.set_value(); });
  });
  written.get_future().wait();
  EXPECT_EQ(loop.call(executor,
                      [&] {
                        writtenFirst->end("test over");
                        return writtenFirst->droppedWrites();
                      }),
            0u);

  // Queued in the same piece of work that ends the channel: none has left.
  auto endedFirst = openChannel(second);
  EXPECT_EQ(loop.call(executor,
                      [&] {
                        for (std::size_t size : {4, 100, 3000}) {
                          endedFirst->write(std::vector<std::uint8_t>(size, 2));
                        }
                        endedFirst->end("test over");
                        return endedFirst->droppedWrites();
                      }),
            3u);
}

}  // namespace
