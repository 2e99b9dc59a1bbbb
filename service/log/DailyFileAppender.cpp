#include "DailyFileAppender.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include <log4cplus/helpers/fileinfo.h>
#include <log4cplus/helpers/loglog.h>
#include <log4cplus/helpers/timehelper.h>
#include <log4cplus/spi/factory.h>

DailyFileAppender::DailyFileAppender(const log4cplus::helpers::Properties& properties)
    : TimeBasedRollingFileAppender(properties) {
  putAwayAnotherDaysFile();
}

void DailyFileAppender::registerFactory() {
  auto& registry = log4cplus::spi::getAppenderFactoryRegistry();
  if (registry.get(CLASS_NAME) == nullptr) {
    registry.put(std::make_unique<
                 log4cplus::spi::FactoryTempl<DailyFileAppender, log4cplus::spi::AppenderFactory>>(
        CLASS_NAME));
  }
}

// Runs once the base class has opened File (to append, which changes nothing in it) and named
// today's file after the pattern (scheduledFilename).
void DailyFileAppender::putAwayAnotherDaysFile() {
  // Without File the records go straight to the file named after the pattern.
  if (filename.empty() || filename == scheduledFilename || !out.is_open()) {
    return;
  }
  log4cplus::helpers::FileInfo info{};
  if (log4cplus::helpers::getFileInfo(&info, filename) != 0 || info.size == 0) {
    return;
  }
  const auto dayFile = log4cplus::helpers::getFormattedTime(filenamePattern, info.mtime, false);
  if (dayFile == scheduledFilename || dayFile == filename) {
    return;  // today's
  }
  out.close();
  out.clear();
  std::error_code error;
  if (!std::filesystem::exists(dayFile, error)) {
    std::filesystem::rename(filename, dayFile, error);
  } else {
    // Renamed over, that day's file would lose what it holds.
    std::ofstream day(dayFile, std::ios::binary | std::ios::app);
    std::ifstream current(filename, std::ios::binary);
    day << current.rdbuf();
    day.flush();
    if (day && current) {
      current.close();
      std::filesystem::remove(filename, error);
    } else {
      error = std::make_error_code(std::errc::io_error);
    }
  }
  if (error) {
    log4cplus::helpers::getLogLog().error("Cannot move " + filename + " to " + dayFile + ": " +
                                          error.message());
  }
  // The day's file, anew (or as it is, when the move failed).
  open(std::ios::out | std::ios::app);
}
