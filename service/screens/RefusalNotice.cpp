#include "screens/RefusalNotice.h"

#include <log4cplus/loggingmacros.h>

#include "RightsStore.h"
#include "screens/ScreenCanvas.h"

void noticeRefusal(const log4cplus::Logger& logger, ScreenCanvas& canvas, const std::string& what,
                   const RefusedValue& refusal) {
  LOG4CPLUS_INFO(logger, what << " refused: " << refusal.what());
  canvas.sendPrivateMessage("^1" + what + " refused: " + refusal.what());
}
