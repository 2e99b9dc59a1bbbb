#include "HostsFile.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <utility>

#include "LoadWarnings.h"
#include "TextFile.h"

namespace {

// A host line fit for the log: the InSim admin password, the third field, and whatever
// follows it are masked.
std::string withoutPassword(const std::string& line) {
  const std::size_t second = line.find(';', line.find(';') + 1);
  return line.substr(0, second == std::string::npos ? 0 : second + 1) + "***";
}

// Why a line that is not host;port;password is not loaded, without a word of its password.
std::string notAHostLine(const std::string& line, std::size_t fields) {
  // The empty field at the end of the line is dropped when it is split.
  if (fields == 2 && std::count(line.begin(), line.end(), ';') >= 2) {
    return "the password is empty";
  }
  return "it has " + std::to_string(fields) + (fields == 1 ? " field" : " fields") +
         ", a host line has 3 (host;port;password)";
}

// Why a host line's port or password can never open a session, if they cannot; the password
// itself is not told.
std::optional<std::string> unusable(int port, const std::string& password) {
  if (port < 1 || port > 65535) {
    return "port " + std::to_string(port) + " is not a TCP port (1 to 65535)";
  }
  if (password.size() > HostsFile::MAX_PASSWORD_LENGTH) {
    return "the password is " + std::to_string(password.size()) +
           " bytes long; InSim takes at most " + std::to_string(HostsFile::MAX_PASSWORD_LENGTH);
  }
  return std::nullopt;
}

}  // namespace

std::optional<int> parseDecimal(std::string_view field) {
  if (field.empty() || field == "-" || field.front() == '+') {
    return std::nullopt;
  }
  int value = 0;
  const char* end = field.data() + field.size();
  const auto [next, error] = std::from_chars(field.data(), end, value);
  if (error != std::errc() || next != end) {
    return std::nullopt;
  }
  return value;
}

void HostsFile::parse(std::string_view contents, LoadWarnings& warnings,
                      std::vector<HostLine>& hosts) {
  const auto lines = TextFile::splitLines(contents);
  // A host is its name and port: listed twice, it would be served by two sessions.
  std::map<std::pair<std::string, int>, std::size_t> lineOf;
  for (std::size_t i = 0; i < lines.records.size(); ++i) {
    const std::size_t number = i + 1;
    const std::string& line = lines.records[i];
    if (TextFile::isComment(line)) {
      continue;
    }
    const auto fields = TextFile::splitFields(line);
    if (fields.size() != 3) {
      warnings.lineNotLoaded(NAME, number, notAHostLine(line, fields.size()));
      continue;
    }
    const auto port = parseDecimal(fields[1]);
    if (!port) {
      throw BadHostLine(withoutPassword(line));
    }
    if (const auto why = unusable(*port, fields[2])) {
      warnings.lineNotLoaded(NAME, number, *why);
      continue;
    }
    if (const auto [first, added] = lineOf.try_emplace({fields[0], *port}, number); !added) {
      warnings.lineNotLoaded(NAME, number,
                             "line " + std::to_string(first->second) + " lists the host " +
                                 fields[0] + ":" + std::to_string(*port) + " already");
      continue;
    }
    // Both are used as they stand: a blank would be part of the name to resolve, or of the
    // password the host compares.
    if (LoadWarnings::hasBlanksAround(fields[0])) {
      warnings.likelyMistake(
          NAME, number, "host name " + LoadWarnings::quoted(fields[0]) + " has blanks around it");
    }
    if (LoadWarnings::hasBlanksAround(fields[2])) {
      warnings.likelyMistake(NAME, number, "the password has blanks around it");
    }
    hosts.push_back({fields[0], *port, fields[2]});
  }
  warnings.linesAfterBlank(NAME, lines);
}
