#include "InSimSession.h"

#include <cassert>
#include <stdexcept>

#include <asio/post.hpp>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include "ExecutorCheck.h"
#include "FailureText.h"
#include "InSimError.h"
#include "SimpleClient.h"
#include "TCPChannel.h"

namespace {

// What the session does is told as the host's own doing.
log4cplus::Logger& logger() {
  static log4cplus::Logger instance =
      log4cplus::Logger::getInstance("it.corvane.LFS.Pitwarden.Host");
  return instance;
}

}  // namespace

InSimSession::InSimSession(asio::any_io_executor strand, ConnectionBudget& budget, std::string name,
                           std::string hostname, int port, std::string password, char prefix,
                           SessionTimeouts timeouts, ListenerFactory makeListener,
                           std::function<void()> opened, std::function<void()> changed)
    : strand_(std::move(strand)),
      budget_(budget),
      name_(std::move(name)),
      hostname_(std::move(hostname)),
      port_(port),
      password_(std::move(password)),
      prefix_(prefix),
      timeouts_(timeouts),
      makeListener_(std::move(makeListener)),
      opened_(std::move(opened)),
      changed_(std::move(changed)),
      retryTimer_(strand_) {}

InSimSession::~InSimSession() {
  // Nothing the client reports as it closes counts: no work of the host may run once it goes,
  // and an attempt under way has not failed.
  closed_ = true;
  if (client_) {
    client_->close();
  }
}

bool InSimSession::isOpen() const {
  return client_ && client_->isConnected();
}

SessionState InSimSession::state() const {
  const bool open = initalized_ && isOpen();
  return {tried_,
          open,
          open ? std::nullopt : downSince_,
          open ? std::string() : failure_,
          open ? openSince_ : std::nullopt,
          lastReason_,
          openedCount_,
          failed_};
}

bool InSimSession::isCurrent(const std::shared_ptr<SimpleClient>& client) const {
  return client && client == client_ && !closed_;
}

void InSimSession::open() {
  // The first attempt is made by the host's constructor, before any work of the host runs.
  assert(!client_ || runsOn(strand_));
  auto client = std::make_shared<SimpleClient>();
  // Only one session ever delivers packets for this host.
  if (auto previous = std::exchange(client_, client)) {
    previous->close();
  }
  connecting_ = true;
  // The previous session's descriptor is closed: its slot goes back before this attempt asks
  // for one, behind those that already wait.
  slot_.release();
  slot_ = budget_.request(strand_, [this, attempt = std::weak_ptr(client)] {
    if (const auto client = attempt.lock(); client && isCurrent(client)) {
      connect(client);
    }
  });
  if (slot_.heldAtOnce()) {
    connect(client);
  }
}

void InSimSession::connect(const std::shared_ptr<SimpleClient>& client) {
  try {
    client->setHandshakeTimeout(timeouts_.handshake);
    client->setSilenceTimeout(timeouts_.silence);
    client->addListener(makeListener_());
    client->onEnded([this, attempt = std::weak_ptr(client)](const std::string& reason) {
      if (isCurrent(attempt.lock())) {
        sessionEnded(reason);
      }
    });
    auto channel = std::make_shared<TCPChannel>(strand_, hostname_, port_);
    channel->setStallTimeout(timeouts_.stall);
    // The channel keeps its handler until it runs; the handler holds neither the client nor
    // the channel, so that an attempt given up (a stop) leaves nothing behind.
    channel->open(timeouts_.connect,
                  [this, alive = std::weak_ptr(alive_), attempt = std::weak_ptr(client),
                   opening = std::weak_ptr(channel)](const std::string& failure) {
                    if (!alive.expired()) {
                      channelOpened(attempt.lock(), opening.lock(), failure);
                    }
                  });
  } catch (const std::exception& e) {
    // Descriptors or memory exhausted: this host's attempt failed, nothing more.
    attemptFailed(e.what());
  }
}

void InSimSession::reopen(std::string password, char prefix) {
  assert(runsOn(strand_));
  if (closed_) {
    return;
  }
  password_ = std::move(password);
  prefix_ = prefix;
  open();
}

void InSimSession::channelOpened(const std::shared_ptr<SimpleClient>& client,
                                 const std::shared_ptr<TCPChannel>& channel,
                                 const std::string& failure) {
  assert(runsOn(strand_));
  if (!isCurrent(client) || !channel) {
    return;
  }
  if (!failure.empty()) {
    attemptFailed(failure);
    return;
  }
  try {
    client->connect(channel, password_, PROGRAM_NAME, 0, 0, 0, prefix_,
                    [this, attempt = std::weak_ptr(client)](const std::string& failure) {
                      if (isCurrent(attempt.lock())) {
                        handshakeDone(failure);
                      }
                    });
  } catch (const InSimError& e) {
    attemptFailed(e.what());
  }
}

void InSimSession::handshakeDone(const std::string& failure) {
  assert(runsOn(strand_));
  if (!failure.empty()) {
    attemptFailed(failure);
    return;
  }
  connecting_ = false;
  retrying_ = false;
  retryWait_.reset();
  retryTimer_.cancel();
  // Before the first requests, whose failure may end the session at once.
  tried_ = true;
  downSince_.reset();
  failure_.clear();
  openSince_ = std::chrono::system_clock::now();
  ++openedCount_;
  LOG4CPLUS_INFO(logger(), name_ << " connection initialized.");
  opened_();
  initalized_ = true;
  if (changed_) {
    changed_();
  }
}

void InSimSession::attemptFailed(const std::string& failure) {
  connecting_ = false;
  // The attempt's socket is closed by now.
  slot_.release();
  // Every attempt at start-up and of a supervision pass tells its failure; the quick attempts
  // after a lost session tell it again only when the reason has changed.
  if (retrying_ && failure == failure_) {
    LOG4CPLUS_DEBUG(logger(), name_ << " Can't connect to LFS server!\n" << failure);
  } else {
    LOG4CPLUS_ERROR(logger(), name_ << " Can't connect to LFS server!\n" << failure);
  }
  retrying_ = false;
  initalized_ = false;
  tried_ = true;
  ++failed_;
  down(failure);
  if (retryWait_ && !closed_) {
    retrySoon();
  }
}

// Noticed at once for the status, and its descriptor is closed: its slot goes to whoever waits.
// The test is not left for the next pass: its keep-alive fails now, and the session is opened
// again at once, then within seconds while that fails.
void InSimSession::sessionEnded(const std::string& reason) {
  assert(runsOn(strand_));
  slot_.release();
  down(reason);
  asio::post(strand_, [this, alive = std::weak_ptr(alive_)] {
    if (!alive.expired()) {
      test();
    }
  });
}

void InSimSession::retrySoon() {
  const auto wait = *retryWait_;
  if (wait > timeouts_.retryLimit) {
    retryWait_.reset();  // the supervision's passes try it from now on
    return;
  }
  retryWait_ = wait + wait / 2;
  retryAfter(wait);
}

void InSimSession::retryAfter(std::chrono::milliseconds wait) {
  retryTimer_.expires_after(wait);
  retryTimer_.async_wait([this, alive = std::weak_ptr(alive_)](const std::error_code& error) {
    if (error || alive.expired() || closed_ || connecting_ || initalized_) {
      return;
    }
    retrying_ = true;
    open();
  });
}

void InSimSession::down(const std::string& reason) {
  if (!downSince_) {
    downSince_ = std::chrono::system_clock::now();
  }
  failure_ = reason;
  lastReason_ = reason;
  if (changed_) {
    changed_();
  }
}

void InSimSession::test() {
  assert(runsOn(strand_));
  if (connecting_ || closed_) {
    return;  // the attempt under way logs its own outcome
  }
  if (!initalized_) {
    open();
    return;
  }
  LOG4CPLUS_DEBUG(logger(), name_ << " Checking connection...");
  try {
    send(TinyRequest{Tiny::NONE, 0});
  } catch (const InSimError& e) {
    LOG4CPLUS_ERROR(logger(),
                    withFailure(name_ + " Test connection failed, re-inizializing Insim now", e));
    initalized_ = false;
    retryWait_ = timeouts_.firstRetry;
    open();
  }
}

void InSimSession::close(std::chrono::milliseconds timeout, std::function<void()> done) {
  assert(runsOn(strand_));
  closed_ = true;
  retryWait_.reset();
  retryTimer_.cancel();
  connecting_ = false;
  initalized_ = false;
  // Nothing is started after a stop: an attempt that waits is dropped, and the slot of an
  // open session serves nobody else.
  slot_.release();
  if (!client_) {
    done();
    return;
  }
  client_->closeGracefully(timeout, std::move(done));
}

void InSimSession::send(const InSimRequest& request) {
  assert(runsOn(strand_));
  if (!client_) {
    throw InSimError("No InSim session");
  }
  try {
    client_->send(request);
  } catch (const std::invalid_argument& e) {
    throw InSimError(e.what());
  }
}
