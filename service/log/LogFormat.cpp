#include "LogFormat.h"

#include <cstdlib>
#include <limits>
#include <sstream>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <log4cplus/helpers/socket.h>
#include <log4cplus/mdc.h>
#include <log4cplus/spi/factory.h>
#include <log4cplus/spi/loggingevent.h>

namespace {

using log4cplus::helpers::Time;

constexpr const char* PATTERN_LAYOUT = "log4cplus::PatternLayout";
constexpr const char* SIMPLE_LAYOUT = "log4cplus::SimpleLayout";
// What log4cplus's SimpleLayout writes.
constexpr const char* SIMPLE_PATTERN = "%p - %m%n";

// The fraction of the second of a date, as log4cplus's %q ("SSS") and %Q ("SSS.uuu") give it.
void appendFraction(std::string& out, Time time, bool withMicros) {
  using namespace std::chrono;
  const auto micros = (time - time_point_cast<seconds>(time)).count();
  const auto digit = [](long long value) { return static_cast<char>('0' + value % 10); };
  const long long millis = micros / 1000;
  out.append({digit(millis / 100), digit(millis / 10), digit(millis)});
  if (withMicros) {
    const long long rest = micros % 1000;
    out.append({'.', digit(rest / 100), digit(rest / 10), digit(rest)});
  }
}

std::string_view basename(std::string_view file) {
  const auto slash = file.find_last_of("/\\");
  return slash == std::string_view::npos ? file : file.substr(slash + 1);
}

}  // namespace

// A date of the pattern, as log4cplus formats it (helpers::getFormattedTime), split where
// the fraction of the second goes: the rest changes once a second and is formatted then.
struct LogFormat::DateCache {
  struct Part {
    std::string strftime;  // a format with neither %q nor %Q
    int fraction = 0;      // 0: none; 1: %q; 2: %Q
  };

  DateCache(const std::string& format, bool gmt) : gmt(gmt) {
    Part part;
    bool percent = false;
    for (const char c : format) {
      if (!percent) {
        if (c == '%') {
          percent = true;
        } else {
          part.strftime.push_back(c);
        }
        continue;
      }
      percent = false;
      if (c == 'q' || c == 'Q') {
        part.fraction = c == 'q' ? 1 : 2;
        parts.push_back(std::move(part));
        part = Part{};
      } else {
        part.strftime.push_back('%');
        part.strftime.push_back(c);
      }
    }
    // A lone '%' at the end is dropped, as log4cplus drops it.
    parts.push_back(std::move(part));
    formatted.resize(parts.size());
  }

  void append(std::string& out, Time time) {
    const auto second = std::chrono::time_point_cast<std::chrono::seconds>(time);
    if (!valid || second != cachedSecond) {
      for (std::size_t i = 0; i < parts.size(); ++i) {
        formatted[i] = parts[i].strftime.empty()
                           ? std::string()
                           : log4cplus::helpers::getFormattedTime(parts[i].strftime, time, gmt);
      }
      cachedSecond = second;
      valid = true;
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
      out.append(formatted[i]);
      if (parts[i].fraction != 0) {
        appendFraction(out, time, parts[i].fraction == 2);
      }
    }
  }

  const bool gmt;
  std::vector<Part> parts;
  std::vector<std::string> formatted;
  std::chrono::time_point<std::chrono::system_clock, std::chrono::seconds> cachedSecond;
  bool valid = false;
};

// One conversion of the pattern, or a literal, with log4cplus's formatting of its width.
struct LogFormat::Piece {
  using Write = void (*)(std::string& out, Piece& piece, const Fields& fields);

  static void literal(std::string& out, Piece& piece, const Fields& /*fields*/) {
    out.append(piece.text);
  }

  Write write = &literal;
  bool widthApplied = false;  // write() applies the width itself
  int minLength = -1;
  std::size_t maxLength = std::numeric_limits<std::size_t>::max();
  bool leftAlign = false;
  bool trimStart = true;
  std::string text;  // the literal, the MDC key, the variable's name
  int precision = 0;
  std::shared_ptr<DateCache> date;  // a copy of the format gets a cache of its own
  // The last level's text, formatted: records of one level follow one another.
  log4cplus::LogLevel level = log4cplus::NOT_SET_LOG_LEVEL;
  std::string levelText;

  bool formatted() const {
    return minLength >= 0 || maxLength != std::numeric_limits<std::size_t>::max();
  }
  bool plainLiteral() const { return write == &literal && !formatted(); }
};

// What a conversion letter of log4cplus's PatternLayout reads from the pattern and writes.
struct LogFormat::Conversion {
  // What follows the letter in braces, if anything: how it sets the piece up.
  enum class Option {
    NONE,
    PRECISION,   // a number: how many of the name's last parts (%c{2})
    UTC_DATE,    // a date format (%d{...}), in UTC
    LOCAL_DATE,  // a date format (%D{...}), in local time
    KEY,         // a name (%X{host}, %E{HOME})
    NDC_DEPTH,   // none, the layout's NDCMaxDepth counts
    HOST_NAME,   // none: the host's name, made once
    FULL_HOST_NAME,
  };

  char letter;
  Option option;
  // Reads more of a record than its time, level, logger, message and the MDC.
  bool needsEvent;
  Piece::Write write;
  bool widthApplied = false;
};

LogFormat::LogFormat(log4cplus::helpers::Properties layout, std::string layoutClass)
    : properties_(std::move(layout)), layoutClass_(std::move(layoutClass)) {
  if (layoutClass_ == SIMPLE_LAYOUT) {
    compile(SIMPLE_PATTERN, 0);
    return;
  }
  if (layoutClass_ == PATTERN_LAYOUT) {
    unsigned ndcMaxDepth = 0;
    properties_.getUInt(ndcMaxDepth, "NDCMaxDepth");
    const char* key = properties_.exists("ConversionPattern") ? "ConversionPattern" : "Pattern";
    if (compile(properties_.getProperty(key), ndcMaxDepth)) {
      return;
    }
  }
  auto* factory = log4cplus::spi::getLayoutFactoryRegistry().get(layoutClass_);
  layout_ = factory != nullptr ? factory->createObject(properties_)
                               : std::make_unique<log4cplus::SimpleLayout>();
  needsEvent_ = true;
}

LogFormat LogFormat::fromAppender(const log4cplus::helpers::Properties& appender) {
  if (!appender.exists("layout")) {
    return LogFormat({}, SIMPLE_LAYOUT);
  }
  return LogFormat(appender.getPropertySubset("layout."), appender.getProperty("layout"));
}

log4cplus::spi::InternalLoggingEvent LogFormat::makeEvent(const Fields& fields) {
  return log4cplus::spi::InternalLoggingEvent(
      std::string(fields.logger), fields.level, std::string(), {}, std::string(fields.message),
      std::string(), std::string(), fields.time, std::string(), -1);
}

LogFormat LogFormat::fromPattern(const std::string& pattern) {
  log4cplus::helpers::Properties properties;
  properties.setProperty("ConversionPattern", pattern);
  return LogFormat(std::move(properties), PATTERN_LAYOUT);
}

LogFormat::LogFormat(const LogFormat& other) : LogFormat(other.properties_, other.layoutClass_) {}

LogFormat::LogFormat(LogFormat&&) noexcept = default;
LogFormat::~LogFormat() = default;

const LogFormat::Conversion* LogFormat::conversion(char letter) {
  using Option = Conversion::Option;
  // Every conversion of log4cplus's PatternLayout but %r (the time since log4cplus started,
  // whose base it keeps to itself).
  static const Conversion TABLE[] = {
      {'b', Option::NONE, true,
       [](std::string& out, Piece&, const Fields& fields) {
         out.append(basename(fields.event->getFile()));
       }},
      {'c', Option::PRECISION, false,
       [](std::string& out, Piece& piece, const Fields& fields) {
         // As log4cplus counts, unsigned wrap-around included.
         std::string_view name = fields.logger;
         if (piece.precision > 0) {
           std::size_t end = name.size() - 1;
           for (int i = piece.precision; i > 0 && end != std::string_view::npos; --i) {
             end = name.rfind('.', end - 1);
           }
           if (end != std::string_view::npos) {
             name.remove_prefix(end + 1);
           }
         }
         out.append(name);
       }},
      {'d', Option::UTC_DATE, false,
       [](std::string& out, Piece& piece, const Fields& fields) {
         piece.date->append(out, fields.time);
       }},
      {'D', Option::LOCAL_DATE, false,
       [](std::string& out, Piece& piece, const Fields& fields) {
         piece.date->append(out, fields.time);
       }},
      {'E', Option::KEY, false,
       [](std::string& out, Piece& piece, const Fields&) {
         if (const char* value = std::getenv(piece.text.c_str())) {
           out.append(value);
         }
       }},
      {'F', Option::NONE, true,
       [](std::string& out, Piece&, const Fields& fields) { out.append(fields.event->getFile()); }},
      {'h', Option::HOST_NAME, false, &Piece::literal},
      {'H', Option::FULL_HOST_NAME, false, &Piece::literal},
      {'i', Option::NONE, false,
       [](std::string& out, Piece&, const Fields&) {
#ifdef _WIN32
         out.append(std::to_string(_getpid()));
#else
         out.append(std::to_string(::getpid()));
#endif
       }},
      {'l', Option::NONE, true,
       [](std::string& out, Piece&, const Fields& fields) {
         const auto& event = *fields.event;
         if (!event.getFile().empty()) {
           out.append(event.getFile()).append(":").append(std::to_string(event.getLine()));
         } else {
           out.append(":");
         }
       }},
      {'L', Option::NONE, true,
       [](std::string& out, Piece&, const Fields& fields) {
         if (fields.event->getLine() != -1) {
           out.append(std::to_string(fields.event->getLine()));
         }
       }},
      {'m', Option::NONE, false,
       [](std::string& out, Piece&, const Fields& fields) { out.append(fields.message); }},
      {'M', Option::NONE, true,
       [](std::string& out, Piece&, const Fields& fields) {
         out.append(fields.event->getFunction());
       }},
      {'n', Option::NONE, false,
       [](std::string& out, Piece&, const Fields&) { out.push_back('\n'); }},
      {'p', Option::NONE, false,
       [](std::string& out, Piece& piece, const Fields& fields) {
         if (piece.level != fields.level || piece.levelText.empty()) {
           piece.levelText = log4cplus::getLogLevelManager().toString(fields.level);
           applyWidth(piece.levelText, 0, piece);
           piece.level = fields.level;
         }
         out.append(piece.levelText);
       },
       true},
      {'t', Option::NONE, true,
       [](std::string& out, Piece&, const Fields& fields) {
         out.append(fields.event->getThread());
       }},
      {'T', Option::NONE, true,
       [](std::string& out, Piece&, const Fields& fields) {
         out.append(fields.event->getThread2());
       }},
      {'x', Option::NDC_DEPTH, true,
       [](std::string& out, Piece& piece, const Fields& fields) {
         const std::string& text = fields.event->getNDC();
         std::size_t end = std::string::npos;
         if (piece.precision > 0) {
           end = text.find(' ');
           for (int i = 1; i < piece.precision && end != std::string::npos; ++i) {
             end = text.find(' ', end + 1);
           }
         }
         out.append(text, 0, end);
       }},
      {'X', Option::KEY, false,
       [](std::string& out, Piece& piece, const Fields&) {
         // The thread's own context: records are formatted on the thread that made them.
         const auto& context = log4cplus::getMDC().getContext();
         if (!piece.text.empty()) {
           const auto found = context.find(piece.text);
           if (found != context.end()) {
             out.append(found->second);
           }
         } else {
           for (const auto& [key, value] : context) {
             out.append("{").append(key).append(", ").append(value).append("}");
           }
         }
       }},
  };
  for (const auto& conversion : TABLE) {
    if (conversion.letter == letter) {
      return &conversion;
    }
  }
  return nullptr;
}

// log4cplus's PatternParser, state for state, so that a pattern reads as it always did
// (its quirks included: a '%' at the very end is a literal, and so is a width cut short).
bool LogFormat::compile(const std::string& pattern, unsigned ndcMaxDepth) {
  enum class State { LITERAL, CONVERTER, MIN, DOT, MAX };
  State state = State::LITERAL;
  std::string literal;  // since the last piece, a conversion as written so far included
  Piece piece;          // the conversion being read
  std::size_t pos = 0;

  const auto flushLiteral = [&] {
    if (!literal.empty()) {
      Piece text;
      text.text = std::move(literal);
      pieces_.push_back(std::move(text));
    }
    literal.clear();
  };

  while (pos < pattern.size()) {
    const char c = pattern[pos++];
    if (state == State::LITERAL) {
      if (c == '%' && pos < pattern.size() && pattern[pos] == '%') {
        ++pos;
      } else if (c == '%' && pos < pattern.size()) {
        flushLiteral();
        piece = Piece{};
        state = State::CONVERTER;
      }
      literal += c;
      continue;
    }
    literal += c;
    const bool digit = c >= '0' && c <= '9';
    if (state == State::DOT) {
      if (c == '-') {
        piece.trimStart = false;
      } else if (digit) {
        piece.maxLength = static_cast<std::size_t>(c - '0');
        state = State::MAX;
      } else {
        state = State::LITERAL;
      }
      continue;
    }
    if (state == State::CONVERTER && c == '-') {
      piece.leftAlign = true;
      continue;
    }
    if (state != State::MAX && c == '.') {
      state = State::DOT;
      continue;
    }
    if (digit && state == State::MAX) {
      piece.maxLength = piece.maxLength * 10 + static_cast<std::size_t>(c - '0');
      continue;
    }
    if (digit) {
      piece.minLength = (state == State::MIN ? piece.minLength * 10 : 0) + (c - '0');
      state = State::MIN;
      continue;
    }
    // The letter that ends the conversion.
    const Conversion* found = conversion(c);
    if (found == nullptr) {
      pieces_.clear();
      needsEvent_ = false;
      return false;
    }
    setUp(piece, *found, pattern, pos, ndcMaxDepth);
    needsEvent_ = needsEvent_ || found->needsEvent;
    pieces_.push_back(std::move(piece));
    literal.clear();
    state = State::LITERAL;
  }
  flushLiteral();
  if (pieces_.empty()) {
    Piece message;  // log4cplus's default for an empty pattern
    message.write = conversion('m')->write;
    pieces_.push_back(std::move(message));
  }
  merge();
  return true;
}

// A conversion's piece, from what follows its letter at `pos` (in braces), which it moves past;
// an opening brace never closed takes the rest of the pattern.
void LogFormat::setUp(Piece& piece, const Conversion& conversion, const std::string& pattern,
                      std::size_t& pos, unsigned ndcMaxDepth) {
  using Option = Conversion::Option;
  const auto braced = [&]() -> std::string {
    if (pos >= pattern.size() || pattern[pos] != '{') {
      return {};
    }
    const auto end = pattern.find('}', pos);
    if (end == std::string::npos) {
      pos = pattern.size();
      return {};
    }
    std::string value = pattern.substr(pos + 1, end - pos - 1);
    pos = end + 1;
    return value;
  };
  piece.write = conversion.write;
  piece.widthApplied = conversion.widthApplied;
  switch (conversion.option) {
    case Option::NONE:
      break;
    case Option::PRECISION: {
      const auto precision = braced();
      piece.precision = precision.empty() ? 0 : std::atoi(precision.c_str());
      break;
    }
    case Option::UTC_DATE:
    case Option::LOCAL_DATE: {
      const auto format = braced();
      piece.text = format.empty() ? "%Y-%m-%d %H:%M:%S" : format;
      piece.date = std::make_shared<DateCache>(piece.text, conversion.option == Option::UTC_DATE);
      break;
    }
    case Option::KEY:
      piece.text = braced();
      break;
    case Option::NDC_DEPTH:
      piece.precision = static_cast<int>(ndcMaxDepth);
      break;
    case Option::HOST_NAME:
    case Option::FULL_HOST_NAME:
      piece.text = log4cplus::helpers::getHostname(conversion.option == Option::FULL_HOST_NAME);
      break;
  }
}

// Fewer pieces to walk for each record: a plain newline is a literal, and literals that
// follow one another are one.
void LogFormat::merge() {
  const auto newline = conversion('n')->write;
  std::vector<Piece> merged;
  for (auto& piece : pieces_) {
    if (piece.write == newline && !piece.formatted()) {
      piece.write = &Piece::literal;
      piece.text = "\n";
    }
    if (piece.plainLiteral() && !merged.empty() && merged.back().plainLiteral()) {
      merged.back().text += piece.text;
    } else {
      merged.push_back(std::move(piece));
    }
  }
  pieces_ = std::move(merged);
}

void LogFormat::append(std::string& out, const log4cplus::spi::InternalLoggingEvent& event) {
  if (layout_) {
    std::ostringstream stream;
    layout_->formatAndAppend(stream, event);
    out.append(stream.str());
    return;
  }
  appendPieces(out, pieces_,
               {event.getTimestamp(), event.getLogLevel(), event.getLoggerName(),
                event.getMessage(), &event});
}

void LogFormat::append(std::string& out, const Fields& fields) {
  if (layout_ || needsEvent_) {
    // Reads more than the fields (the thread, the NDC, the place in the code): an event made of
    // them has those empty.
    append(out, makeEvent(fields));
    return;
  }
  appendPieces(out, pieces_, fields);
}

void LogFormat::appendPieces(std::string& out, std::vector<Piece>& pieces, const Fields& fields) {
  for (auto& piece : pieces) {
    const std::size_t start = out.size();
    piece.write(out, piece, fields);
    if (piece.formatted() && !piece.widthApplied) {
      applyWidth(out, start, piece);
    }
  }
}

// What log4cplus's PatternConverter does to a conversion's text from `start` on.
void LogFormat::applyWidth(std::string& out, std::size_t start, const Piece& piece) {
  const std::size_t length = out.size() - start;
  if (length > piece.maxLength) {
    if (piece.trimStart) {
      out.erase(start, length - piece.maxLength);
    } else {
      out.resize(start + piece.maxLength);
    }
  } else if (piece.minLength >= 0 && length < static_cast<std::size_t>(piece.minLength)) {
    const std::size_t padding = static_cast<std::size_t>(piece.minLength) - length;
    if (piece.leftAlign) {
      out.append(padding, ' ');
    } else {
      out.insert(start, padding, ' ');
    }
  }
}
