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
  enum class Kind {
    LITERAL,
    LOGGER,
    DATE,
    MESSAGE,
    NEWLINE,
    LEVEL,
    NDC,
    MDC,
    THREAD,
    THREAD2,
    PROCESS,
    FILE,
    LINE,
    LOCATION,
    FUNCTION,
    BASENAME,
    ENVIRONMENT,
  };

  Kind kind = Kind::LITERAL;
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
    compile(properties_.getProperty(key), ndcMaxDepth);
    if (!pieces_.empty()) {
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

// log4cplus's PatternParser, state for state, so that a pattern reads as it always did
// (its quirks included: a '%' at the very end is a literal, an unknown conversion is printed
// as written). Leaves no pieces for a pattern with a conversion not compiled here.
void LogFormat::compile(const std::string& pattern, unsigned ndcMaxDepth) {
  enum State { LITERAL_STATE, CONVERTER_STATE, DOT_STATE, MIN_STATE, MAX_STATE };
  State state = LITERAL_STATE;
  std::string literal;
  Piece info;
  std::size_t pos = 0;
  bool known = true;

  const auto flushLiteral = [&] {
    if (!literal.empty()) {
      Piece piece;
      piece.text = literal;
      pieces_.push_back(std::move(piece));
    }
    literal.clear();
  };
  const auto option = [&]() -> std::string {
    if (pos < pattern.size() && pattern[pos] == '{') {
      const auto end = pattern.find('}', pos);
      if (end != std::string::npos) {
        std::string value = pattern.substr(pos + 1, end - pos - 1);
        pos = end + 1;
        return value;
      }
      pos = pattern.size();
    }
    return {};
  };
  const auto finish = [&](char c) {
    Piece piece = info;
    using Kind = Piece::Kind;
    switch (c) {
      case 'b':
        piece.kind = Kind::BASENAME;
        break;
      case 'c': {
        piece.kind = Kind::LOGGER;
        const auto precision = option();
        piece.precision = precision.empty() ? 0 : std::atoi(precision.c_str());
        break;
      }
      case 'd':
      case 'D': {
        auto format = option();
        piece.kind = Kind::DATE;
        piece.text = format.empty() ? "%Y-%m-%d %H:%M:%S" : format;
        piece.date = std::make_shared<DateCache>(piece.text, c == 'd');
        break;
      }
      case 'E':
        piece.kind = Kind::ENVIRONMENT;
        piece.text = option();
        break;
      case 'F':
        piece.kind = Kind::FILE;
        break;
      case 'h':
      case 'H':
        piece.kind = Kind::LITERAL;
        piece.text = log4cplus::helpers::getHostname(c == 'H');
        break;
      case 'i':
        piece.kind = Kind::PROCESS;
        break;
      case 'l':
        piece.kind = Kind::LOCATION;
        break;
      case 'L':
        piece.kind = Kind::LINE;
        break;
      case 'm':
        piece.kind = Kind::MESSAGE;
        break;
      case 'M':
        piece.kind = Kind::FUNCTION;
        break;
      case 'n':
        piece.kind = Kind::NEWLINE;
        break;
      case 'p':
        piece.kind = Kind::LEVEL;
        break;
      case 't':
        piece.kind = Kind::THREAD;
        break;
      case 'T':
        piece.kind = Kind::THREAD2;
        break;
      case 'x':
        piece.kind = Kind::NDC;
        piece.precision = static_cast<int>(ndcMaxDepth);
        break;
      case 'X':
        piece.kind = Kind::MDC;
        piece.text = option();
        break;
      case 'r':
        known = false;
        break;  // the time since start: log4cplus keeps its base
      default:
        // Printed as written, without the formatting.
        piece = Piece{};
        piece.text = literal;
        break;
    }
    needsEvent_ = needsEvent_ || piece.kind == Piece::Kind::NDC ||
                  piece.kind == Piece::Kind::THREAD || piece.kind == Piece::Kind::THREAD2 ||
                  piece.kind == Piece::Kind::FILE || piece.kind == Piece::Kind::LINE ||
                  piece.kind == Piece::Kind::LOCATION || piece.kind == Piece::Kind::FUNCTION ||
                  piece.kind == Piece::Kind::BASENAME;
    pieces_.push_back(std::move(piece));
    literal.clear();
    state = LITERAL_STATE;
    info = Piece{};
  };

  while (pos < pattern.size()) {
    const char c = pattern[pos++];
    switch (state) {
      case LITERAL_STATE:
        if (pos == pattern.size()) {
          literal += c;
        } else if (c == '%') {
          if (pattern[pos] == '%') {
            literal += c;
            ++pos;
          } else {
            flushLiteral();
            literal += c;
            state = CONVERTER_STATE;
            info = Piece{};
          }
        } else {
          literal += c;
        }
        break;
      case CONVERTER_STATE:
        literal += c;
        if (c == '-') {
          info.leftAlign = true;
        } else if (c == '.') {
          state = DOT_STATE;
        } else if (c >= '0' && c <= '9') {
          info.minLength = c - '0';
          state = MIN_STATE;
        } else {
          finish(c);
        }
        break;
      case MIN_STATE:
        literal += c;
        if (c >= '0' && c <= '9') {
          info.minLength = info.minLength * 10 + (c - '0');
        } else if (c == '.') {
          state = DOT_STATE;
        } else {
          finish(c);
        }
        break;
      case DOT_STATE:
        literal += c;
        if (c == '-') {
          info.trimStart = false;
        } else if (c >= '0' && c <= '9') {
          info.maxLength = static_cast<std::size_t>(c - '0');
          state = MAX_STATE;
        } else {
          state = LITERAL_STATE;
        }
        break;
      case MAX_STATE:
        literal += c;
        if (c >= '0' && c <= '9') {
          info.maxLength = info.maxLength * 10 + static_cast<std::size_t>(c - '0');
        } else {
          finish(c);
          state = LITERAL_STATE;
        }
        break;
    }
  }
  flushLiteral();
  if (!known) {
    pieces_.clear();
    needsEvent_ = false;
    return;
  }
  if (pieces_.empty()) {
    Piece message;  // log4cplus's default for an empty pattern
    message.kind = Piece::Kind::MESSAGE;
    pieces_.push_back(std::move(message));
  }
  // Fewer pieces to walk for each record: a plain newline is a literal, and literals that
  // follow one another are one.
  std::vector<Piece> merged;
  for (auto& piece : pieces_) {
    if (piece.kind == Piece::Kind::NEWLINE && !piece.formatted()) {
      piece.kind = Piece::Kind::LITERAL;
      piece.text = "\n";
    }
    const bool literal = piece.kind == Piece::Kind::LITERAL && !piece.formatted();
    if (literal && !merged.empty() && merged.back().kind == Piece::Kind::LITERAL &&
        !merged.back().formatted()) {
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
  const Fields fields{event.getTimestamp(), event.getLogLevel(), event.getLoggerName(),
                      event.getMessage(), &event};
  for (auto& piece : pieces_) {
    appendPiece(out, piece, fields);
  }
}

void LogFormat::append(std::string& out, const Fields& fields) {
  if (layout_ || needsEvent_) {
    // Reads more than the fields (the thread, the NDC, the place in the code): an event made of
    // them has those empty.
    append(out, makeEvent(fields));
    return;
  }
  for (auto& piece : pieces_) {
    appendPiece(out, piece, fields);
  }
}

void LogFormat::appendPiece(std::string& out, Piece& piece, const Fields& fields) {
  using Kind = Piece::Kind;
  const std::size_t start = out.size();
  const auto* event = fields.event;
  switch (piece.kind) {
    case Kind::LITERAL:
      out.append(piece.text);
      break;
    case Kind::LOGGER: {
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
      break;
    }
    case Kind::DATE:
      piece.date->append(out, fields.time);
      break;
    case Kind::MESSAGE:
      out.append(fields.message);
      break;
    case Kind::NEWLINE:
      out.push_back('\n');
      break;
    case Kind::LEVEL:
      if (piece.level != fields.level || piece.levelText.empty()) {
        piece.levelText = log4cplus::getLogLevelManager().toString(fields.level);
        applyWidth(piece.levelText, 0, piece);
        piece.level = fields.level;
      }
      out.append(piece.levelText);
      return;
    case Kind::NDC: {
      const std::string& text = event->getNDC();
      std::size_t end = std::string::npos;
      if (piece.precision > 0) {
        end = text.find(' ');
        for (int i = 1; i < piece.precision && end != std::string::npos; ++i) {
          end = text.find(' ', end + 1);
        }
      }
      out.append(text, 0, end);
      break;
    }
    case Kind::MDC: {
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
      break;
    }
    case Kind::THREAD:
      out.append(event->getThread());
      break;
    case Kind::THREAD2:
      out.append(event->getThread2());
      break;
#ifdef _WIN32
    case Kind::PROCESS:
      out.append(std::to_string(_getpid()));
      break;
#else
    case Kind::PROCESS:
      out.append(std::to_string(::getpid()));
      break;
#endif
    case Kind::FILE:
      out.append(event->getFile());
      break;
    case Kind::LINE:
      if (event->getLine() != -1) {
        out.append(std::to_string(event->getLine()));
      }
      break;
    case Kind::LOCATION:
      if (!event->getFile().empty()) {
        out.append(event->getFile()).append(":").append(std::to_string(event->getLine()));
      } else {
        out.append(":");
      }
      break;
    case Kind::FUNCTION:
      out.append(event->getFunction());
      break;
    case Kind::BASENAME:
      out.append(basename(event->getFile()));
      break;
    case Kind::ENVIRONMENT:
      if (const char* value = std::getenv(piece.text.c_str())) {
        out.append(value);
      }
      break;
  }
  if (piece.formatted()) {
    applyWidth(out, start, piece);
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
