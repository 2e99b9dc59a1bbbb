#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class LoadWarnings;

// A command the service answers itself in chat (after the prefix, as any command), without
// sending anything to the host: its word, and who may ask it.
struct BuiltinCommand {
  enum class Audience {
    EVERYBODY,
    ADMINS,  // users who may run at least one command on the host
    NOBODY,
  };
  std::string word;
  Audience audience;

  friend bool operator==(const BuiltinCommand&, const BuiltinCommand&) = default;
};

// The two built-ins: the commands one may run here, and who is admin here.
struct BuiltinCommands {
  BuiltinCommand help{"help", BuiltinCommand::Audience::EVERYBODY};
  BuiltinCommand admins{"admins", BuiltinCommand::Audience::ADMINS};

  friend bool operator==(const BuiltinCommands&, const BuiltinCommands&) = default;
};

// The status page, its API and the metrics over HTTP: off unless a port is set.
struct HttpConfig {
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;  // 0: off
  // Names besides the address that a request's Host header may carry (a reverse proxy's).
  std::vector<std::string> hostNames;
  // /metrics without the token.
  bool metricsOpen = false;

  bool on() const { return port != 0; }
  friend bool operator==(const HttpConfig&, const HttpConfig&) = default;
};

// What adminRights.cfg sets, and its format: properties ("key = value").
struct ServiceConfig {
  static constexpr const char* FILE = "adminRights.cfg";
  // The key whose value's first character is the prefix.
  static constexpr const char16_t* PREFIX_KEY = u"prefix";
  // The key that turns the watching of the files off ("false").
  static constexpr const char16_t* WATCH_FILES_KEY = u"watchFiles";
  // The built-ins' words, and who may ask them ("everybody", "admins" or "nobody").
  static constexpr const char16_t* HELP_COMMAND_KEY = u"helpCommand";
  static constexpr const char16_t* HELP_FOR_KEY = u"helpFor";
  static constexpr const char16_t* ADMINS_COMMAND_KEY = u"adminsCommand";
  static constexpr const char16_t* ADMINS_FOR_KEY = u"adminsFor";
  // "127.0.0.1:8470", "[::1]:8470" or a port alone (on 127.0.0.1); names for the Host header,
  // comma-separated; "true" to serve /metrics without the token.
  static constexpr const char16_t* HTTP_KEY = u"http";
  static constexpr const char16_t* HTTP_HOSTS_KEY = u"httpHosts";
  static constexpr const char16_t* HTTP_METRICS_OPEN_KEY = u"httpMetricsOpen";

  char prefix = '$';
  // Hand edits of the four files are taken while the service runs.
  bool watchFiles = true;
  BuiltinCommands builtins;
  HttpConfig http;

  // The configuration `contents` set; what looks like a mistake goes to `warnings`, line by
  // line (a prefix longer than one character, an empty or missing one, a key that is not read
  // and the nearest key that is). Throws IOError for a malformed escape, std::invalid_argument
  // for a prefix that is not a single byte, a watchFiles that is neither true nor false, a
  // built-in's word that is empty, holds a blank or ';' or is another built-in's or the window's,
  // or an audience that is not one of the three.
  static ServiceConfig parse(std::string_view contents, LoadWarnings& warnings);
};
