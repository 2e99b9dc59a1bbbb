#include "TCPChannel.h"
#include "ExecutorCheck.h"

#include <cassert>

#include <algorithm>
#include <cstring>
#include <system_error>

#include <asio/post.hpp>

namespace {

// The read buffer holds at least one whole packet (at most 1020 bytes). It grows while reads
// fill it, up to room for many packets at once, and goes back to its small size after the
// first read that does not: an idle session costs little, a busy one reads in bulk.
constexpr std::size_t SMALL_READ_BUFFER = 1024;
constexpr std::size_t LARGE_READ_BUFFER = 64 * 1024;
// While received packets are handed over, what they ask for is written once this much waits.
constexpr std::size_t FLUSH_BYTES = 64 * 1024;

}  // namespace

TCPChannel::TCPChannel(asio::any_io_executor executor, std::string hostname, int port)
    : executor_(executor),
      hostname_(std::move(hostname)),
      port_(port),
      description_(hostname_ + ":" + std::to_string(port)),
      socket_(executor),
      timer_(executor) {}

TCPChannel::~TCPChannel() = default;

void TCPChannel::open(std::chrono::milliseconds timeout, OpenHandler done) {
  // The first open may come before the loop runs; every later call is on the executor.
  assert(state_ == State::NEW || runsOn(executor_));
  state_ = State::OPENING;
  opened_ = std::move(done);
  if (port_ < 1 || port_ > 65535) {
    finishOpening("Cannot connect to " + description_ + ": " + std::to_string(port_) +
                  " is not a TCP port (1 to 65535)");
    return;
  }
  timer_.expires_after(timeout);
  timer_.async_wait([self = shared_from_this(), timeout](const std::error_code& error) {
    if (!error && self->state_ == State::OPENING) {
      self->finishOpening("Cannot connect to " + self->description_ + ": timed out after " +
                          std::to_string(timeout.count()) + " ms");
    }
  });

  std::error_code error;
  const auto address = asio::ip::make_address(hostname_, error);
  if (!error) {
    connect({asio::ip::tcp::endpoint(address, static_cast<std::uint16_t>(port_))}, 0);
    return;
  }
  // Only names need the resolver (and the thread Asio keeps for it).
  resolver_ = std::make_unique<asio::ip::tcp::resolver>(executor_);
  resolver_->async_resolve(
      hostname_, std::to_string(port_),
      [self = shared_from_this()](const std::error_code& error,
                                  const asio::ip::tcp::resolver::results_type& endpoints) {
        if (self->state_ != State::OPENING) {
          return;
        }
        if (error || endpoints.empty()) {
          self->finishOpening("Cannot resolve " + self->hostname_ + ": " +
                              (error ? error.message() : "no address"));
        } else {
          self->connect({endpoints.begin(), endpoints.end()}, 0);
        }
      });
}

// Tries the endpoints in turn. The socket is opened here rather than by Asio, so that a
// failure to create it (descriptors exhausted) is reported as what it is.
void TCPChannel::connect(std::vector<asio::ip::tcp::endpoint> endpoints, std::size_t next) {
  if (state_ != State::OPENING) {
    return;
  }
  std::error_code error;
  socket_.close(error);
  socket_.open(endpoints[next].protocol(), error);
  if (error) {
    finishOpening("Cannot connect to " + description_ + ": " + error.message());
    return;
  }
  const auto endpoint = endpoints[next];
  socket_.async_connect(endpoint, [self = shared_from_this(), endpoints = std::move(endpoints),
                                   next](const std::error_code& error) mutable {
    if (self->state_ != State::OPENING) {
      return;
    }
    if (error && next + 1 < endpoints.size()) {
      self->connect(std::move(endpoints), next + 1);
      return;
    }
    if (error) {
      self->finishOpening("Cannot connect to " + self->description_ + ": " + error.message());
      return;
    }
    std::error_code ignored;
    self->socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
    // Writes are first tried at once (see flush()): they must never block the loop.
    std::error_code modeError;
    self->socket_.non_blocking(true, modeError);
    self->finishOpening(modeError
                            ? "Cannot connect to " + self->description_ + ": " + modeError.message()
                            : std::string());
  });
}

void TCPChannel::finishOpening(const std::string& failure) {
  timer_.cancel();
  if (resolver_) {
    resolver_->cancel();
  }
  if (failure.empty()) {
    state_ = State::OPEN;
  } else {
    state_ = State::ENDED;
    std::error_code ignored;
    socket_.close(ignored);
  }
  // Posted: the caller of open() never sees its handler run inside the call.
  asio::post(executor_,
             [self = shared_from_this(), done = std::move(opened_), failure] { done(failure); });
}

void TCPChannel::startReading(DataHandler onData, EndHandler ended) {
  assert(runsOn(executor_));
  onData_ = std::move(onData);
  ended_ = std::move(ended);
  inbox_.resize(SMALL_READ_BUFFER);
  if (state_ != State::OPEN) {
    end("The connection to " + description_ + " is not open");
    return;
  }
  readMore();
}

void TCPChannel::readMore() {
  socket_.async_read_some(
      asio::buffer(inbox_.data() + inboxUsed_, inbox_.size() - inboxUsed_),
      [self = shared_from_this()](const std::error_code& error, std::size_t length) {
        if (!self->received(error, length)) {
          self->onData_ = nullptr;  // lets go of the reader, which may hold this channel
        }
      });
}

bool TCPChannel::received(const std::error_code& error, std::size_t length) {
  if (state_ != State::OPEN) {
    return false;
  }
  if (error) {
    closedByPeer_ = error == asio::error::eof;
    end(closedByPeer_ ? "Connection closed by " + description_
                      : "Cannot read from " + description_ + ": " + error.message());
    return false;
  }
  const bool filled = length == inbox_.size() - inboxUsed_;
  inboxUsed_ += length;
  delivering_ = true;
  const std::size_t consumed = onData_(std::span<const std::uint8_t>(inbox_.data(), inboxUsed_));
  delivering_ = false;
  // What the packets just read asked for leaves now, in one write.
  flush();
  if (state_ != State::OPEN) {
    return false;  // ended by the reader, by the write, or by one who waited for it
  }
  // What is left is the start of a packet: it moves to the front of the buffer.
  std::memmove(inbox_.data(), inbox_.data() + consumed, inboxUsed_ - consumed);
  inboxUsed_ -= consumed;
  if (inboxUsed_ == inbox_.size()) {
    end("Broken stream from " + description_ + ": a packet that never ends");
    return false;
  }
  sizeReadBuffer(filled);
  // A host that sends faster than it reads what it asked for waits until it has.
  if (pending() > HIGH_WATER_BYTES) {
    readingPaused_ = true;
  } else {
    readMore();
  }
  return true;
}

void TCPChannel::sizeReadBuffer(bool filled) {
  if (filled) {
    if (inbox_.size() < LARGE_READ_BUFFER) {
      inbox_.resize(inbox_.size() * 2);
    }
  } else if (inbox_.size() > SMALL_READ_BUFFER && inboxUsed_ < SMALL_READ_BUFFER) {
    std::vector<std::uint8_t> small(SMALL_READ_BUFFER);
    std::copy_n(inbox_.begin(), inboxUsed_, small.begin());
    inbox_.swap(small);
  }
}

std::size_t TCPChannel::pending() const {
  return queued_.size() + (writing_.size() - written_);
}

bool TCPChannel::write(std::span<const std::uint8_t> bytes) {
  assert(runsOn(executor_));
  if (state_ != State::OPEN) {
    return false;
  }
  if (pending() + bytes.size() > MAX_PENDING_BYTES) {
    end("The host at " + description_ + " does not read: more than " +
        std::to_string(MAX_PENDING_BYTES) + " bytes wait to be sent");
    return false;
  }
  queued_.insert(queued_.end(), bytes.begin(), bytes.end());
  queuedEnds_.push_back(queued_.size());
  if (!writing_.empty()) {
    watchStall();  // more waits behind a write that has not finished
  } else if (delivering_ && queued_.size() >= FLUSH_BYTES) {
    // Many packets answered at once: what the socket takes now does not count against the
    // bound, which is for what the host leaves unread.
    flush();
    return state_ == State::OPEN;
  }
  scheduleFlush();
  return true;
}

void TCPChannel::scheduleFlush() {
  if (flushScheduled_ || !writing_.empty() || delivering_) {
    // A write in progress sends what is queued when it is done; what is written while
    // received bytes are handed over leaves right after.
    return;
  }
  flushScheduled_ = true;
  // After the work that is running now, so that all it sends leaves in one write.
  asio::post(executor_, [self = shared_from_this()] {
    self->flushScheduled_ = false;
    self->flush();
  });
}

// Most writes fit in the socket at once: they are made here, and cost no wait and no timer.
// Only what the socket does not take waits for it, watched for stalls.
void TCPChannel::flush() {
  if (state_ != State::OPEN || !writing_.empty() || queued_.empty()) {
    return;
  }
  writing_.swap(queued_);
  writingEnds_.swap(queuedEnds_);
  written_ = 0;
  lastProgress_ = std::chrono::steady_clock::now();
  std::error_code error;
  const std::size_t length = socket_.write_some(asio::buffer(writing_), error);
  if (error && error != asio::error::would_block && error != asio::error::try_again) {
    sendFailed(error);
    return;
  }
  written_ = error ? 0 : length;
  if (written_ == writing_.size()) {
    writeDone();
    return;
  }
  watchStall();  // the socket is full: the host may have stopped reading
  writeSome();
}

void TCPChannel::writeDone() {
  writing_.clear();
  writingEnds_.clear();
  written_ = 0;
  if (queued_.empty()) {
    stopWatchingStall();
    notifyWritten();
  } else {
    flush();
  }
  if (state_ == State::OPEN && readingPaused_ && pending() <= LOW_WATER_BYTES) {
    readingPaused_ = false;
    readMore();
  }
}

void TCPChannel::writeSome() {
  socket_.async_write_some(
      asio::buffer(writing_.data() + written_, writing_.size() - written_),
      [self = shared_from_this()](const std::error_code& error, std::size_t length) {
        if (self->state_ != State::OPEN) {
          return;
        }
        if (error) {
          self->sendFailed(error);
          return;
        }
        self->written_ += length;
        self->lastProgress_ = std::chrono::steady_clock::now();
        if (self->written_ < self->writing_.size()) {
          self->watchStall();  // the socket is full: the host may have stopped reading
          self->writeSome();
          return;
        }
        self->writeDone();
      });
}

void TCPChannel::sendFailed(const std::error_code& error) {
  end("Cannot send to " + description_ + ": " + error.message());
}

// One timer per channel watches the writes, but only once they lag: when a write fills the
// socket, or more waits behind a write that has not finished. It looks at the last progress
// of the write in progress when it fires and is stopped once everything has been written, so
// that writes the socket takes at once, the common case, cost no timer at all.
void TCPChannel::watchStall() {
  if (stallWatched_) {
    return;
  }
  stallWatched_ = true;
  timer_.expires_at(lastProgress_ + stallTimeout_);
  timer_.async_wait([self = shared_from_this()](const std::error_code& error) {
    if (error) {
      return;  // stopped: a later watch has its own wait
    }
    self->stallWatched_ = false;
    if (self->state_ != State::OPEN || self->writing_.empty()) {
      return;
    }
    if (std::chrono::steady_clock::now() - self->lastProgress_ >= self->stallTimeout_) {
      self->end("The host at " + self->description_ + " does not read: nothing could be sent for " +
                std::to_string(self->stallTimeout_.count()) + " ms");
    } else {
      self->watchStall();
    }
  });
}

void TCPChannel::stopWatchingStall() {
  if (stallWatched_) {
    stallWatched_ = false;
    timer_.cancel();
  }
}

void TCPChannel::whenWritten(std::chrono::milliseconds timeout, std::function<void()> done) {
  assert(runsOn(executor_));
  if (state_ != State::OPEN || (writing_.empty() && queued_.empty())) {
    asio::post(executor_, std::move(done));
    return;
  }
  // Whichever comes first, the last byte written or the time-out, calls `done` once.
  auto once = std::make_shared<std::function<void()>>(std::move(done));
  auto timer = std::make_shared<asio::steady_timer>(executor_, timeout);
  auto call = [once, timer] {
    timer->cancel();
    if (auto done = std::exchange(*once, nullptr)) {
      done();
    }
  };
  timer->async_wait([call](const std::error_code&) { call(); });
  writtenWaiters_.push_back(call);
}

void TCPChannel::notifyWritten() {
  for (auto& waiter : std::exchange(writtenWaiters_, {})) {
    waiter();
  }
}

void TCPChannel::end(const std::string& reason) {
  // Also called by an owner once the loop has stopped, so not asserted on the executor.
  if (state_ == State::ENDED) {
    return;
  }
  if (state_ != State::OPEN) {
    finishOpening(reason);  // an opening given up fails like any other
    return;
  }
  state_ = State::ENDED;
  std::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  timer_.cancel();
  // A request written in part is lost as much as one not written at all.
  droppedWrites_ =
      queuedEnds_.size() + static_cast<std::size_t>(std::count_if(
                               writingEnds_.begin(), writingEnds_.end(),
                               [this](std::size_t requestEnd) { return requestEnd > written_; }));
  queued_.clear();
  queuedEnds_.clear();
  notifyWritten();
  if (auto ended = std::exchange(ended_, nullptr)) {
    ended(reason);
  }
}
