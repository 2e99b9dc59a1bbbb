// Expands a fuzzed command template against a fuzzed environment and registry, through the fake
// platform layer, and runs the launcher's main flow over it.
//
// An input is a list of fields separated by NUL bytes (no text the launcher handles can hold
// one); missing fields take their defaults:
//   1. the command template
//   2. options: 'p' for a POSIX platform ('/' and no executable suffix) instead of Windows; 'f'
//      for a command that ends with status 1 instead of 0; any digits give the size of the
//      result buffer (1 to 512, 512 without digits)
//   3. the program name, argv[0] (default "Pitwarden")
//   4. the launcher's own file name; empty when the system cannot tell it (default a path that
//      suits the platform)
//   5. and on, each one of:
//        env:NAME=VALUE              an environment entry, as main receives it
//        reg:ROOT\subkey\name=data   a registry value; the last backslash before the first '='
//                                    ends the subkey, ROOT is a key name such as HKEY_USERS
//        +data                       a NUL and data, appended to the last registry value
//        file:PATH                   a file that exists
//        arg:TEXT                    one more command-line argument
//      Other fields are ignored.
//
// Beyond the sanitizers, the promises of TokenSubstitution.h and Launcher.h are checked: a
// result stays in its buffer and is NUL-terminated, a false result comes with the message that
// nothing was run and nothing runs, every message fits whole, and the size of the buffer decides
// only whether the expansion fits, never what it is.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FakePlatformLayer.h"
#include "Launcher.h"
#include "TokenSubstitution.h"

namespace {

using pitwarden::launcher::kCommandSize;
using pitwarden::launcher::kCommandTemplateSize;
using pitwarden::launcher::RegistryRoot;
using pitwarden::launcher::test::FakePlatformLayer;

struct RegistryEntry {
  RegistryRoot root;
  std::string subkey;
  std::string valueName;
  std::string data;
};

struct Input {
  std::string commandTemplate;
  bool posix = false;
  int commandStatus = 0;
  std::size_t resultSize = kCommandSize;
  std::string programName = "Pitwarden";
  std::optional<std::string> ownFileName;
  std::vector<std::string> environment;
  std::vector<RegistryEntry> registry;
  std::vector<std::string> files;
  std::vector<std::string> arguments;
};

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "launcher_tokens: %s\n  %s\n", what, detail.c_str());
  std::abort();
}

void require(bool holds, const char* what, const std::string& detail = {}) {
  if (!holds) {
    fail(what, detail);
  }
}

std::vector<std::string_view> splitFields(std::string_view data) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t end = data.find('\0');
    fields.push_back(data.substr(0, end));
    if (end == std::string_view::npos) {
      return fields;
    }
    data.remove_prefix(end + 1);
  }
}

void readOptions(std::string_view options, Input& input) {
  std::size_t size = 0;
  bool sized = false;
  for (const char c : options) {
    if (c == 'p') {
      input.posix = true;
    } else if (c == 'f') {
      input.commandStatus = 1;
    } else if (c >= '0' && c <= '9' && size <= kCommandSize) {
      size = size * 10 + static_cast<std::size_t>(c - '0');
      sized = true;
    }
  }
  if (sized) {
    input.resultSize = size < 1 ? 1 : (size > kCommandSize ? kCommandSize : size);
  }
}

std::optional<RegistryRoot> rootNamed(std::string_view name) {
  if (name == "HKEY_CLASSES_ROOT") {
    return RegistryRoot::kClassesRoot;
  }
  if (name == "HKEY_CURRENT_USER") {
    return RegistryRoot::kCurrentUser;
  }
  if (name == "HKEY_LOCAL_MACHINE") {
    return RegistryRoot::kLocalMachine;
  }
  if (name == "HKEY_USERS") {
    return RegistryRoot::kUsers;
  }
  return std::nullopt;
}

void readRegistryEntry(std::string_view text, Input& input) {
  const std::size_t rootEnd = text.find('\\');
  const std::size_t equals = text.find('=');
  if (rootEnd == std::string_view::npos || equals == std::string_view::npos || equals < rootEnd) {
    return;
  }
  const std::optional<RegistryRoot> root = rootNamed(text.substr(0, rootEnd));
  const std::size_t nameStart = text.rfind('\\', equals);
  if (!root || nameStart == rootEnd) {
    return;
  }
  input.registry.push_back({*root, std::string(text.substr(rootEnd + 1, nameStart - rootEnd - 1)),
                            std::string(text.substr(nameStart + 1, equals - nameStart - 1)),
                            std::string(text.substr(equals + 1))});
}

Input readInput(std::string_view data) {
  const std::vector<std::string_view> fields = splitFields(data);
  Input input;
  input.commandTemplate = fields[0];
  if (fields.size() > 1) {
    readOptions(fields[1], input);
  }
  if (fields.size() > 2) {
    input.programName = fields[2];
  }
  if (fields.size() > 3) {
    input.ownFileName = std::string(fields[3]);
  } else {
    input.ownFileName = input.posix ? "/opt/pitwarden/Pitwarden" : "C:\\Tools\\Pitwarden.exe";
  }
  for (std::size_t i = 4; i < fields.size(); ++i) {
    const std::string_view field = fields[i];
    if (field.starts_with("env:")) {
      input.environment.emplace_back(field.substr(4));
    } else if (field.starts_with("reg:")) {
      readRegistryEntry(field.substr(4), input);
    } else if (field.starts_with("+") && !input.registry.empty()) {
      input.registry.back().data.push_back('\0');
      input.registry.back().data.append(field.substr(1));
    } else if (field.starts_with("file:")) {
      input.files.emplace_back(field.substr(5));
    } else if (field.starts_with("arg:")) {
      input.arguments.emplace_back(field.substr(4));
    }
  }
  return input;
}

std::unique_ptr<FakePlatformLayer> makePlatform(const Input& input) {
  auto platform = std::make_unique<FakePlatformLayer>();
  if (input.posix) {
    platform->separator = '/';
    platform->listSeparator = ':';
    platform->suffix = "";
  }
  // The own file name the system tells is empty when it cannot tell one.
  platform->ownFileName = input.ownFileName->empty() ? std::nullopt : input.ownFileName;
  platform->commandStatus = input.commandStatus;
  platform->environment = input.environment;
  platform->files = input.files;
  for (const RegistryEntry& entry : input.registry) {
    platform->setRegistryValue(entry.root, entry.subkey, entry.valueName, entry.data);
  }
  return platform;
}

// Messages that end the launcher, and only those, say that nothing was run; the unknown token
// type is the one such message that says it otherwise.
bool isStopMessage(std::string_view text) {
  return text.ends_with("nothing was run.") || text.ends_with("\" - it is unknown");
}

// Every message is shown whole and with its caption, and the one that ends the launcher comes
// last and alone.
void checkMessages(const FakePlatformLayer& platform, bool stopped, bool substitutionOnly) {
  std::size_t stops = 0;
  for (const FakePlatformLayer::Box& box : platform.boxes) {
    require(box.caption == "Error", "a message box without the caption Error", box.caption);
    // The messages are formatted into 1024 bytes: a longer one would be cut at 1023.
    require(box.text.size() < 1023, "a message was cut short", box.text);
    require(!substitutionOnly || box.text.starts_with("Error in string substitution:\n\n"),
            "a substitution message without its heading", box.text);
    if (isStopMessage(box.text)) {
      ++stops;
    }
  }
  if (stopped) {
    require(stops == 1 && isStopMessage(platform.boxes.back().text),
            "a stop without exactly one message saying nothing was run, shown last");
  } else {
    require(stops == 0, "a message says nothing was run, but the expansion went on");
  }
}

struct Expansion {
  bool goesOn;
  std::string text;
};

Expansion expand(const Input& input, std::size_t size) {
  const auto platform = makePlatform(input);
  // Exactly the size given, so that the address sanitizer sees any byte written past it.
  const auto result = std::make_unique<char[]>(size);
  std::memset(result.get(), 'x', size);
  const bool goesOn = pitwarden::launcher::substituteTokens(
      *platform, result.get(), size, input.commandTemplate.c_str(), input.programName.c_str());
  require(platform->commands.empty(), "token substitution ran a command");
  checkMessages(*platform, !goesOn, true);
  if (!goesOn) {
    return {false, {}};
  }
  require(std::memchr(result.get(), '\0', size) != nullptr, "a result without its NUL");
  return {true, result.get()};
}

void checkExpansion(const Input& input) {
  const std::string& text = input.commandTemplate;
  const Expansion full = expand(input, kCommandSize);

  // Text before the first token passes unchanged; a template without a token is its own
  // expansion.
  const std::size_t firstToken = text.find("${");
  const bool hasToken =
      firstToken != std::string::npos && text.find('}', firstToken + 2) != std::string::npos;
  if (full.goesOn) {
    require(full.text.compare(0, firstToken, text, 0, firstToken) == 0,
            "the text before the first token changed", full.text);
  }
  if (!hasToken) {
    require(full.goesOn == (text.size() < kCommandSize), "plain text fits or stops wrongly");
    require(!full.goesOn || full.text == text, "plain text changed", full.text);
  }

  if (input.resultSize == kCommandSize) {
    return;
  }
  // Expansion only ever appends: the size of the buffer decides whether it fits, never what it
  // is.
  const Expansion sized = expand(input, input.resultSize);
  if (sized.goesOn) {
    if (!full.goesOn || sized.text != full.text) {
      fail("a smaller buffer gave another expansion", sized.text + " / " + full.text);
    }
  } else if (full.goesOn && full.text.size() < input.resultSize) {
    fail("an expansion that fits the smaller buffer stopped", full.text);
  }
}

void checkLaunch(const Input& input) {
  // The stored template holds at most 127 characters; the build refuses longer ones.
  char storedTemplate[kCommandTemplateSize] = {};
  const std::size_t stored = std::min(input.commandTemplate.size(), kCommandTemplateSize - 1);
  std::memcpy(storedTemplate, input.commandTemplate.data(), stored);
  Input asStored = input;
  asStored.commandTemplate.resize(stored);
  const Expansion expansion = expand(asStored, kCommandSize);

  const auto platform = makePlatform(input);
  std::vector<std::string> arguments{input.programName};
  arguments.insert(arguments.end(), input.arguments.begin(), input.arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  const int status = pitwarden::launcher::launch(
      *platform, storedTemplate, static_cast<int>(arguments.size()), argv.data(), platform->envp());

  // The status is the command's when it ran, -1 when nothing did.
  if (status != input.commandStatus && status != -1) {
    fail("an exit status that no path gives", std::to_string(status));
  }
  const bool ran = status == input.commandStatus;
  require(platform->commands.size() == (ran ? 1u : 0u), "the commands run do not match the status");
  require(expansion.goesOn || !ran, "a command ran although the substitution stopped");
  checkMessages(*platform, !ran, false);
  if (!ran) {
    return;
  }
  const std::string& command = platform->commands[0];
  require(command.size() < kCommandSize, "a command longer than its buffer ran", command);
  // A failed command is shown whole, however long it is, and why it failed after it.
  if (input.commandStatus != 0 &&
      (platform->boxes.empty() ||
       platform->boxes.back().text != "Executing\n" + command +
                                          "\nfailed.\n\nExit status 1.\nIt wrote nothing to "
                                          "its standard error.")) {
    fail("the failure box does not show the command whole", command);
  }
  const bool plain = expansion.text.find(pitwarden::launcher::kOwnPathMarker) == std::string::npos;
  if (plain && input.arguments.empty()) {
    require(command == expansion.text, "the command is not the expanded template", command);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Input input = readInput(std::string_view(reinterpret_cast<const char*>(data), size));
  checkExpansion(input);
  checkLaunch(input);
  return 0;
}
