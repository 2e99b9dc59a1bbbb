#include "ConsoleLayout.h"

#include <cstdio>

#include <log4cplus/helpers/timehelper.h>
#include <log4cplus/loglevel.h>
#include <log4cplus/mdc.h>
#include <log4cplus/spi/loggingevent.h>

#include "HostLogContext.h"
#include "JournalStream.h"
#include "LogFlusher.h"

namespace {

// The host named on this thread, if any; the event's own copy of the MDC would cost a copy
// of the whole map for every record.
const std::string* namedHost() {
  static const std::string key = HostLogContext::KEY;
  const auto& context = log4cplus::getMDC().getContext();
  const auto found = context.find(key);
  return found == context.end() || found->second.empty() ? nullptr : &found->second;
}

}  // namespace

void ConsoleLayout::formatAndAppend(log4cplus::tostream& output,
                                    const log4cplus::spi::InternalLoggingEvent& event) {
  using namespace std::chrono;
  const auto time = event.getTimestamp();
  const auto second = time_point_cast<seconds>(time);
  if (second != cachedSecond_ || cachedDate_.empty()) {
    cachedSecond_ = second;
    cachedDate_ = log4cplus::helpers::getFormattedTime("%Y-%m-%d %H:%M:%S", time);
  }
  char milliseconds[8];
  std::snprintf(milliseconds, sizeof milliseconds, ",%03d",
                static_cast<int>(duration_cast<std::chrono::milliseconds>(time - second).count()));
  const auto& level = log4cplus::getLogLevelManager().toString(event.getLogLevel());
  // Built whole, then written at once: one write to the stream for each record.
  line_.assign(cachedDate_).append(milliseconds).append(1, ' ').append(level);
  line_.append(level.size() < 5 ? 6 - level.size() : 1, ' ');
  line_.append(event.getLoggerName());
  if (const auto* host = namedHost()) {
    line_.append(*host);
  }
  line_.append(" - ").append(event.getMessage()).append(1, '\n');
  const std::string* record = &line_;
  if (journal_) {
    prefixed_.clear();
    JournalStream::appendWithPriority(prefixed_, event.getLogLevel(), line_);
    record = &prefixed_;
  }
  output.write(record->data(), static_cast<std::streamsize>(record->size()));
  LogFlusher::recordWritten();
}
