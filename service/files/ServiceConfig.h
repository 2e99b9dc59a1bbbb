#pragma once

#include <string>
#include <string_view>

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

  char prefix = '$';
  // Hand edits of the four files are taken while the service runs.
  bool watchFiles = true;
  BuiltinCommands builtins;

  // The configuration `contents` set; what looks like a mistake goes to `warnings`, line by
  // line (a prefix longer than one character, an empty or missing one, a key that is not read
  // and the nearest key that is). Throws IOError for a malformed escape, std::invalid_argument
  // for a prefix that is not a single byte, a watchFiles that is neither true nor false, a
  // built-in's word that is empty, holds a blank or ';' or is another built-in's or the window's,
  // or an audience that is not one of the three.
  static ServiceConfig parse(std::string_view contents, LoadWarnings& warnings);
};
