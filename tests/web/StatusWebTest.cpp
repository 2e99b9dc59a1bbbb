/*
 * Runs the service binary against a simulated host and checks its HTTP side over raw sockets:
 * access control, long polling, limits, metrics and a taken port. The fixture writes the
 * configuration folder first; start() then launches the service and returns once it has announced
 * its page and answered the host. Requests go out as literal text through request() and get(), so
 * that malformed and oversized ones can be sent too. What the API shows may lag behind the InSim
 * session, which is why several checks repeat a request until it matches.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Eventually.h"
#include "ServiceProcess.h"
#include "SimulatedHost.h"
#include "TempDir.h"
#include "TestHosts.h"

namespace {

using namespace std::chrono_literals;
using lfssim::SimulatedHost;

constexpr const char* TOKEN = "test-token-0123456789";
// The UCID under which bob is connected to the simulated host and speaks in it.
constexpr std::uint8_t BOB = 1;

// A port nobody listens on now.
std::uint16_t freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // sin_port stays 0, so bind lets the kernel pick a free port and getsockname reads back which
  // one. The socket is closed again before the number is returned: nothing reserves the port until
  // the service binds it.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

// A connection to 127.0.0.1:port, or -1.
int connectTo(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Everything the peer sends until it closes, or until `timeout` passes without a byte.
std::string readAll(int fd, std::chrono::milliseconds timeout = 10s) {
  std::string text;
  char buffer[4096];
  pollfd wanted{fd, POLLIN, 0};
  // The timeout holds for each wait and starts again after every chunk, so a peer that keeps
  // sending can hold the call for longer than `timeout` in all.
  while (::poll(&wanted, 1, static_cast<int>(timeout.count())) > 0) {
    const auto got = ::read(fd, buffer, sizeof buffer);
    // 0 is the peer's orderly close, a negative value an error; either way the text received so
    // far is returned.
    if (got <= 0) {
      break;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// A status of 0 means that no connection was made or that the answer did not begin as HTTP/1.1.
struct Reply {
  int status = 0;
  std::string head;
  std::string body;
};

// One request, written raw, on a connection of its own that the server is asked to close.
Reply request(std::uint16_t port, const std::string& text) {
  Reply reply;
  const int fd = connectTo(port);
  if (fd < 0) {
    return reply;
  }
  ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  // Ends at the server's close. A connection that the server kept open would cost 10 s of silence
  // before the answer is looked at.
  const std::string answer = readAll(fd);
  ::close(fd);
  const auto end = answer.find("\r\n\r\n");
  // Without a blank line `end` is npos: substr then puts the whole answer into head, and body
  // stays empty.
  reply.head = answer.substr(0, end);
  reply.body = end == std::string::npos ? "" : answer.substr(end + 4);
  if (answer.starts_with("HTTP/1.1 ")) {
    // Skips the 9 characters of "HTTP/1.1 "; atoi stops at the blank after the code, so "HTTP/1.1
    // 404 Not Found" gives 404.
    reply.status = std::atoi(answer.c_str() + 9);
  }
  return reply;
}

Reply get(std::uint16_t port, const std::string& path, const std::string& headers = {},
          const std::string& host = {}) {
  return request(port, "GET " + path + " HTTP/1.1\r\nHost: " +
                           (host.empty() ? "127.0.0.1:" + std::to_string(port) : host) +
                           "\r\nConnection: close\r\n" + headers + "\r\n");
}

std::string bearer(const std::string& token = TOKEN) {
  return "Authorization: Bearer " + token + "\r\n";
}

// The real service with the status page on, against a simulated host.
class StatusWebTest : public testing::Test {
 protected:
  // dir, sim and port are initialised before the body runs, which needs the port that sim really
  // got for hosts.txt and the chosen one for the status page.
  StatusWebTest() : sim(testhosts::options({{BOB, "bob", "Bob", false}})), port(freePort()) {
    dir.write("adminRights.cfg", "prefix=$\nhttp = " + std::to_string(port) + "\n");
    dir.write("hosts.txt", testhosts::line(sim.port()));
    dir.write("commands.txt", "kick;/kick\n");
    // bob may kick and nothing else, which gives the tests one command that runs ($kick) and one
    // that is refused ($ban).
    dir.write("admins.txt", "bob;kick\n");
    dir.write("http.token", std::string(TOKEN) + "\n");
  }

  // The steps are checked with EXPECT, as ASSERT cannot leave a function that returns a value:
  // after a failed start the test still gets the process, and its output is in the failure
  // message.
  std::unique_ptr<ServiceProcess> start() {
    auto service = std::make_unique<ServiceProcess>(PITWARDEN_SERVICE_BINARY, dir.path());
    EXPECT_TRUE(
        service->waitForOutput("Status page at http://127.0.0.1:" + std::to_string(port), 10s))
        << service->output();
    EXPECT_TRUE(sim.waitForTiny(lfssim::TINY_NCN)) << service->output();
    EXPECT_TRUE(testhosts::keepAliveAnswered(sim));
    return service;
  }

  // The name a host goes by in the API's paths and in the labels of the metrics.
  std::string hostName() const { return "127.0.0.1:" + std::to_string(sim.port()); }

  // Declared first and so destroyed last: the folder outlives sim, and the service that a test
  // holds in a local variable is gone before both.
  TempDir dir;
  SimulatedHost sim;
  const std::uint16_t port;
};

TEST_F(StatusWebTest, OnlyTheTokenOpensTheApiAndOnlyForTheConfiguredHost) {
  const auto service = start();
  const std::string self = "127.0.0.1:" + std::to_string(port);
  // The Host check does not depend on the token: a foreign name must get 421 even with the right
  // token, and also on the page that needs none. The wrong token has the right length and differs
  // in its last character alone, so comparing just a prefix would show up.
  const struct {
    const char* name;
    std::string path;
    std::string headers;
    std::string host;
    int status;
  } cases[] = {
      {"no token", "/api/hosts", "", self, 401},
      {"wrong token", "/api/hosts", bearer("test-token-0123456780"), self, 401},
      {"token as a cookie", "/api/hosts", "Cookie: token=" + std::string(TOKEN) + "\r\n", self,
       401},
      {"metrics without token", "/metrics", "", self, 401},
      {"foreign host", "/api/hosts", bearer(), "attacker.example:" + std::to_string(port), 421},
      {"foreign host, page", "/", "", "attacker.example", 421},
      {"right token", "/api/hosts", bearer(), self, 200},
      {"localhost", "/api/hosts", bearer(), "localhost:" + std::to_string(port), 200},
      {"page needs no token", "/", "", self, 200},
      {"unknown path", "/api/nothing", bearer(), self, 404},
  };
  for (const auto& c : cases) {
    const Reply reply = get(port, c.path, c.headers, c.host);
    EXPECT_EQ(reply.status, c.status) << c.name << "\n" << reply.head;
    if (c.status != 200) {
      // Nothing of the hosts leaks with a refusal.
      EXPECT_EQ(reply.body.find("127.0.0.1"), std::string::npos) << c.name << ": " << reply.body;
    }
  }
  // What the page shows is published once the session has opened.
  Reply hosts;
  EXPECT_TRUE(eventually([&] {
    hosts = get(port, "/api/hosts", bearer());
    return hosts.body.find("\"port\":" + std::to_string(sim.port()) +
                           ",\"state\":\"in session\"") != std::string::npos;
  })) << hosts.body;
  EXPECT_NE(get(port, "/").head.find("Content-Security-Policy"), std::string::npos);
  // The token is never logged.
  EXPECT_EQ(service->output().find(TOKEN), std::string::npos) << service->output();
}

TEST_F(StatusWebTest, ACommandRunIsSeenByALongPollAndInTheHostsLog) {
  const auto service = start();
  // Once the session is published and nothing is left to publish.
  ASSERT_TRUE(eventually([&] {
    return get(port, "/api/status", bearer()).body.find("\"inSession\":1") != std::string::npos;
  }));
  // The number read next has to be the latest one: a change published after it would end the poll
  // below before the command is said.
  std::this_thread::sleep_for(300ms);
  const Reply status = get(port, "/api/status", bearer());
  ASSERT_EQ(status.status, 200) << status.head;
  const auto at = status.body.find("\"seq\":");
  ASSERT_NE(at, std::string::npos) << status.body;
  // 6 is the length of "seq": with its quotes and colon; atol stops at the first character after
  // the digits.
  const long seq = std::atol(status.body.c_str() + at + 6);

  // A poll for what comes after seq waits; the command ends the wait.
  const int poll = connectTo(port);
  const std::string ask = "GET /api/changes?since=" + std::to_string(seq) +
                          " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nConnection: close\r\n" + bearer() + "\r\n";
  ::send(poll, ask.data(), ask.size(), MSG_NOSIGNAL);
  // Half a second without a byte shows that the request is held and not answered at once. The
  // socket stays open, and the next readAll takes the answer from it.
  EXPECT_EQ(readAll(poll, 500ms), "");  // nothing changed yet
  sim.say(BOB, "$kick carol");
  const std::string answer = readAll(poll, 10s);
  ::close(poll);
  EXPECT_NE(answer.find("\"seq\":"), std::string::npos) << answer;
  // The brace marks the end of the number. With seq at 12, an answer holding "seq":123} passes,
  // where a search without the brace would find 12 in it.
  EXPECT_EQ(answer.find("\"seq\":" + std::to_string(seq) + "}"), std::string::npos) << answer;

  const Reply log = get(port, "/api/hosts/" + hostName() + "/commands", bearer());
  // The parameters keep the blank that separates them from the command, as in the "/kick carol"
  // that the host is sent.
  EXPECT_NE(
      log.body.find(R"("user":"bob","command":"kick","translation":"/kick","parameters":" carol")"),
      std::string::npos)
      << log.body;
  // No host is configured at port 1, so a host that is unknown must differ from one whose log is
  // empty.
  EXPECT_EQ(get(port, "/api/hosts/127.0.0.1:1/commands", bearer()).status, 404);
}

TEST_F(StatusWebTest, OversizedRequestsAndIdleCrowdsCostNoHostAnything) {
  const auto service = start();
  const std::string self = "127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(
      get(port, "/api/hosts", bearer() + "X-Filler: " + std::string(20000, 'x') + "\r\n").status,
      431);
  // Of the 100000 bytes announced just 2000 follow, so the 413 has to come from Content-Length: a
  // server that waited for the whole body would not answer.
  EXPECT_EQ(request(port, "POST /api/hosts HTTP/1.1\r\nHost: " + self + "\r\n" + bearer() +
                              "Content-Length: 100000\r\n\r\n" + std::string(2000, 'y'))
                .status,
            413);
  EXPECT_EQ(request(port, "this is no HTTP\r\n\r\n").status, 400);

  // 200 clients that connect and say nothing: the server keeps a bounded number of them and
  // tells the others it is busy; the host's commands run as ever meanwhile.
  std::vector<int> idle;
  for (int i = 0; i < 200; ++i) {
    idle.push_back(connectTo(port));
  }
  int busy = 0;
  for (const int fd : idle) {
    ASSERT_GE(fd, 0);
    pollfd wanted{fd, POLLIN, 0};
    // A refused client has its 503 waiting; one that the server holds has nothing to read, and is
    // passed over after 50 ms.
    if (::poll(&wanted, 1, 50) > 0) {
      busy += readAll(fd, 200ms).starts_with("HTTP/1.1 503") ? 1 : 0;
    }
  }
  // At most 64 of the clients may be held, so at least 200 - 64 = 136 must have been told 503.
  EXPECT_GE(busy, 200 - 64);
  // Cleared so that the size check below counts just what this command makes the service send.
  sim.clearReceived();
  sim.say(BOB, "$kick carol");
  ASSERT_TRUE(testhosts::keepAliveAnswered(sim));
  ASSERT_EQ(sim.received(lfssim::ISP_MST).size(), 1u);
  EXPECT_EQ(sim.received(lfssim::ISP_MST)[0].text(4, 64), "/kick carol");
  // Closed after the checks, so that the command ran while the crowd was connected.
  for (const int fd : idle) {
    ::close(fd);
  }
}

TEST_F(StatusWebTest, MetricsAreReadByAPrometheusTextParser) {
  // Replaces the fixture's file before start(), so that the service starts with it. The http
  // setting takes an address with a port, as here, or a port alone, as in the fixture.
  dir.write("adminRights.cfg",
            "prefix=$\nhttp = 127.0.0.1:" + std::to_string(port) + "\nhttpMetricsOpen = true\n");
  const auto service = start();
  sim.say(BOB, "$kick carol");
  sim.say(BOB, "$ban carol");
  ASSERT_TRUE(testhosts::keepAliveAnswered(sim));
  // Open to whoever asks, as configured; made anew at most once a second.
  const std::string host = "{host=\"" + hostName() + "\"}";
  Reply metrics;
  EXPECT_TRUE(eventually([&] {
    metrics = get(port, "/metrics");
    return metrics.body.find("pitwarden_commands_run_total" + host + " 1\n") != std::string::npos;
  })) << metrics.head
      << metrics.body;
  ASSERT_EQ(metrics.status, 200) << metrics.head;
  EXPECT_NE(metrics.body.find("pitwarden_commands_refused_total" + host + " 1\n"),
            std::string::npos);
  EXPECT_NE(metrics.body.find("pitwarden_hosts_in_session 1\n"), std::string::npos);

  const std::string file = dir.path() / "metrics.txt";
  std::ofstream(file) << metrics.body;
  // The script exits with 77 when the module is missing and with 0 when the text parses and holds
  // the family; a failed parse or assert raises, which Python turns into exit code 1. The parser
  // drops _total from a counter's name, hence the shorter name in the assert.
  const std::string parse =
      std::string(PITWARDEN_DEBIAN_PYTHON) +
      " -c \"import sys\ntry:\n from prometheus_client.parser import text_string_to_metric_families"
      "\nexcept ImportError:\n sys.exit(77)\nfamilies = "
      "list(text_string_to_metric_families(open(sys.argv[1]).read()))"
      "\nassert any(f.name == 'pitwarden_commands_run' for f in families), [f.name for f in "
      "families]"
      "\nprint(len(families))\" " +
      file;
  const int status = std::system(parse.c_str());
  // std::system returns a wait status, not the exit code: on Linux an exit with 77 comes back as
  // 77 * 256 = 19712.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
    GTEST_SKIP() << "SKIPPED: Python's prometheus_client is not installed";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << metrics.body;
}

TEST_F(StatusWebTest, APortInUseIsAClearStartUpError) {
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  // Not through start(), which waits for a page that cannot come up here. The service has to end
  // by itself, with exit code 78 and the address in its message.
  ServiceProcess service(PITWARDEN_SERVICE_BINARY, dir.path());
  EXPECT_EQ(service.waitForExit(10s), 78) << service.output();
  EXPECT_NE(
      service.output().find("the status page cannot start: http: cannot listen on 127.0.0.1:" +
                            std::to_string(port) + ": Address already in use"),
      std::string::npos)
      << service.output();
  ::close(holder);
}

}  // namespace
