#include "screens/RefusalNotice.h"

#include <log4cplus/loggingmacros.h>

#include "Host.h"
#include "RightsStore.h"

void noticeRefusal(const log4cplus::Logger& logger, Host& host, std::int8_t connectionId,
                   const std::string& what, const RefusedValue& refusal) {
  LOG4CPLUS_INFO(logger, what << " refused: " << refusal.what());
  host.sendMessageToConnection(connectionId, "^1" + what + " refused: " + refusal.what());
}
