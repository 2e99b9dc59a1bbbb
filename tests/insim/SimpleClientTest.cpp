/*
 * Exercises the InSim client end to end against a simulated host over loopback TCP. The test
 * thread hands work to the client's strand and waits for its result, while incoming packets go to
 * a recording listener whose mutex guards its lists. A session first opens a channel and then
 * connects the client over it; both steps turn a callback into a text that is empty on success and
 * otherwise tells the failure. The tests then act through the host and compare what it received
 * with what the listener recorded.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <future>

#include <asio/post.hpp>

#include "Eventually.h"
#include "InSimError.h"
#include "LoopThread.h"
#include "SimpleClient.h"
#include "SimulatedHost.h"

namespace {

using namespace std::chrono_literals;
using lfssim::SimulatedHost;

// Keeps what the client delivered: the kind of each packet, and the user names of
// new connections.
class RecordingListener : public InSimListener {
 public:
  void packetReceived(const InSimResponse& response) override {
    {
      // The inner block releases the mutex before the notification, so a woken waiter does not
      // block on it at once.
      std::lock_guard lock(mutex_);
      kinds_.push_back(toString(getPacketType(response)));
      if (const auto* c = std::get_if<NewConnectionResponse>(&response)) {
        usernames_.push_back(c->getUsername());
      }
    }
    changed_.notify_all();
  }

  // Counts over everything recorded since the listener was made, so a packet that came before the
  // call counts too. To wait for a second packet of a kind, pass count 2. False means the time ran
  // out.
  bool waitForKind(const std::string& kind, std::chrono::milliseconds timeout = 5s,
                   std::ptrdiff_t count = 1) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(
        lock, timeout, [&] { return std::count(kinds_.begin(), kinds_.end(), kind) >= count; });
  }

  // Returns a copy made under the lock, so the caller can compare it while packets still arrive.
  std::vector<std::string> kinds() {
    std::lock_guard lock(mutex_);
    return kinds_;
  }

  std::vector<std::string> usernames() {
    std::lock_guard lock(mutex_);
    return usernames_;
  }

 private:
  // Guards both lists below.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> kinds_;
  std::vector<std::string> usernames_;
};

SimulatedHost::Options hostWithPassword(const std::string& password) {
  SimulatedHost::Options options;
  options.password = password;
  return options;
}

// One client on a strand of the test's loop; the test thread reaches it through on().
struct Session {
  // Declared first because the strand is made from it; members are destroyed in reverse order, so
  // the loop goes last.
  LoopThread loop;
  asio::any_io_executor strand = loop.strand();
  std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
  std::shared_ptr<SimpleClient> client = std::make_shared<SimpleClient>();

  // The destructor body runs before any member is destroyed, so the loop is told to stop while
  // client and listener still exist.
  ~Session() { loop.stop(); }

  // Runs the work on the strand and hands back its result. Callers capture their locals by
  // reference, which relies on the work being over when this returns.
  template <class Work>
  auto on(Work work) -> decltype(work()) {
    return loop.call(strand, std::move(work));
  }

  // Opens a channel to the port; the failure, or an empty text once it is open.
  std::string open(int port, std::shared_ptr<TCPChannel>* opened = nullptr) {
    // Shared with the callback, so an answer that comes after the wait below has given up still
    // finds a live promise.
    auto result = std::make_shared<std::promise<std::string>>();
    auto done = result->get_future();
    on([&] {
      auto channel = std::make_shared<TCPChannel>(strand, "127.0.0.1", port);
      // The caller gets the channel before the outcome is known, so it is set even if opening
      // fails.
      if (opened != nullptr) {
        *opened = channel;
      }
      channel->open(2s, [result](const std::string& failure) { result->set_value(failure); });
    });
    // The wait is ten times the 2 s given to the channel, so "no answer" means that the callback
    // did not come at all.
    return done.wait_for(20s) == std::future_status::ready ? done.get() : "no answer";
  }

  // Connects the client; the failure, or an empty text once the host has answered.
  std::string connect(const SimulatedHost& host, const std::string& password = "pw",
                      char prefix = '$') {
    std::shared_ptr<TCPChannel> channel;
    // A failed open returns here, before the client is touched.
    if (auto failure = open(host.port(), &channel); !failure.empty()) {
      return failure;
    }
    auto result = std::make_shared<std::promise<std::string>>();
    auto done = result->get_future();
    on([&] {
      // Added before connecting, so that the version packet of the handshake is recorded as well.
      client->addListener(listener);
      client->connect(channel, password, "PitWdn", 0, 0, 0, prefix,
                      [result](const std::string& failure) { result->set_value(failure); });
    });
    return done.wait_for(20s) == std::future_status::ready ? done.get() : "no answer";
  }

  bool connected() {
    return on([&] { return client->isConnected(); });
  }

  // The send's failure, or an empty text.
  std::string send(const InSimRequest& request) {
    // The exception is turned into text inside the work, on the strand. Other exception types are
    // not caught here.
    return on([&]() -> std::string {
      try {
        client->send(request);
        return {};
      } catch (const InSimError& e) {
        return e.what();
      }
    });
  }

  // Each try asks on the strand, since the client's state belongs there.
  bool waitUntilClosed() {
    return eventually([&] { return !connected(); });
  }
};

TEST(SimpleClientTest, OpensTheSessionWithTheInitPacketAndWaitsForTheVersion) {
  SimulatedHost host(hostWithPassword("pw"));
  Session session;
  ASSERT_EQ(session.connect(host, "pw", '!'), "");

  EXPECT_EQ(session.on([&] { return session.client->getInSimVersion(); }), 10);
  // The version that completes the handshake is also delivered to the listener.
  EXPECT_TRUE(session.listener->waitForKind("VERSION"));
  const auto init = host.received(lfssim::ISP_ISI);
  ASSERT_EQ(init.size(), 1u);
  const auto& isi = init.front();
  // The two 16-byte texts checked below end the packet: 12 + 16 = 28 starts the second, and 28 +
  // 16 = 44 is the size.
  EXPECT_EQ(isi.bytes.size(), 44u);
  EXPECT_NE(isi.at(2), 0) << "ReqI must ask for IS_VER";
  EXPECT_EQ(isi.at(8), 10) << "InSim version";
  EXPECT_EQ(isi.at(9), '!') << "prefix";
  EXPECT_EQ(isi.text(12, 16), "pw");
  EXPECT_EQ(isi.text(28, 16), "PitWdn");
  // UDP port, flags and interval take two bytes each, at 4, 6 and 10; the session passes zeros to
  // connect().
  for (std::size_t offset : {4u, 5u, 6u, 7u, 10u, 11u}) {
    EXPECT_EQ(isi.at(offset), 0) << "offset " << offset;
  }
}

TEST(SimpleClientTest, FailsToConnectWhenTheHostRefusesClosesOrStaysSilent) {
  {
    // LFS closes the connection on a wrong admin password: the failure names the likely cause.
    SimulatedHost host(hostWithPassword("right"));
    Session session;
    EXPECT_EQ(session.connect(host, "wrong"),
              "InSim handshake failed: Connection closed by "
              "127.0.0.1:" +
                  std::to_string(host.port()) + " (wrong admin password?)");
    EXPECT_FALSE(session.connected());
    EXPECT_NE(session.send(TinyRequest{}), "");
  }
  {
    SimulatedHost host(hostWithPassword("pw"));
    host.setSilent(true);
    Session session;
    // Set before connecting. The short limit keeps the test quick and shows up in the expected
    // message.
    session.on([&] { session.client->setHandshakeTimeout(300ms); });
    EXPECT_EQ(session.connect(host), "127.0.0.1:" + std::to_string(host.port()) +
                                         " did not answer the InSim init within 300 ms")
        << "silent host";
  }
  Session session;
  {
    std::uint16_t port = 0;
    {
      // The inner scope destroys this host before its port is tried, leaving a port where nothing
      // listens.
      SimulatedHost gone(hostWithPassword("pw"));
      port = gone.port();
    }
    EXPECT_NE(session.open(port), "") << "nothing listening";
  }
  // The values lie just outside the range 1 to 65535. The port travels as an int, so -1 and 65536
  // are not wrapped into valid ones.
  for (int port : {0, -1, 65536}) {
    EXPECT_NE(session.open(port).find("is not a TCP port"), std::string::npos) << "port " << port;
  }
}

TEST(SimpleClientTest, AcceptsVersion9AndRefusesOlderHostsWithAClearError) {
  auto options = hostWithPassword("pw");
  options.inSimVersion = 9;
  SimulatedHost version9(options);
  Session accepted;
  ASSERT_EQ(accepted.connect(version9), "");
  EXPECT_EQ(accepted.on([&] { return accepted.client->getInSimVersion(); }), 9);

  // A host before version 9 counts Size in bytes: its IS_VER says 20, not 5.
  SimulatedHost old(hostWithPassword("pw"));
  // Keeps the host from sending its own version, so the hand-made packet below is the answer.
  old.setSilent(true);
  // connect() blocks the test thread until the handshake ends, so the answer has to come from a
  // second thread. A failed ASSERT there only leaves the lambda, and the join still returns.
  std::thread answer([&] {
    ASSERT_TRUE(old.waitForCount(lfssim::ISP_ISI, 1));
    std::vector<std::uint8_t> version(20, 0);
    version[0] = 20;
    version[1] = lfssim::ISP_VER;
    version[2] = 1;
    // The InSim version sits at 18, after 4 header bytes, 8 for the version text and 6 for the
    // product.
    version[18] = 8;
    old.sendRaw(version);
  });
  Session refused;
  const std::string failure = refused.connect(old);
  EXPECT_NE(failure.find("version 8"), std::string::npos) << "an InSim 8 host: " << failure;
  // The thread uses the host by reference and must end before the host is destroyed.
  answer.join();
}

TEST(SimpleClientTest, AVersionAfterTheHandshakeChangesNothingAndIsOnlyDelivered) {
  SimulatedHost host(hostWithPassword("pw"));
  Session session;
  ASSERT_EQ(session.connect(host), "");
  // Version 8 is among them although the handshake refuses it: once connected, the number is no
  // longer judged.
  for (const std::uint8_t inSimVersion : {0, 8, 9}) {
    std::vector<std::uint8_t> version(20, 0);
    version[0] = 5;
    version[1] = lfssim::ISP_VER;
    version[18] = inSimVersion;
    host.sendRaw(version);
  }
  // Serves as an end mark: packets arrive in the order sent, so once it is recorded the three
  // versions before it are too.
  host.sendRaw({2, 99, 0, 0, 0, 0, 0, 0});
  ASSERT_TRUE(session.listener->waitForKind("UNKNOWN_99"));
  // The first VERSION comes from the handshake, the other three from the loop above.
  EXPECT_EQ(session.listener->kinds(),
            (std::vector<std::string>{"VERSION", "VERSION", "VERSION", "VERSION", "UNKNOWN_99"}));
  EXPECT_TRUE(session.connected());
  EXPECT_EQ(session.on([&] { return session.client->getInSimVersion(); }), 10);
}

TEST(SimpleClientTest, AnswersKeepAlivesAndDeliversEveryPacketInOrder) {
  auto options = hostWithPassword("pw");
  options.connections = {{1, "alice", "Alice", true}, {2, "bob", "Bob", false}};
  SimulatedHost host(options);
  Session session;
  ASSERT_EQ(session.connect(host), "");

  // Forgets the handshake, so the next tiny packet is the reply to the keep-alive.
  host.clearReceived();
  host.keepAlive();
  ASSERT_TRUE(host.waitForCount(lfssim::ISP_TINY, 1));
  const auto answer = host.received(lfssim::ISP_TINY).front();
  // Size 1 stands for 4 bytes, type 3 is IS_TINY, and the zeros are the request id and the subtype
  // of a keep-alive.
  EXPECT_EQ(answer.bytes, (std::vector<std::uint8_t>{1, 3, 0, 0}));

  EXPECT_EQ(session.send(TinyRequest{Tiny::ALL_CONNECTIONS, 1}), "");
  // Both replies have come (the simulated host sends them from a thread of its own).
  ASSERT_TRUE(session.listener->waitForKind("NEW_CONNECTION", 5s, 2));
  // Sent only after both connections have been recorded, or the departure could overtake them and
  // change the order checked below.
  host.leave(2);
  ASSERT_TRUE(session.listener->waitForKind("CONNECTION_LEFT"));
  // The TINY is the keep-alive itself: it is answered and still delivered.
  EXPECT_EQ(session.listener->kinds(),
            (std::vector<std::string>{"VERSION", "TINY", "NEW_CONNECTION", "NEW_CONNECTION",
                                      "CONNECTION_LEFT"}));
  EXPECT_EQ(session.listener->usernames(), (std::vector<std::string>{"alice", "bob"}));
}

TEST(SimpleClientTest, DeliversPacketsOfUnknownTypesByNumber) {
  SimulatedHost host(hostWithPassword("pw"));
  Session session;
  ASSERT_EQ(session.connect(host), "");
  host.sendRaw({2, 99, 0, 0, 0, 0, 0, 0});
  EXPECT_TRUE(session.listener->waitForKind("UNKNOWN_99"));
  EXPECT_TRUE(session.connected());
}

TEST(SimpleClientTest, EndsTheSessionOnAMalformedStream) {
  // Size counts units of 4 bytes, so the 2 in the second packet agrees with its 8 bytes; it is the
  // length for that type that is wrong.
  const std::vector<std::vector<std::uint8_t>> malformed = {
      {0, 3, 0, 0},               // Size 0
      {2, 18, 0, 1, 0, 0, 0, 0},  // IS_NCN of 8 bytes instead of 56
  };
  for (const auto& bytes : malformed) {
    SimulatedHost host(hostWithPassword("pw"));
    Session session;
    ASSERT_EQ(session.connect(host), "");
    host.sendRaw(bytes);
    EXPECT_TRUE(session.waitUntilClosed()) << "type " << int(bytes[1]);
    EXPECT_NE(session.send(TinyRequest{}), "");
    // The host must see the end too, not just the client.
    EXPECT_TRUE(host.waitForSession(false));
  }
}

TEST(SimpleClientTest, SendFailsWhenNeverOpenedOrOnceTheHostHasGone) {
  SimpleClient never;
  EXPECT_THROW(never.send(TinyRequest{}), InSimError);

  SimulatedHost host(hostWithPassword("pw"));
  Session session;
  ASSERT_EQ(session.connect(host), "");
  EXPECT_EQ(session.send(TinyRequest{}), "");
  host.dropSession();
  // The client learns of the drop some time later, so the send that must fail has to wait for it.
  EXPECT_TRUE(session.waitUntilClosed());
  EXPECT_NE(session.send(TinyRequest{}), "");
}

TEST(SimpleClientTest, PacketsHandedInFromSeveralThreadsLeaveWholeAndNeverInterleave) {
  SimulatedHost host(hostWithPassword("pw"));
  Session session;
  ASSERT_EQ(session.connect(host), "");
  // Drops the init packet, so the total at the end counts messages alone.
  host.clearReceived();

  // Each thread hands its packets to the client's strand; they leave in bulk writes.
  constexpr int threads = 4;
  constexpr int perThread = 150;
  std::vector<std::thread> senders;
  for (int t = 0; t < threads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < perThread; ++i) {
        // The letters tell the thread and the number tells the packet: thread 2 sends 80 times "c"
        // and then 0 to 149. The longest text has 100 + 3 characters and fits the 128 read back
        // below.
        const std::string text = std::string(40 + t * 20, char('a' + t)) + std::to_string(i);
        // The text and t are copied because the posted work runs after this iteration has moved
        // on.
        asio::post(session.strand, [&session, t, text] {
          session.client->send(MessageToConnectionRequest{t, text, 0});
        });
      }
    });
  }
  for (auto& s : senders) {
    s.join();
  }
  // Joining the threads proves only that the work was posted; this waits until all 600 packets
  // have arrived.
  ASSERT_TRUE(host.waitForCount(lfssim::ISP_MTC, threads * perThread));
  std::set<std::string> seen;
  for (const auto& packet : host.received(lfssim::ISP_MTC)) {
    const std::string text = packet.text(8, 128);
    // The connection id at byte 4 is the sender's t, so a packet mixed from two threads would not
    // match its own letters.
    const int t = packet.at(4);
    ASSERT_EQ(text.substr(0, 40 + t * 20), std::string(40 + t * 20, char('a' + t)));
    seen.insert(text);
  }
  // A set drops duplicates, so 600 distinct texts mean that none was lost or sent twice.
  EXPECT_EQ(seen.size(), std::size_t{threads * perThread});
  EXPECT_EQ(host.received().size(), std::size_t{threads * perThread});
}

}  // namespace
