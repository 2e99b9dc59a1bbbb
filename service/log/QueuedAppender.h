#pragma once

#include <memory>
#include <optional>
#include <string>

#include <log4cplus/appender.h>

#include "LogFormat.h"
#include "LogWriter.h"

// What the loggers see of an output: an appender that formats each record on the thread that
// made it, with the output's layout (LogFormat), straight into the log writer's queue for the
// output; the writer writes it on its own thread. It applies the output's threshold and
// filters; an output that takes whole events gets the event queued as it is.
//
// Records may also come without a log4cplus event (LogRecorder), when the format needs none.
class QueuedAppender : public log4cplus::Appender {
 public:
  // Records formatted with `format`; with `journal`, each line starts with its syslog priority.
  QueuedAppender(std::shared_ptr<LogWriter> writer, LogWriter::Channel channel, LogFormat format,
                 bool journal);
  // Whole events, for an output that formats them itself.
  QueuedAppender(std::shared_ptr<LogWriter> writer, LogWriter::Channel channel);
  ~QueuedAppender() override;

  // The output is closed once its queued records are written.
  void close() override;

  // Whether records can come as fields alone: formatted, filtered by level only.
  bool takesFields() const;
  // One record, as append() would queue an event of these fields made on this thread; the
  // caller has checked the threshold.
  void append(const LogFormat::Fields& fields);

  // Whether its records go to `writer`.
  bool feeds(const LogWriter& writer) const { return writer_.get() == &writer; }

 protected:
  void append(const log4cplus::spi::InternalLoggingEvent& event) override;

 private:
  template <class Record>
  static void format(const void* context, std::string& out);

  std::shared_ptr<LogWriter> writer_;
  const LogWriter::Channel channel_;
  const bool journal_ = false;
  // Used under the writer's lock; the thread that defers its hand-offs has its own (LogWriter).
  std::optional<LogFormat> format_;
  std::string record_;
  std::optional<LogFormat> deferringFormat_;
  std::string deferringRecord_;
};
