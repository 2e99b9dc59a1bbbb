/*
 * Each append() wraps its record, a formatter and a scratch string in a Pending, and
 * LogWriter::push() calls format() back with it to write the text into the queue. An appender made
 * without a format passes the event itself on. Closing goes through the writer too, by channel.
 */
#include "QueuedAppender.h"

#include "JournalStream.h"

namespace {

// References suffice: push() runs the callback, if at all, before it returns to the append() that
// holds this.
template <class Record>
struct Pending {
  LogFormat& format;
  std::string& scratch;
  bool journal;
  const Record& record;
};

log4cplus::LogLevel levelOf(const log4cplus::spi::InternalLoggingEvent& event) {
  return event.getLogLevel();
}

log4cplus::LogLevel levelOf(const LogFormat::Fields& fields) {
  return fields.level;
}

}  // namespace

// format_ is declared before deferringFormat_, so it is copied before the argument is moved from.
QueuedAppender::QueuedAppender(std::shared_ptr<LogWriter> writer, LogWriter::Channel channel,
                               LogFormat format, bool journal)
    : writer_(std::move(writer)),
      channel_(channel),
      journal_(journal),
      format_(format),
      deferringFormat_(std::move(format)) {}

QueuedAppender::QueuedAppender(std::shared_ptr<LogWriter> writer, LogWriter::Channel channel)
    : writer_(std::move(writer)), channel_(channel) {}

QueuedAppender::~QueuedAppender() {
  // Must run here, while the virtual close() still resolves to this class.
  destructorImpl();
}

void QueuedAppender::close() {
  if (!closed) {
    closed = true;
    writer_->close(channel_);
  }
}

bool QueuedAppender::takesFields() const {
  return format_ && !format_->needsEvent() && !getFilter();
}

template <class Record>
void QueuedAppender::format(const void* context, std::string& out) {
  const auto& pending = *static_cast<const Pending<Record>*>(context);
  if (!pending.journal) {
    pending.format.append(out, pending.record);
    return;
  }
  pending.scratch.clear();
  pending.format.append(pending.scratch, pending.record);
  JournalStream::appendWithPriority(out, levelOf(pending.record), pending.scratch);
}

void QueuedAppender::append(const log4cplus::spi::InternalLoggingEvent& event) {
  if (!format_) {
    writer_->push(channel_, event);
    return;
  }
  // On the deferring thread push() formats without the lock, so format_ and record_, which other
  // threads use under it, must stay untouched there.
  const bool deferring = writer_->onDeferringThread();
  const Pending<log4cplus::spi::InternalLoggingEvent> pending{
      deferring ? *deferringFormat_ : *format_, deferring ? deferringRecord_ : record_, journal_,
      event};
  writer_->push(channel_, event.getTimestamp(), &format<log4cplus::spi::InternalLoggingEvent>,
                &pending);
}

// Call only when takesFields() holds: format_ is dereferenced unchecked.
void QueuedAppender::append(const LogFormat::Fields& fields) {
  const bool deferring = writer_->onDeferringThread();
  const Pending<LogFormat::Fields> pending{deferring ? *deferringFormat_ : *format_,
                                           deferring ? deferringRecord_ : record_, journal_,
                                           fields};
  writer_->push(channel_, fields.time, &format<LogFormat::Fields>, &pending);
}
