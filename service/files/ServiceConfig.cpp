/*
 * Turns the text of adminRights.cfg into a ServiceConfig. parse loads the properties and settles
 * the prefix, then helpers read the other settings, each starting from the default in its struct
 * and replacing it when the key is present. A value that cannot be used throws, so no
 * configuration is returned, while what merely looks wrong goes to the warnings and lets the load
 * go on. Whether a prefix was set is passed on to the check for unknown keys, which leaves out
 * near misses of "prefix" when none was.
 */
#include "ServiceConfig.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "AsciiCase.h"
#include "LoadWarnings.h"
#include "Properties.h"

namespace {

// A value of adminRights.cfg as the warnings show it: in quotes, with what is not printable
// ASCII as its \uXXXX escape, which the file itself could hold.
std::string shown(std::u16string_view value) {
  std::string text = "\"";
  for (const char16_t c : value) {
    if (c >= u' ' && c <= u'~') {
      text += static_cast<char>(c);
    } else {
      static constexpr char HEX[] = "0123456789ABCDEF";
      text += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) {
        text += HEX[(c >> shift) & 0xF];
      }
    }
  }
  return text + '"';
}

// One slip of the keys away from `word` (lower case), letter case aside: a letter more, less or
// another, or two neighbours swapped.
bool oneSlipFrom(std::u16string_view typed, std::u16string_view word) {
  std::u16string key(typed);
  for (char16_t& c : key) {
    c = asciiLower(c);
  }
  // What both words share at the front, then at the back, is cut off, and the middles decide.
  // "prefx" against "prefix" leaves nothing and "i", one slip; "perfix" leaves "er" and "re", a
  // swap. Equal words pass too, so "Prefix" counts as a slip.
  std::size_t front = 0;
  while (front < key.size() && front < word.size() && key[front] == word[front]) {
    ++front;
  }
  std::size_t back = 0;
  // The back may not reach into the front. For "preffix" the front takes "pref" and the back "ix";
  // without the bound the second 'f' would match as well and wordRest would wrap below zero.
  while (back < key.size() - front && back < word.size() - front &&
         key[key.size() - 1 - back] == word[word.size() - 1 - back]) {
    ++back;
  }
  const std::size_t typedRest = key.size() - front - back;
  const std::size_t wordRest = word.size() - front - back;
  if (typedRest <= 1 && wordRest <= 1) {
    return true;
  }
  return typedRest == 2 && wordRest == 2 && key[front] == word[front + 1] &&
         key[front + 1] == word[front];
}

// The prefix is '$' when none is set: say so, and where a key meant for it may stand.
void warnOfDefaultPrefix(const Properties& properties, char prefix, LoadWarnings& warnings) {
  const std::string used =
      "; the prefix is " + shown(std::u16string(1, static_cast<unsigned char>(prefix)));
  // The key is there, so its value is empty: the caller comes here just for an empty or absent
  // prefix.
  if (const auto line = properties.lineOf(ServiceConfig::PREFIX_KEY)) {
    warnings.likelyMistake(ServiceConfig::FILE, *line, "prefix is empty" + used);
    return;
  }
  // propertyNames sorts by key; collecting by line number puts the warnings in file order. No two
  // entries start on the same line, so none is lost.
  std::map<std::size_t, std::u16string> meant;  // by line
  for (const auto& key : properties.propertyNames()) {
    if (oneSlipFrom(key, ServiceConfig::PREFIX_KEY)) {
      meant[*properties.lineOf(key)] = key;
    }
  }
  for (const auto& [line, key] : meant) {
    warnings.likelyMistake(ServiceConfig::FILE, line,
                           "key " + shown(key) + " is not \"prefix\"" + used);
  }
  if (meant.empty()) {
    warnings.likelyMistake(ServiceConfig::FILE, "no prefix set (key \"prefix\")" + used);
  }
}

// How many edits of one letter (one more, one less, one other; letter case aside) make `typed`
// into `word`.
std::size_t editsBetween(std::u16string_view typed, std::u16string_view word) {
  // The classic edit distance table, kept as a single row: row[j] is the cost of turning the
  // letters of `typed` taken so far into the first j letters of `word`. It starts with no letters
  // taken, where j must be added.
  std::vector<std::size_t> row(word.size() + 1);
  for (std::size_t j = 0; j <= word.size(); ++j) {
    row[j] = j;
  }
  for (std::size_t i = 1; i <= typed.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= word.size(); ++j) {
      const std::size_t above = row[j];
      const bool same = asciiLower(typed[i - 1]) == asciiLower(word[j - 1]);
      // The cheapest of dropping the typed letter, adding one of `word`, or keeping or changing
      // the letter. `diagonal` saves the previous row's value at j - 1, which row[j - 1] no longer
      // holds. Two swapped neighbours cost 2 here, though oneSlipFrom counts them as one slip.
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[word.size()];
}

// Keys the service does not read are likely meant as one it reads ("watchfiles"): each is told
// with the nearest of those, except the keys already told as meant for the prefix.
void warnOfUnknownKeys(const Properties& properties, bool prefixSet, LoadWarnings& warnings) {
  // A key read elsewhere in parse must be listed here too, or it is reported as unknown. On a tie
  // the earlier one in this list is named as the nearest.
  const std::u16string_view known[] = {ServiceConfig::PREFIX_KEY,
                                       ServiceConfig::WATCH_FILES_KEY,
                                       ServiceConfig::HELP_COMMAND_KEY,
                                       ServiceConfig::HELP_FOR_KEY,
                                       ServiceConfig::ADMINS_COMMAND_KEY,
                                       ServiceConfig::ADMINS_FOR_KEY,
                                       ServiceConfig::HTTP_KEY,
                                       ServiceConfig::HTTP_HOSTS_KEY,
                                       ServiceConfig::HTTP_METRICS_OPEN_KEY};
  std::map<std::size_t, std::u16string> unknown;  // by line
  for (const auto& key : properties.propertyNames()) {
    // Letter case counts in this comparison, as it does when the properties are looked up:
    // "watchfiles" is unknown, and at distance 0 from "watchFiles".
    if (std::find(std::begin(known), std::end(known), key) == std::end(known) &&
        (prefixSet || !oneSlipFrom(key, ServiceConfig::PREFIX_KEY))) {
      unknown[*properties.lineOf(key)] = key;
    }
  }
  for (const auto& [line, key] : unknown) {
    const std::u16string& typed = key;  // clang before 16 captures no structured binding
    const auto nearest = *std::min_element(
        std::begin(known), std::end(known),
        [&typed](auto a, auto b) { return editsBetween(typed, a) < editsBetween(typed, b); });
    warnings.likelyMistake(ServiceConfig::FILE, line,
                           "key " + shown(key) +
                               " is unknown and not read; the nearest known key "
                               "is " +
                               shown(nearest));
  }
}

// A value as a word: trailing blanks go (the format keeps them, nobody means them).
std::u16string trimmedEnd(std::u16string_view value) {
  // Tabs and control characters go as well as spaces. The front needs no such step for spaces,
  // tabs and form feeds, which Properties skips there unless they are escaped.
  while (!value.empty() && value.back() <= u' ') {
    value.remove_suffix(1);
  }
  return std::u16string(value);
}

// The value as a word: trailing blanks gone, ASCII letters in lower case.
std::u16string loweredWord(std::u16string_view value) {
  std::u16string word = trimmedEnd(value);
  for (char16_t& c : word) {
    c = asciiLower(c);
  }
  return word;
}

std::string narrow(std::u16string_view key) {
  // Cuts each unit to one char, so it suits ASCII alone: callers pass the key constants or text
  // they have already checked.
  return std::string(key.begin(), key.end());
}

// A built-in's word: printable ASCII, one word, and nothing a command word of commands.txt could
// not be.
std::string builtinWord(const Properties& properties, const char16_t* key, std::string word) {
  // `word` comes in as the default and goes back unchanged when the key is absent. A key that is
  // present but empty does not fall back to it: it throws.
  const auto value = properties.getProperty(key);
  if (!value) {
    return word;
  }
  const std::u16string typed = trimmedEnd(*value);
  // The test for empty is needed because all_of is true of an empty range. Blanks inside fail the
  // range check, so "my help" is refused.
  const bool fits = !typed.empty() && std::all_of(typed.begin(), typed.end(), [](char16_t c) {
    return c > u' ' && c <= u'~' && c != u';';
  });
  if (!fits) {
    throw std::invalid_argument(std::string(ServiceConfig::FILE) + ": " + narrow(key) +
                                " must be one word of printable characters, without ';'");
  }
  return narrow(typed);
}

BuiltinCommand::Audience audience(const Properties& properties, const char16_t* key,
                                  BuiltinCommand::Audience otherwise) {
  const auto value = properties.getProperty(key);
  if (!value) {
    return otherwise;
  }
  // "Admins " with a trailing blank still matches. Any other text, an empty one included, throws,
  // so a typo does not quietly open a command to the default audience.
  const std::u16string word = loweredWord(*value);
  if (word == u"everybody") {
    return BuiltinCommand::Audience::EVERYBODY;
  }
  if (word == u"admins") {
    return BuiltinCommand::Audience::ADMINS;
  }
  if (word == u"nobody") {
    return BuiltinCommand::Audience::NOBODY;
  }
  throw std::invalid_argument(std::string(ServiceConfig::FILE) + ": " + narrow(key) +
                              " must be everybody, admins or nobody");
}

BuiltinCommands builtinsOf(const Properties& properties) {
  BuiltinCommands set;
  set.help.word = builtinWord(properties, ServiceConfig::HELP_COMMAND_KEY, set.help.word);
  set.help.audience = audience(properties, ServiceConfig::HELP_FOR_KEY, set.help.audience);
  set.admins.word = builtinWord(properties, ServiceConfig::ADMINS_COMMAND_KEY, set.admins.word);
  set.admins.audience = audience(properties, ServiceConfig::ADMINS_FOR_KEY, set.admins.audience);
  // Compared once both words are final, so a clash with a default is caught: "helpCommand =
  // admins" alone throws, as the other word is still "admins".
  if (set.help.word == set.admins.word) {
    throw std::invalid_argument(std::string(ServiceConfig::FILE) +
                                ": helpCommand and adminsCommand must be different words");
  }
  // The window's word is matched in any letter case, before any command.
  for (const auto* builtin : {&set.help, &set.admins}) {
    // A copy is lowered, so the built-in keeps its word as it was typed.
    std::string lower = builtin->word;
    for (char& c : lower) {
      c = asciiLower(c);
    }
    if (lower == "admingui") {
      throw std::invalid_argument(std::string(ServiceConfig::FILE) + ": " + builtin->word +
                                  " is the admin window's word and cannot be a built-in's");
    }
  }
  return set;
}

bool trueOrFalse(const std::u16string& value, const char16_t* key) {
  const std::u16string word = loweredWord(value);
  // Refusing all other words keeps "yes" or "1" from being read as false.
  if (word != u"true" && word != u"false") {
    throw std::invalid_argument(std::string(ServiceConfig::FILE) + ": " + narrow(key) +
                                " must be true or false");
  }
  return word == u"true";
}

// What the value says, printable ASCII only.
std::string printable(const std::u16string& value, const char16_t* key) {
  // Blanks inside the text and an empty text both pass; the caller decides about them. httpOf
  // refuses an empty http, while an empty httpHosts just adds no names.
  const std::u16string text = trimmedEnd(value);
  if (!std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= u' ' && c <= u'~'; })) {
    throw std::invalid_argument(std::string(ServiceConfig::FILE) + ": " + narrow(key) +
                                " must be printable ASCII");
  }
  return narrow(text);
}

HttpConfig httpOf(const Properties& properties) {
  HttpConfig http;
  if (const auto value = properties.getProperty(ServiceConfig::HTTP_KEY)) {
    const std::string text = printable(*value, ServiceConfig::HTTP_KEY);
    // Builds the error without throwing it, and quotes the whole value even after the port has
    // been cut out of it.
    const auto bad = [&text] {
      return std::invalid_argument(std::string(ServiceConfig::FILE) + ": http \"" + text +
                                   "\" is not ADDRESS:PORT or a port from 1 to 65535");
    };
    std::string port = text;
    // Split at the last colon, since an IPv6 address holds colons of its own: "[::1]:8470" gives
    // "::1" and "8470". With no colon the whole text is the port and the address keeps its
    // default.
    if (const auto colon = text.rfind(':'); colon != std::string::npos) {
      std::string address = text.substr(0, colon);
      if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
        address = address.substr(1, address.size() - 2);
      }
      // Reached by ":8470" and also by "[]:8470", once the brackets are taken off.
      if (address.empty()) {
        throw bad();
      }
      http.address = address;
      port = text.substr(colon + 1);
    }
    // Five digits at most keep std::stoi from overflowing, and the digit check keeps out the sign
    // and leading blanks it would accept. "99999" passes here and fails the range check below.
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      throw bad();
    }
    const int number = std::stoi(port);
    if (number < 1 || number > 65535) {
      throw bad();
    }
    http.port = static_cast<std::uint16_t>(number);
  }
  if (const auto value = properties.getProperty(ServiceConfig::HTTP_HOSTS_KEY)) {
    const std::string text = printable(*value, ServiceConfig::HTTP_HOSTS_KEY);
    std::size_t start = 0;
    // With no comma left, `comma` is the text's size and `start` then passes it, which ends the
    // loop. "a, B,," gives "a" and "b": the empty pieces hold no character but blanks and are
    // skipped.
    while (start <= text.size()) {
      const auto comma = std::min(text.find(',', start), text.size());
      std::string name = text.substr(start, comma - start);
      const auto first = name.find_first_not_of(' ');
      const auto last = name.find_last_not_of(' ');
      if (first != std::string::npos) {
        name = name.substr(first, last - first + 1);
        // Host names are the same in any letter case, so they are stored in one form.
        for (char& c : name) {
          c = asciiLower(c);
        }
        http.hostNames.push_back(name);
      }
      start = comma + 1;
    }
  }
  if (const auto value = properties.getProperty(ServiceConfig::HTTP_METRICS_OPEN_KEY)) {
    http.metricsOpen = trueOrFalse(*value, ServiceConfig::HTTP_METRICS_OPEN_KEY);
  }
  return http;
}

}  // namespace

ServiceConfig ServiceConfig::parse(std::string_view contents, LoadWarnings& warnings) {
  Properties properties;
  properties.load(contents, FILE);
  ServiceConfig config;
  const auto value = properties.getProperty(PREFIX_KEY);
  // "prefix =" with nothing behind it counts as not set and leaves the default in place.
  const bool prefixSet = value && !value->empty();
  if (prefixSet) {
    const char16_t first = value->front();
    if (first == 0 || first > 0xFF) {
      throw std::invalid_argument(std::string(FILE) +
                                  ": the prefix must be a single-byte character");
    }
    config.prefix = static_cast<char>(static_cast<unsigned char>(first));
    // Only its first character is the prefix: "!!kick" would then never be a command.
    if (value->size() > 1) {
      // The value is not trimmed here, so an exclamation mark with a trailing space is told as too
      // long.
      warnings.likelyMistake(FILE, *properties.lineOf(PREFIX_KEY),
                             "prefix " + shown(*value) + " is longer than one character; the " +
                                 "prefix is " + shown(value->substr(0, 1)));
    }
  } else {
    warnOfDefaultPrefix(properties, config.prefix, warnings);
  }
  if (const auto watch = properties.getProperty(WATCH_FILES_KEY)) {
    config.watchFiles = trueOrFalse(*watch, WATCH_FILES_KEY);
  }
  config.builtins = builtinsOf(properties);
  config.http = httpOf(properties);
  // Comes after the steps that may throw, so a refused file is reported by its error without a
  // list of unknown keys.
  warnOfUnknownKeys(properties, prefixSet, warnings);
  return config;
}
