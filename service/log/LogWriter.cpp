#include "LogWriter.h"

#include <algorithm>
#include <utility>

#include <log4cplus/logger.h>

#include "JournalStream.h"

namespace {

std::string droppedMessage(std::size_t dropped) {
  return dropped == 1
             ? "1 log record was dropped: the output did not take it"
             : std::to_string(dropped) + " log records were dropped: the output did not take them";
}

// A steady flow keeps reusing its buffers (a loop turn's records take a few hundred KB at
// most); what piled up while an output lagged goes back.
constexpr std::size_t KEPT_BYTES = 1024 * 1024;
// Hand-offs join the last queue handed over up to this size: the writer takes a burst's
// records in a few large queues, and the hand-offs make none.
constexpr std::size_t JOINED_BYTES = KEPT_BYTES / 2;
// More than most records take, and less than most.
constexpr std::size_t RECORD_ROOM = 512;
constexpr std::size_t SMALL_RECORD = 64;
constexpr std::size_t SPARE_QUEUES = 4;

}  // namespace

void LogWriter::Queue::clear() {
  if (bytes.capacity() > KEPT_BYTES) {
    *this = Queue{};
    return;
  }
  bytes.clear();
  records.clear();
  events.clear();
  gaps.clear();
  size = 0;
}

void LogWriter::Queue::drop() {
  const std::size_t before = records.size() + events.size();
  if (!gaps.empty() && gaps.back().before == before) {
    ++gaps.back().dropped;
  } else {
    gaps.push_back({before, 1});
  }
}

LogWriter::LogWriter(std::size_t queueBytes)
    : queueBytes_(queueBytes),
      handOffBytes_(std::min<std::size_t>(64 * 1024, queueBytes / 4)),
      wakeBytes_(std::min<std::size_t>(256 * 1024, queueBytes / 4)) {}

LogWriter::~LogWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) {
    thread_.join();
  }
}

LogWriter::Channel LogWriter::open(std::unique_ptr<LogOutput> output, Warnings warnings) {
  auto added = std::make_unique<Output>(std::move(output), std::move(warnings));
  std::lock_guard lock(mutex_);
  outputs_.push_back(std::move(added));
  return outputs_.size() - 1;
}

void LogWriter::start() {
  {
    std::lock_guard lock(mutex_);
    started_ = true;
  }
  thread_ = std::thread([this] { run(); });
  handOff();
}

bool LogWriter::recordQueued() {
  return !std::exchange(awaitingHandOff_, true);
}

bool LogWriter::queue(Queue& queue, std::size_t handedSize, std::size_t bound, Time time,
                      Format format, const void* context) {
  const std::size_t before = queue.bytes.size();
  format(context, queue.bytes);
  const std::size_t size = queue.bytes.size() - before;
  if (queue.size + handedSize + size > bound) {
    queue.bytes.resize(before);
    queue.drop();
    return false;
  }
  queue.records.push_back({queue.bytes.size(), time});
  queue.size += size;
  return true;
}

void LogWriter::push(Channel channel, Time time, Format format, const void* context) {
  Output& output = *outputs_[channel];
  if (onDeferringThread()) {
    // No lock: the queue is this thread's until it hands it over.
    if (output.closeAsked.load(std::memory_order_relaxed)) {
      return;
    }
    const std::size_t before = output.own.bytes.size();
    if (!queue(output.own, output.handedSize.load(std::memory_order_relaxed), queueBytes_, time,
               format, context)) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
    }
    ownBytes_ += output.own.bytes.size() - before;
    ++ownRecords_;
    if (ownBytes_ >= handOffBytes_) {
      // A turn that makes many records hands them over as it goes: the writer can take them
      // meanwhile, and they are not held against the queue's bound.
      ownBytes_ = 0;
      handOff(true);
    }
    if (!deferredHandOffDue_) {
      deferredHandOffDue_ = true;
      ownSeen_ = ownRecords_;
      post_([this] { deferredHandOff(); });
    }
    return;
  }
  bool due = false;
  {
    std::unique_lock lock(mutex_);
    if (output.closeAsked) {
      return;
    }
    if (finished_) {
      // After finish(): written at once, whole, by this thread.
      std::string record;
      format(context, record);
      lock.unlock();
      std::lock_guard writing(writing_);
      const LogOutput::Record whole{record.size(), time};
      output.output->write(record, {&whole, 1});
      return;
    }
    if (!queue(output.turn, output.handedSize, queueBytes_, time, format, context)) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
    }
    due = recordQueued();
  }
  if (due) {
    handOff();
  }
}

void LogWriter::push(Channel channel, std::string_view record, Time time) {
  push(
      channel, time,
      [](const void* context, std::string& out) {
        out.append(*static_cast<const std::string_view*>(context));
      },
      &record);
}

void LogWriter::push(Channel channel, const log4cplus::spi::InternalLoggingEvent& event) {
  // What the event holds, roughly: its texts and the strings' own overhead.
  constexpr std::size_t OVERHEAD = 256;
  Output& output = *outputs_[channel];
  event.gatherThreadSpecificData();  // the NDC, MDC and thread of the thread that made it
  const std::size_t size = event.getMessage().size() + event.getLoggerName().size() + OVERHEAD;
  bool due = false;
  {
    std::unique_lock lock(mutex_);
    if (output.closeAsked) {
      return;
    }
    if (finished_) {
      lock.unlock();
      std::lock_guard writing(writing_);
      output.output->deliver(event);
      return;
    }
    Queue& queue = output.turn;
    if (queue.size + output.handedSize + size > queueBytes_) {
      queue.drop();
    } else {
      queue.events.push_back(event);
      queue.size += size;
    }
    due = recordQueued();
  }
  if (due) {
    handOff();
  }
}

void LogWriter::close(Channel channel) {
  Output& output = *outputs_[channel];
  bool now = false;
  {
    std::lock_guard lock(mutex_);
    output.closeAsked = true;
    now = !draining_ && output.empty() && !output.closed;
    output.closed = output.closed || now;
  }
  if (now) {
    std::lock_guard writing(writing_);
    output.output->close();
  } else {
    handOff();
  }
}

void LogWriter::deferHandOffs(std::function<void(std::function<void()>)> post) {
  post_ = std::move(post);
  deferredHandOffDue_ = false;
  putOff_ = 0;
  ownBytes_ = 0;
  deferring_.store(std::this_thread::get_id());
}

// Runs after the work that was ready when it was posted. When that work made more records,
// the thread is busy (a burst): the hand-off waits for the next round of work, so that many
// rounds' records leave in one write, up to a bound. Once a round makes none, the thread is
// about to wait for more work, and everything is handed over.
void LogWriter::deferredHandOff() {
  constexpr unsigned MOST_PUT_OFF = 64;
  if (!post_) {
    return;  // handed over already by handOffNow()
  }
  if (ownRecords_ != ownSeen_ && putOff_ < MOST_PUT_OFF) {
    ++putOff_;
    ownSeen_ = ownRecords_;
    post_([this] { deferredHandOff(); });
    return;
  }
  deferredHandOffDue_ = false;
  putOff_ = 0;
  ownBytes_ = 0;
  handOff(true);
}

void LogWriter::handOffNow() {
  const bool own = onDeferringThread();
  if (own) {
    deferring_.store(std::thread::id());
    post_ = nullptr;
    deferredHandOffDue_ = false;
    ownBytes_ = 0;
  }
  handOff(own);
}

void LogWriter::append(Queue& to, Queue& from) {
  const std::size_t offset = to.bytes.size();
  const std::size_t index = to.records.size() + to.events.size();
  for (const auto& gap : from.gaps) {
    if (!to.gaps.empty() && to.gaps.back().before == index + gap.before) {
      to.gaps.back().dropped += gap.dropped;
    } else {
      to.gaps.push_back({index + gap.before, gap.dropped});
    }
  }
  to.bytes.append(from.bytes);
  for (const auto& record : from.records) {
    to.records.push_back({offset + record.end, record.time});
  }
  to.events.insert(to.events.end(), from.events.begin(), from.events.end());
  to.size += from.size;
  from.clear();
}

// The writer takes only what was handed over: the records of one turn leave together.
void LogWriter::handOff(bool own) {
  {
    std::lock_guard lock(mutex_);
    awaitingHandOff_ = false;
    bool work = false;
    bool piledUp = false;
    for (const auto& output : outputs_) {
      work = work || (output->closeAsked && !output->closed);
      for (Queue* queue : {&output->turn, own ? &output->own : nullptr}) {
        if (queue == nullptr || queue->empty()) {
          continue;
        }
        work = true;
        output->handedSize += queue->size;
        if (!output->handed.empty() &&
            output->handed.back().bytes.size() + queue->bytes.size() <= JOINED_BYTES) {
          append(output->handed.back(), *queue);
          continue;
        }
        output->handed.push_back(std::move(*queue));
        // Room for the hand-offs that may join it, reserved at once.
        output->handed.back().bytes.reserve(JOINED_BYTES + RECORD_ROOM);
        output->handed.back().records.reserve(JOINED_BYTES / SMALL_RECORD);
        if (output->spare.empty()) {
          // Made at its full size at once: grown a doubling at a time, it would be copied over
          // and over, and its memory mapped and unmapped again for every turn.
          *queue = Queue{};
          queue->bytes.reserve(handOffBytes_ + RECORD_ROOM);
          queue->records.reserve(handOffBytes_ / RECORD_ROOM);
        } else {
          *queue = std::move(output->spare.back());
          output->spare.pop_back();
        }
      }
      piledUp = piledUp || output->handedSize >= wakeBytes_;
    }
    if (!work || !started_) {
      return;  // before start(), start() hands them over
    }
    draining_ = true;
    if (!asleep_ && !piledUp) {
      return;  // the writer is at work, or lingers and takes them when it looks next
    }
    asleep_ = false;
  }
  wake_.notify_one();
}

void LogWriter::run() {
  std::unique_lock lock(mutex_);
  bool lingered = false;
  for (;;) {
    if (takeWork()) {
      lock.unlock();
      std::lock_guard writing(writing_);
      for (Output* output : work_) {
        if (output->output->takesEvents()) {
          writeEvents(*output);
        } else {
          writeTaken(*output);
        }
      }
      lock.lock();
      for (Output* output : work_) {
        for (Queue& taken : output->taken) {
          // A few are kept for their buffers; more were made only while the output lagged.
          if (output->spare.size() < SPARE_QUEUES) {
            taken.clear();
            output->spare.push_back(std::move(taken));
          }
        }
        output->taken.clear();
      }
      lock.unlock();
      for (Output* output : work_) {
        closeIfAsked(*output);
      }
      lock.lock();
      lingered = false;
      continue;
    }
    draining_ = false;
    idle_.notify_all();
    if (stopping_) {
      return;
    }
    if (!lingered) {
      // The rest of a burst is handed over meanwhile, and finds the writer looking for it;
      // a hand-off wakes it early only once much has piled up. finish() and the destructor
      // cut the lingering short.
      lingered = true;
      wake_.wait_for(lock, LINGER);
      continue;
    }
    asleep_ = true;
    wake_.wait(lock, [this] { return !asleep_ || stopping_; });
    asleep_ = false;
  }
}

bool LogWriter::takeWork() {
  work_.clear();
  for (const auto& output : outputs_) {
    if (!output->handed.empty()) {
      std::swap(output->handed, output->taken);
      output->handedSize.store(0);
      work_.push_back(output.get());
    } else if (output->closeAsked && !output->closed) {
      work_.push_back(output.get());
    }
  }
  if (!work_.empty()) {
    draining_ = true;
  }
  return !work_.empty();
}

bool LogWriter::idle() const {
  if (draining_) {
    return false;
  }
  for (const auto& output : outputs_) {
    if (!output->empty()) {
      return false;
    }
  }
  return true;
}

void LogWriter::closeIfAsked(Output& output) {
  {
    std::lock_guard lock(mutex_);
    if (!output.closeAsked || output.closed || !output.empty()) {
      return;
    }
    output.closed = true;
  }
  output.output->close();
}

bool LogWriter::warning(Output& output, std::size_t dropped, Time time, std::string& out) {
  static const log4cplus::Logger logger = log4cplus::Logger::getInstance(LOGGER);
  auto& warnings = output.warnings;
  if (!logger.isEnabledFor(log4cplus::WARN_LOG_LEVEL) ||
      (warnings.threshold != log4cplus::NOT_SET_LOG_LEVEL &&
       log4cplus::WARN_LOG_LEVEL < warnings.threshold)) {
    return false;
  }
  const std::string message = droppedMessage(dropped);
  const LogFormat::Fields fields{time, log4cplus::WARN_LOG_LEVEL, LOGGER, message};
  if (warnings.filter &&
      log4cplus::spi::checkFilter(warnings.filter.get(), LogFormat::makeEvent(fields)) ==
          log4cplus::spi::DENY) {
    return false;
  }
  if (output.output->takesEvents()) {
    output.output->deliver(LogFormat::makeEvent(fields));
    return true;
  }
  std::string record;
  warnings.format->append(record, fields);
  if (warnings.journal) {
    JournalStream::appendWithPriority(out, log4cplus::WARN_LOG_LEVEL, record);
  } else {
    out.append(record);
  }
  return true;
}

void LogWriter::writeTaken(Output& output) {
  // Records lost before (a failed write) or dropped within a queue: warned about before the
  // next record that goes out, for all that are missing there.
  std::size_t dropped = std::exchange(output.unreported, 0);
  bool failed = false;
  for (const Queue& queue : output.taken) {
    if (dropped == 0 && queue.gaps.empty()) {
      // As it is, without a copy: the common case.
      dropped = output.output->write(queue.bytes, queue.records);
      failed = failed || dropped != 0;
      continue;
    }
    auto& batch = output.batch;
    auto& records = output.batchRecords;
    auto& warned = output.batchWarned;
    batch.clear();
    records.clear();
    warned.clear();
    const auto warnAt = [&](Time time) {
      if (dropped > 0 && warning(output, dropped, time, batch)) {
        records.push_back({batch.size(), time});
        warned.push_back(dropped);
      }
      dropped = 0;
    };
    std::size_t gap = 0;
    std::size_t from = 0;
    for (std::size_t i = 0; i < queue.records.size(); ++i) {
      while (gap < queue.gaps.size() && queue.gaps[gap].before == i) {
        dropped += queue.gaps[gap++].dropped;
      }
      warnAt(queue.records[i].time);
      batch.append(queue.bytes, from, queue.records[i].end - from);
      from = queue.records[i].end;
      records.push_back({batch.size(), queue.records[i].time});
      warned.push_back(0);
    }
    for (; gap < queue.gaps.size(); ++gap) {
      dropped += queue.gaps[gap].dropped;
    }
    const std::size_t lost = output.output->write(batch, records);
    for (std::size_t k = records.size() - lost; k < records.size(); ++k) {
      dropped += warned[k] != 0 ? warned[k] : 1;
    }
    failed = failed || lost != 0;
  }
  if (dropped > 0 && !failed) {
    // Dropped after the last record written: the warning goes out at once, on its own.
    std::string alone;
    const Time time = log4cplus::helpers::now();
    if (warning(output, dropped, time, alone)) {
      const LogOutput::Record record{alone.size(), time};
      dropped = output.output->write(alone, {&record, 1}) != 0 ? dropped : 0;
    } else {
      dropped = 0;
    }
  }
  output.unreported = dropped;
}

void LogWriter::writeEvents(Output& output) {
  std::string unused;
  std::size_t dropped = 0;
  const auto warnNow = [&] {
    if (dropped > 0) {
      warning(output, dropped, log4cplus::helpers::now(), unused);
    }
    dropped = 0;
  };
  for (const Queue& queue : output.taken) {
    std::size_t gap = 0;
    for (std::size_t i = 0; i < queue.events.size(); ++i) {
      while (gap < queue.gaps.size() && queue.gaps[gap].before == i) {
        dropped += queue.gaps[gap++].dropped;
      }
      warnNow();
      output.output->deliver(queue.events[i]);
    }
    for (; gap < queue.gaps.size(); ++gap) {
      dropped += queue.gaps[gap].dropped;
    }
  }
  warnNow();
}

bool LogWriter::finish(std::chrono::milliseconds limit) {
  handOffNow();
  std::unique_lock lock(mutex_);
  // At once, lingering or not.
  wake_.notify_all();
  if (!idle_.wait_for(lock, limit, [this] { return idle(); })) {
    return false;
  }
  finished_ = true;
  stopping_ = true;
  wake_.notify_all();
  lock.unlock();
  if (thread_.joinable()) {
    thread_.join();
  }
  return true;
}
