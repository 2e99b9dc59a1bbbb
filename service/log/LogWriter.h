#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <log4cplus/helpers/timehelper.h>
#include <log4cplus/spi/filter.h>
#include <log4cplus/spi/loggingevent.h>

#include "LogFormat.h"
#include "LogOutput.h"

// Writes the service's log records to their outputs on a thread of its own, so that an output
// that does not take them (a pipe nobody reads, a paused console, a full journal) never holds
// up the thread that made them. Records are formatted where they are made (QueuedAppender) and
// queued per output, each queue bounded: beyond its bound, records are counted and dropped,
// and one warning at the place of the gap says how many, once the output moves again; a write
// that fails counts its records the same way. Every output gets its records in the order they
// were made, each whole.
//
// Records are handed to the writer as they are made, or, on a thread that asked for it
// (deferHandOffs, the service's loop), once its work is done: the records of a turn, or of a
// burst of turns, then leave together, in one write (a burst hands over every 64 KB or so as
// it goes). Either way every record is handed over before that thread waits for more work.
// Once it has written, the writer lingers a few milliseconds and looks for more before it
// sleeps: the hand-offs of a burst find it awake and cost no wake-up.
//
// Every member function may be called from any thread.
class LogWriter {
 public:
  // Per output: a few seconds of the busiest hosts' records.
  static constexpr std::size_t QUEUE_BYTES = 4 * 1024 * 1024;
  // The logger of the warning about dropped records.
  static constexpr const char* LOGGER = "it.corvane.LFS.Pitwarden.LogWriter";

  using Time = log4cplus::helpers::Time;
  using Channel = std::size_t;
  // Appends one formatted record to `out`.
  using Format = void (*)(const void* context, std::string& out);

  // What an output's warning about dropped records looks like, and whether it gets one: as
  // its appender would format and filter a WARN record of LOGGER.
  struct Warnings {
    std::optional<LogFormat> format;  // none for an output that takes events
    bool journal = false;             // each line starts with its syslog priority
    log4cplus::LogLevel threshold = log4cplus::NOT_SET_LOG_LEVEL;
    log4cplus::spi::FilterPtr filter;
  };

  explicit LogWriter(std::size_t queueBytes = QUEUE_BYTES);
  ~LogWriter();

  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  Channel open(std::unique_ptr<LogOutput> output, Warnings warnings);
  // Starts the writer's thread.
  void start();

  // Said by whoever sets the loggers' appenders up anew with this writer's outputs
  // (QueuedAppender): what was learnt of them (LogRecorder) is to be learnt again.
  void setUpChanged() { setUps_.fetch_add(1, std::memory_order_acq_rel); }
  // How many times that was said.
  unsigned setUps() const { return setUps_.load(std::memory_order_acquire); }

  // A record made at `time`, formatted by `format` straight into the output's queue: under
  // the writer's lock, which also guards what `format` uses, or, on the thread that defers its
  // hand-offs, without it (what `format` uses is then that thread's own: onDeferringThread()).
  void push(Channel channel, Time time, Format format, const void* context);
  // Whether this is the thread whose records are handed over at the end of its turns.
  bool onDeferringThread() const {
    return deferring_.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }
  void push(Channel channel, std::string_view record, Time time);
  // A whole event, for an output that takes events.
  void push(Channel channel, const log4cplus::spi::InternalLoggingEvent& event);
  // The output is closed once what was queued for it is written; later records are dropped.
  void close(Channel channel);

  // From now on, records made on the calling thread are handed over by one call of `post`
  // (which must run the work it is given on this thread before it waits for more) once its
  // current work is done. One thread at a time; called on that thread.
  void deferHandOffs(std::function<void(std::function<void()>)> post);
  // Records are handed over as they are made again; those waiting are handed over now.
  // Called on the thread that deferred, if one did.
  void handOffNow();

  // Writes what is queued and waits for it to be out, at most `limit`. True when it is; from
  // then on records are written at once, on the thread that made them, and the writer's
  // thread has ended. False when an output did not take its records in time: what is left of
  // them is lost with the process. Called on the thread that deferred its hand-offs, if one did.
  bool finish(std::chrono::milliseconds limit);

  // How long the writer lingers once it has written before it looks for more: records handed
  // over meanwhile wait that long at most, and wake nobody unless much piles up.
  static constexpr std::chrono::milliseconds LINGER{5};

  // Records dropped so far because their output's queue was full; any thread.
  std::uint64_t droppedRecords() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  struct Gap {
    std::size_t before;  // the index of the record it comes before
    std::size_t dropped;
  };
  // Records of one output, one after another.
  struct Queue {
    std::string bytes;
    std::vector<LogOutput::Record> records;
    std::vector<log4cplus::spi::InternalLoggingEvent> events;
    std::vector<Gap> gaps;
    std::size_t size = 0;  // counted against the bound

    bool empty() const { return records.empty() && events.empty() && gaps.empty(); }
    void clear();
    void drop();  // one more record dropped here
  };
  struct Output {
    Output(std::unique_ptr<LogOutput> output, Warnings warnings)
        : output(std::move(output)), warnings(std::move(warnings)) {}

    std::unique_ptr<LogOutput> output;
    Warnings warnings;
    // The deferring thread's records of its turn under way: that thread's own.
    Queue own;
    // Under mutex_: other threads' records not handed over yet, and those handed to the
    // writer, each hand-off joining the last queue handed over up to a size (then moved).
    Queue turn;
    std::vector<Queue> handed;
    std::atomic<std::size_t> handedSize{0};  // read without the lock by the deferring thread
    std::vector<Queue> spare;                // written, kept for their buffers
    std::atomic<bool> closeAsked{false};
    bool closed = false;
    // The writer's own.
    std::vector<Queue> taken;
    std::size_t unreported = 0;  // dropped by failed writes, not warned about yet
    std::string batch;           // with the warnings put in
    std::vector<LogOutput::Record> batchRecords;
    std::vector<std::size_t> batchWarned;  // per record of the batch: what its warning counts

    bool empty() const { return turn.empty() && handed.empty(); }
  };

  // Called with the lock held once a record is queued: whether it must be handed over (no
  // hand-off is on its way yet).
  bool recordQueued();
  // Moves what is not handed over yet to the writer, the deferring thread's own records too
  // when `own` (on that thread), and wakes the writer if it sleeps.
  void handOff(bool own = false);
  // The deferring thread's hand-off, put off while that thread keeps making records.
  void deferredHandOff();
  static void append(Queue& to, Queue& from);
  // False when the record did not fit within the bound and was dropped.
  static bool queue(Queue& queue, std::size_t handedSize, std::size_t bound, Time time,
                    Format format, const void* context);
  // The writer's thread.
  void run();
  // With the lock held: moves what was handed over to the outputs' taken queues, and says
  // which outputs have work (work_).
  bool takeWork();
  // Writes what was taken; called with writing_ held and the lock not.
  void writeTaken(Output& output);
  void writeEvents(Output& output);
  bool warning(Output& output, std::size_t dropped, Time time, std::string& out);
  void closeIfAsked(Output& output);
  bool idle() const;

  std::atomic<std::uint64_t> dropped_{0};
  const std::size_t queueBytes_;
  // What the deferring thread hands over without waiting for the end of its turn.
  const std::size_t handOffBytes_;
  // What wakes a lingering writer early, waiting for it in an output's queue.
  const std::size_t wakeBytes_;
  std::atomic<unsigned> setUps_{0};

  mutable std::mutex mutex_;
  // The writer waits on wake_ for work, finish() on idle_ for the writer to be done.
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::vector<std::unique_ptr<Output>> outputs_;
  bool started_ = false;
  bool awaitingHandOff_ = false;
  bool draining_ = false;  // the writer is writing, or has work it has not taken yet
  bool asleep_ = false;    // the writer waits for a wake-up, not lingering
  bool finished_ = false;
  bool stopping_ = false;
  // The deferring thread's own.
  std::function<void(std::function<void()>)> post_;
  bool deferredHandOffDue_ = false;
  std::size_t ownRecords_ = 0;  // made so far
  std::size_t ownSeen_ = 0;     // made when the hand-off was last put off
  std::size_t ownBytes_ = 0;    // not handed over yet
  unsigned putOff_ = 0;         // times the hand-off was put off in a row
  std::atomic<std::thread::id> deferring_;
  std::thread thread_;

  // Held while records are written: one batch at a time reaches the outputs.
  std::mutex writing_;
  std::vector<Output*> work_;  // the writer's own
};
