/*
 * Sends a record either straight to queued appenders or through log4cplus, one way for all its
 * outputs. log() drops disabled levels first, then has learnRoute() renew the cached route if the
 * writer's setUps() value has changed.
 */
#include "LogRecorder.h"

#include <log4cplus/loggingmacros.h>

#include "LogFormat.h"
#include "LogWriter.h"
#include "QueuedAppender.h"

void LogRecorder::learnRoute() {
  route_.clear();
  held_.clear();
  learntAt_ = writer_->setUps();
  learnt_ = true;
  direct_ = true;
  const std::string root = log4cplus::Logger::getRoot().getName();
  for (log4cplus::Logger logger = logger_; direct_;) {
    for (auto& appender : logger.getAllAppenders()) {
      auto* queued = dynamic_cast<QueuedAppender*>(appender.get());
      // One unsuitable appender rules out the direct way altogether: log4cplus hands the record to
      // the whole chain, so those already in the route would get it twice.
      if (queued == nullptr || !queued->feeds(*writer_) || !queued->takesFields()) {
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
  if (!direct_) {
    route_.clear();
    held_.clear();
  }
}

void LogRecorder::log(log4cplus::LogLevel level, Time time,
                      std::initializer_list<std::string_view> parts) {
  if (!logger_.isEnabledFor(level)) {
    return;
  }
  if (writer_ != nullptr && (!learnt_ || learntAt_ != writer_->setUps())) {
    learnRoute();
  }
  message_.clear();
  for (const auto part : parts) {
    message_.append(part);
  }
  // Without a writer no route is learnt and direct_ stays false, so records leave here.
  if (!direct_) {
    log4cplus::detail::macro_forced_log(logger_, level, message_, __FILE__, __LINE__,
                                        LOG4CPLUS_MACRO_FUNCTION());
    return;
  }
  const LogFormat::Fields fields{time, level, logger_.getName(), message_};
  for (const auto& output : route_) {
    // Compares with the threshold copied by learnRoute(); an unset one admits every level.
    if (output.threshold == log4cplus::NOT_SET_LOG_LEVEL || level >= output.threshold) {
      output.appender->append(fields);
    }
  }
}
