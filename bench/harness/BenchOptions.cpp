/*
 * Stores the command line as text and interprets it on request. The constructor rejects unknown
 * names and missing values, while a bad number or path shows only when its getter is called. Those
 * getters all look their value up through text(), where an absent option is an empty result.
 */
#include "BenchOptions.h"

#include <charconv>
#include <stdexcept>

BenchOptions::BenchOptions(int argc, char** argv, const std::set<std::string>& known) {
  // Steps over a name and its value together: with "--a 5 --b 7" the names are at 1 and 3. The
  // value is not inspected, so it may itself start with dashes.
  for (int i = 1; i < argc; i += 2) {
    const std::string flag = argv[i];
    if (!flag.starts_with("--") || !known.contains(flag.substr(2))) {
      throw std::invalid_argument("unknown option " + flag);
    }
    if (i + 1 >= argc) {
      throw std::invalid_argument(flag + " needs a value");
    }
    // An option given twice keeps its last value.
    values_[flag.substr(2)] = argv[i + 1];
  }
}

std::filesystem::path BenchOptions::program(const std::string& name) const {
  const auto value = text(name);
  if (!value) {
    throw std::invalid_argument("--" + name + " is required");
  }
  // Resolved against the current directory now, so the path still holds for a process with another
  // working directory.
  const auto path = std::filesystem::absolute(*value);
  if (!std::filesystem::is_regular_file(path)) {
    throw std::invalid_argument("--" + name + ": no program at " + path.string());
  }
  return path;
}

std::optional<std::string> BenchOptions::text(const std::string& name) const {
  const auto found = values_.find(name);
  if (found == values_.end()) {
    return std::nullopt;
  }
  return found->second;
}

long BenchOptions::number(const std::string& name, long fallback) const {
  const auto value = text(name);
  if (!value) {
    return fallback;
  }
  long number = 0;
  const char* end = value->data() + value->size();
  const auto [next, error] = std::from_chars(value->data(), end, number);
  // Parsing must use up the whole text, so "12x" is refused, as are 0, negative numbers and values
  // too large for a long. The fallback is returned above without these checks.
  if (error != std::errc() || next != end || number <= 0) {
    throw std::invalid_argument("--" + name + " must be a positive whole number, not " + *value);
  }
  return number;
}

std::optional<std::filesystem::path> BenchOptions::logConfig() const {
  const auto value = text("log-config");
  // An empty value counts as not given.
  if (!value || value->empty()) {
    return std::nullopt;
  }
  const auto path = std::filesystem::absolute(*value);
  if (!std::filesystem::is_regular_file(path)) {
    throw std::invalid_argument("--log-config: no file at " + path.string());
  }
  return path;
}

std::string BenchOptions::describeLogging() const {
  // Goes through the same check as the getter, so a missing file throws here too instead of being
  // reported as used.
  const auto config = logConfig();
  const std::string where = "; standard output and error redirected to files";
  if (!config) {
    return "logging: the service's default (no log4cplus.properties: INFO records to "
           "standard output)" +
           where;
  }
  return "logging: " + config->string() + ", as log4cplus.properties in its working directory" +
         where;
}
