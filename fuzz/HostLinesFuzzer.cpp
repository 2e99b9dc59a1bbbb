// Reads the input as hosts.txt, as the service does at start-up, at a reload and for --check.
//
// Beyond the sanitizers, the promises of the host-line parser are checked:
// - every line is one of four things, and the same whether it is read alone or among the
//   others: a comment, which gives nothing and is told nothing; a host, whose fields, written
//   back as host;port;password, read as the same host (among the others, a host an earlier line
//   lists already is a line skipped with one warning naming that line); a line skipped with
//   exactly one warning; or the bad port that ends the reading. Each line neither blank nor a
//   comment after the blank one that ends the reading has its one warning too;
// - the bad port's text shows the line up to its password field and "***" from there on;
// - nothing told depends on a password: with every password field (and what follows it on
//   its line) changed, byte for byte, into another of the same shape, the warnings and the
//   bad port's text are the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "HostsFile.h"
#include "LoadWarnings.h"
#include "TextFile.h"

namespace {

void require(bool holds, const char* what, const std::string& detail = {}) {
  if (!holds) {
    std::fprintf(stderr, "host_lines: %s\n  %s\n", what, detail.c_str());
    std::abort();
  }
}

// One warning as the parser told it, its "hosts.txt line <n>" left out, so that a line's
// warnings read alike wherever the line stands.
struct Told {
  std::size_t line;
  LoadWarnings::Kind kind;
  std::string rest;

  bool operator==(const Told&) const = default;
};

bool sameHost(const HostLine& a, const HostLine& b) {
  return a.hostname == b.hostname && a.port == b.port && a.password == b.password;
}

std::string describe(const HostLine& host) {
  return "[" + host.hostname + "] " + std::to_string(host.port) + " [" + host.password + "]";
}

// What one reading gave.
struct Reading {
  std::vector<HostLine> hosts;
  std::vector<Told> told;
  std::optional<std::string> badPort;  // the masked line, as the fatal line shows it
  std::string badPortMessage;          // as --check and a reload tell it
  std::size_t notLoaded = 0;
};

Reading read(std::string_view contents) {
  std::ostringstream printed;  // the warnings as --check prints them, not wanted here
  LoadWarnings warnings(printed);
  Reading reading;
  try {
    HostsFile::parse(contents, warnings, reading.hosts);
  } catch (const BadHostLine& e) {
    reading.badPort = e.line();
    reading.badPortMessage = e.message();
  }
  for (const auto& warning : warnings.told()) {
    require(warning.file == HostsFile::NAME, "a warning about another file", warning.text);
    const std::string where = warning.file + " line " + std::to_string(warning.line);
    require(warning.text.starts_with(where), "a warning that does not start with its line",
            warning.text);
    reading.told.push_back({warning.line, warning.kind, warning.text.substr(where.size())});
  }
  reading.notLoaded = warnings.notLoaded();
  return reading;
}

// One line read as a file of its own (with a mark in front of it when the line starts with
// the bytes of one, which the reading of a file skips once).
Reading readAlone(const std::string& line) {
  return read(TextFile::readableAsWritten(line));
}

// The line up to and with its second ';', then "***".
std::string masked(const std::string& line) {
  const std::size_t first = line.find(';');
  const std::size_t second = first == std::string::npos ? first : line.find(';', first + 1);
  require(second != std::string::npos, "a bad port on a line without three fields", line);
  return line.substr(0, second + 1) + "***";
}

// Each line alone is a host, a skipped line or the bad port, and the whole file reads as its
// lines read one by one.
void checkLineByLine(std::string_view contents, const Reading& whole) {
  const auto lines = TextFile::splitLines(contents);
  Reading expected;
  std::vector<std::size_t> lineOf;  // of each expected host
  for (std::size_t i = 0; i < lines.records.size() && !expected.badPort; ++i) {
    const std::string& line = lines.records[i];
    const Reading alone = readAlone(line);
    const bool host = alone.hosts.size() == 1 && alone.notLoaded == 0 && !alone.badPort;
    const bool skipped =
        alone.hosts.empty() && alone.notLoaded == 1 && alone.told.size() == 1 && !alone.badPort;
    const bool badPort = alone.hosts.empty() && alone.told.empty() && alone.badPort;
    const bool comment = alone.hosts.empty() && alone.told.empty() && !alone.badPort;
    require(comment == TextFile::isComment(line), "a comment read as more, or a line as nothing",
            line);
    require(host || skipped || badPort || comment,
            "a line that is neither a host, nor skipped with one warning, nor a bad port", line);
    if (host) {
      const HostLine& taken = alone.hosts.front();
      const auto earlier = std::find_if(
          expected.hosts.begin(), expected.hosts.end(),
          [&](const HostLine& h) { return h.hostname == taken.hostname && h.port == taken.port; });
      if (earlier != expected.hosts.end()) {
        expected.told.push_back({i + 1, LoadWarnings::Kind::LINE_NOT_LOADED,
                                 " not loaded: line " +
                                     std::to_string(lineOf[earlier - expected.hosts.begin()]) +
                                     " lists the host " + taken.hostname + ":" +
                                     std::to_string(taken.port) + " already"});
        continue;
      }
    }
    for (const auto& told : alone.told) {
      expected.told.push_back({i + 1, told.kind, told.rest});
    }
    if (host) {
      const HostLine& taken = alone.hosts.front();
      expected.hosts.push_back(taken);
      lineOf.push_back(i + 1);
      const std::string written =
          taken.hostname + ";" + std::to_string(taken.port) + ";" + taken.password;
      const Reading back = readAlone(written);
      require(back.hosts.size() == 1 && back.notLoaded == 0 && !back.badPort &&
                  sameHost(back.hosts.front(), taken),
              "a host written back does not read as the same host", describe(taken));
    }
    if (badPort) {
      require(*alone.badPort == masked(line), "the bad port's line is not masked from its password",
              *alone.badPort);
      require(alone.badPortMessage == "Bad port in host line: " + masked(line),
              "the bad port is told otherwise than its masked line", alone.badPortMessage);
      expected.badPort = alone.badPort;
    }
  }
  if (!expected.badPort) {
    const std::size_t blank = lines.records.size() + 1;
    for (std::size_t i = 1; i < lines.rest.size(); ++i) {
      if (!TextFile::isBlank(lines.rest[i]) && !TextFile::isComment(lines.rest[i])) {
        expected.told.push_back(
            {blank + i, LoadWarnings::Kind::LINE_NOT_LOADED,
             " not loaded: it follows the blank line " + std::to_string(blank)});
      }
    }
  }
  require(whole.told == expected.told, "the file's warnings are not those of its lines");
  require(whole.badPort == expected.badPort, "the file's bad port is not that of its lines");
  require(whole.hosts.size() == expected.hosts.size(),
          "the file's hosts are not those of its lines");
  for (std::size_t i = 0; i < whole.hosts.size(); ++i) {
    require(sameHost(whole.hosts[i], expected.hosts[i]),
            "the file's hosts are not those of its lines", describe(whole.hosts[i]));
  }
}

// The text with every byte from the third field of a line on changed into another of the same
// shape: ';' and bytes at or below the space (line ends among them) stay.
std::string otherPasswords(std::string_view contents) {
  std::string changed(contents);
  std::size_t separators = 0;
  for (char& c : changed) {
    if (c == '\r' || c == '\n') {
      separators = 0;
    } else if (c == ';') {
      ++separators;
    } else if (separators >= 2 && static_cast<unsigned char>(c) > 0x20) {
      c = c == 'x' ? 'y' : 'x';
    }
  }
  return changed;
}

void checkPasswordsUntold(std::string_view contents, const Reading& whole) {
  const Reading other = read(otherPasswords(contents));
  require(other.told == whole.told, "a warning depends on a password");
  require(other.badPort == whole.badPort, "the bad port's text depends on a password");
  require(other.hosts.size() == whole.hosts.size(), "the hosts read depend on a password");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view contents(reinterpret_cast<const char*>(data), size);
  const Reading whole = read(contents);
  checkLineByLine(contents, whole);
  checkPasswordsUntold(contents, whole);
  return 0;
}
