#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <log4cplus/helpers/property.h>
#include <log4cplus/helpers/timehelper.h>
#include <log4cplus/layout.h>
#include <log4cplus/loglevel.h>

#include <log4cplus/spi/loggingevent.h>

// How one output's records read: the layout an appender's properties name ("layout" and
// "layout.*"), turned into bytes on the thread that made the record. A PatternLayout (and a
// SimpleLayout, the pattern "%p - %m%n") is compiled once into a list of pieces, which gives
// what log4cplus's PatternLayout gives, byte for byte, at a fraction of its cost: the date is
// formatted once a second (only %q and %Q change within one), the rest is copied. A pattern
// with a conversion this class does not know (%r), and any other layout, is formatted by
// log4cplus's own layout.
//
// One format is used by one thread at a time (its caches are its own); copy it for another.
class LogFormat {
 public:
  // What a record is made of; `event`, when there is one, gives the rest (thread, NDC, file,
  // line, function).
  struct Fields {
    log4cplus::helpers::Time time;
    log4cplus::LogLevel level;
    std::string_view logger;
    std::string_view message;
    const log4cplus::spi::InternalLoggingEvent* event = nullptr;
  };

  // From the properties of one appender, as log4cplus's appenders read them: SimpleLayout
  // when they name no layout.
  static LogFormat fromAppender(const log4cplus::helpers::Properties& appender);
  static LogFormat fromPattern(const std::string& pattern);

  LogFormat(const LogFormat& other);
  LogFormat& operator=(const LogFormat&) = delete;
  LogFormat(LogFormat&&) noexcept;
  ~LogFormat();

  void append(std::string& out, const log4cplus::spi::InternalLoggingEvent& event);
  // Fields without an event; a format that needsEvent() formats an event made of them
  // (makeEvent), which is slower.
  void append(std::string& out, const Fields& fields);
  // A record made of the fields alone (no NDC, no thread, no place in the code).
  static log4cplus::spi::InternalLoggingEvent makeEvent(const Fields& fields);

  // Whether the format reads more of a record than its time, level, logger and message (and
  // the MDC, which is the current thread's).
  bool needsEvent() const { return needsEvent_; }
  // Whether log4cplus's own layout formats the records (the pattern could not be compiled).
  bool usesLayout() const { return layout_ != nullptr; }

 private:
  struct Piece;
  struct DateCache;
  struct Conversion;

  explicit LogFormat(log4cplus::helpers::Properties layout, std::string layoutClass);
  // False, leaving no pieces, for a pattern with a conversion that is not in the table.
  bool compile(const std::string& pattern, unsigned ndcMaxDepth);
  // The conversion that `letter` names, if this class knows it.
  static const Conversion* conversion(char letter);
  static void setUp(Piece& piece, const Conversion& conversion, const std::string& pattern,
                    std::size_t& pos, unsigned ndcMaxDepth);
  void merge();
  static void appendPieces(std::string& out, std::vector<Piece>& pieces, const Fields& fields);
  static void applyWidth(std::string& out, std::size_t start, const Piece& piece);

  // What the format was made from, for a copy.
  const log4cplus::helpers::Properties properties_;
  const std::string layoutClass_;

  std::vector<Piece> pieces_;
  bool needsEvent_ = false;
  std::unique_ptr<log4cplus::Layout> layout_;
};
