#include "LogRecorder.h"

#include <log4cplus/loggingmacros.h>

#include "LogFormat.h"
#include "QueuedAppender.h"

void LogRecorder::learnRoute() {
  route_.clear();
  held_.clear();
  direct_ = QueuedAppender::setUpCount() != 0;  // before any set-up: log4cplus's own
  const std::string root = log4cplus::Logger::getRoot().getName();
  for (log4cplus::Logger logger = logger_; direct_;) {
    for (auto& appender : logger.getAllAppenders()) {
      auto* queued = dynamic_cast<QueuedAppender*>(appender.get());
      if (queued == nullptr || !queued->takesFields()) {
        direct_ = false;
        break;
      }
      route_.push_back({queued, queued->getThreshold()});
      held_.push_back(appender);
    }
    if (!logger.getAdditivity() || logger.getName() == root) {
      break;
    }
    logger = logger.getParent();
  }
  learntAt_ = QueuedAppender::setUpCount();
}

void LogRecorder::log(log4cplus::LogLevel level, Time time,
                      std::initializer_list<std::string_view> parts) {
  if (!logger_.isEnabledFor(level)) {
    return;
  }
  if (learntAt_ != QueuedAppender::setUpCount()) {
    learnRoute();
  }
  message_.clear();
  for (const auto part : parts) {
    message_.append(part);
  }
  if (!direct_) {
    log4cplus::detail::macro_forced_log(logger_, level, message_, __FILE__, __LINE__,
                                        LOG4CPLUS_MACRO_FUNCTION());
    return;
  }
  const LogFormat::Fields fields{time, level, logger_.getName(), message_};
  for (const auto& output : route_) {
    if (output.threshold == log4cplus::NOT_SET_LOG_LEVEL || level >= output.threshold) {
      output.appender->append(fields);
    }
  }
}
