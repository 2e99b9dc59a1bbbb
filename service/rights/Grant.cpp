/*
 * Reads one field of a rights file into a Grant and works out where and until when it applies.
 * readGrant peels the field from its end: first the date after '~', then the host after '@', and
 * what is left is the name, looked up through GrantNames. Day checks dates and turns them into
 * instants, while Reach tests hosts and intersects two limits. A field that cannot be read comes
 * back as a message instead of a Grant.
 */
#include "Grant.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>

#include "AsciiCase.h"

namespace {

std::string lowerCase(std::string_view text) {
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), asciiLower<char>);
  return lowered;
}

std::optional<int> number(std::string_view digits) {
  // Nine digits at most, so the value always fits an int (999999999 is below 2147483647) and
  // from_chars cannot overflow. Signs and blanks are refused too.
  if (digits.empty() || digits.size() > 9 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  int value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return value;
}

int daysIn(int year, int month) {
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2000 is a leap year, being divisible by 400; 2100 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // `month` must be 1 to 12, as it indexes the table.
  return month == 2 && leap ? 29 : DAYS[month - 1];
}

}  // namespace

Reach::Reach(std::string hostname, std::optional<int> port)
    : hostname_(lowerCase(hostname)), port_(port) {}

Reach Reach::nowhere() {
  Reach reach;
  reach.nowhere_ = true;
  return reach;
}

bool Reach::covers(const HostRef& host) const {
  if (nowhere_) {
    return false;
  }
  if (!hostname_) {
    return true;
  }
  // Port and length are compared first, so a lower-case copy is made only for a name that could
  // match.
  return (!port_ || *port_ == host.port) && host.hostname.size() == hostname_->size() &&
         lowerCase(host.hostname) == *hostname_;
}

Reach Reach::within(const Reach& other) const {
  if (nowhere_ || other.nowhere_) {
    return nowhere();
  }
  if (!hostname_) {
    return other;
  }
  if (!other.hostname_) {
    return *this;
  }
  // Two ports clash only when both are given; a missing port stands for every port.
  if (*hostname_ != *other.hostname_ || (port_ && other.port_ && *port_ != *other.port_)) {
    return nowhere();
  }
  Reach both = *this;
  both.port_ = port_ ? port_ : other.port_;
  return both;
}

std::string Reach::describe() const {
  if (nowhere_) {
    return "no host";
  }
  if (!hostname_) {
    return "all hosts";
  }
  return port_ ? *hostname_ + ":" + std::to_string(*port_) : "every port of " + *hostname_;
}

std::optional<Day> Day::parse(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
    return std::nullopt;
  }
  const auto year = number(text.substr(0, 4));
  const auto month = number(text.substr(5, 2));
  const auto day = number(text.substr(8, 2));
  // The month's range is tested before daysIn is called, which relies on it.
  if (!year || !month || !day || *year < 1970 || *month < 1 || *month > 12 || *day < 1 ||
      *day > daysIn(*year, *month)) {
    return std::nullopt;
  }
  return Day{*year, *month, *day};
}

std::string Day::text() const {
  char written[16];
  std::snprintf(written, sizeof written, "%04d-%02d-%02d", year, month, day);
  return written;
}

std::chrono::system_clock::time_point Day::endsAt() const {
  std::tm next{};
  next.tm_year = year - 1900;
  next.tm_mon = month - 1;
  next.tm_mday = day + 1;  // mktime carries it into the next month or year
  // A negative value lets mktime work out whether daylight saving time applies on that date.
  next.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&next));
}

std::optional<std::chrono::system_clock::time_point> Grant::endsAt() const {
  if (!until) {
    return std::nullopt;
  }
  return until->endsAt();
}

bool isWindowWord(std::string_view field, std::string_view window) {
  return field.size() == window.size() && lowerCase(field) == lowerCase(window);
}

std::variant<Grant, std::string> readGrant(std::string_view field, const GrantNames& names) {
  // What is not read stays told as a field that names no command, as it always was; a form that
  // is nearly right says what is wrong with it.
  const std::string noCommand = "commands.txt has no command " + std::string(field);
  const auto malformed = [&noCommand](const std::string& why) {
    return noCommand + " (" + why + ")";
  };
  Grant grant;
  grant.text = std::string(field);
  std::string_view rest = field;
  // The last '~' starts the date and must go first, or the date would be taken for part of the
  // port or host.
  if (const auto tilde = rest.rfind('~'); tilde != std::string_view::npos) {
    const std::string_view day = rest.substr(tilde + 1);
    grant.until = Day::parse(day);
    if (!grant.until) {
      return malformed(
          (day.empty() ? std::string("no date after ~") : std::string(day) + " is no date") +
          ": write YYYY-MM-DD");
    }
    rest = rest.substr(0, tilde);
  }
  const bool group = rest.starts_with('@');
  if (group) {
    grant.kind = Grant::Kind::GROUP;
    rest.remove_prefix(1);
  }
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
    const std::string_view host = rest.substr(at + 1);
    const auto colon = host.rfind(':');
    // Without a colon, `colon` is npos and substr takes the whole of `host`.
    const std::string_view hostname = host.substr(0, colon);
    std::optional<int> port;
    if (colon != std::string_view::npos) {
      port = number(host.substr(colon + 1));
      if (!port || *port < 1 || *port > 65535) {
        return malformed(std::string(host) + " is no host: write host:port or host");
      }
    }
    if (hostname.empty()) {
      return malformed(
          (host.empty() ? std::string("no host after @") : std::string(host) + " is no host") +
          ": write host:port or host");
    }
    grant.reach = Reach(std::string(hostname), port);
    rest = rest.substr(0, at);
  }
  grant.name = std::string(rest);
  if (group) {
    grant.name = lowerCase(grant.name);
    if (!names.groupsFile) {
      return noCommand;
    }
    if (grant.name.empty() || !names.isGroup(grant.name)) {
      return "groups.txt has no group " + std::string(rest);
    }
    return grant;
  }
  if (names.isCommand(grant.name)) {
    return grant;
  }
  // Tried after the commands, so a command spelled like the window's word stays a command. The
  // name is then stored in the spelling of `names.window`, whatever case was written.
  if (!names.window.empty() && isWindowWord(grant.name, names.window)) {
    grant.kind = Grant::Kind::WINDOW;
    grant.name = names.window;
    return grant;
  }
  return noCommand;
}
