#include "screens/RefusalNotice.h"

#include <log4cplus/loggingmacros.h>

#include "FailureText.h"
#include "Host.h"
#include "IOError.h"
#include "RightsStore.h"

namespace {

void tell(Host& host, std::int8_t connectionId, const std::string& line) {
  host.sendMessageToConnection(connectionId, "^1" + line);
}

}  // namespace

void noticeRefusal(const log4cplus::Logger& logger, Host& host, std::int8_t connectionId,
                   const std::string& what, const RefusedValue& refusal) {
  const std::string line = what + " refused: " + refusal.what();
  LOG4CPLUS_INFO(logger, line);
  tell(host, connectionId, line);
}

void noticeNotSaved(const log4cplus::Logger& logger, Host& host, std::int8_t connectionId,
                    const std::string& what, const std::string& failureMessage,
                    const IOError& failure) {
  LOG4CPLUS_ERROR(logger, withFailure(failureMessage, failure));
  tell(host, connectionId, what + " not saved: " + failure.reason());
}
