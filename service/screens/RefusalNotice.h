#pragma once

#include <cstdint>
#include <string>

#include <log4cplus/logger.h>

class ScreenCanvas;
class RefusedValue;

// Logs why the rights store refused a typed value and tells the user privately, in one
// line, so that the text can be corrected.
void noticeRefusal(const log4cplus::Logger& logger, ScreenCanvas& canvas, const std::string& what,
                   const RefusedValue& refusal);
