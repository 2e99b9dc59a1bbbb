#pragma once

#include <log4cplus/fileappender.h>
#include <log4cplus/helpers/property.h>

// log4cplus's TimeBasedRollingFileAppender, which keeps the day's records in File and, at the
// first record of a new day, renames that file after FilenamePattern with the day it was
// opened. Across a stop that is wrong: a file last written on the 19th and opened again on the
// 20th would be renamed after the 20th at the next midnight, the 19th's records in it. This one
// first renames a File last written on another day (by FilenamePattern, in local time, as the
// appender names its files) after that day, and starts the day's file anew; a file of that name
// that is there already gets the records added at its end. Everything else is log4cplus's own.
//
// Operators' configurations name log4cplus::TimeBasedRollingFileAppender; the service's
// logging set-up makes this class of them (CLASS_NAME, registered by registerFactory()).
class DailyFileAppender : public log4cplus::TimeBasedRollingFileAppender {
 public:
  static constexpr const char* CLASS_NAME = "pitwarden::DailyFileAppender";
  static constexpr const char* REPLACES = "log4cplus::TimeBasedRollingFileAppender";

  explicit DailyFileAppender(const log4cplus::helpers::Properties& properties);

  // Registers the class with log4cplus under CLASS_NAME. Idempotent.
  static void registerFactory();

 private:
  void putAwayAnotherDaysFile();
};
