#include "TokenSubstitution.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "FixedText.h"
#include "Launcher.h"

namespace pitwarden::launcher {

namespace {

// Every text quoted in a message is bounded by a buffer of at most 256 bytes, and no message
// quotes more than two of them, so a message always fits whole.
constexpr std::size_t kMessageSize = 1024;

[[gnu::format(printf, 2, 3)]] void reportFailure(PlatformLayer& platform, const char* format, ...) {
  char message[kMessageSize];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  showError(platform, "Error", message);
}

struct RootKey {
  const char* text;
  std::size_t compared;
  std::size_t skipped;
  RegistryRoot root;
};

// HKEY_LOCAL_MACHINE and HKEY_USERS are compared without their backslash, and the one character
// behind them is skipped as the separator whatever it is.
constexpr RootKey kRootKeys[] = {
    {"HKEY_CLASSES_ROOT\\", 18, 18, RegistryRoot::kClassesRoot},
    {"HKEY_CURRENT_USER\\", 18, 18, RegistryRoot::kCurrentUser},
    {"HKEY_LOCAL_MACHINE\\", 18, 19, RegistryRoot::kLocalMachine},
    {"HKEY_USERS\\", 10, 11, RegistryRoot::kUsers},
};

const RootKey* findRootKey(const char* name) {
  for (const RootKey& key : kRootKeys) {
    if (std::strncmp(name, key.text, key.compared) == 0) {
      return &key;
    }
  }
  return nullptr;
}

// Registry data is read as text up to its first NUL; data that fills the buffer without one
// would need one byte more than there is.
bool terminateRegistryData(TokenBuffer& value, std::size_t length) {
  if (length > kTokenBufferSize) {
    return false;
  }
  if (std::memchr(value, '\0', length) != nullptr) {
    return true;
  }
  if (length >= kTokenBufferSize) {
    return false;
  }
  value[length] = '\0';
  return true;
}

bool useDefault(TokenBuffer& value, const char* defaultValue) {
  // A default is part of a token body, so it always fits a value buffer.
  return copyText(value, defaultValue);
}

const char* fileNameOf(const char* path, char separator) {
  const char* last = std::strrchr(path, separator);
  return last == nullptr ? path : last + 1;
}

}  // namespace

bool resolveEnvToken(PlatformLayer& platform, TokenBuffer& value, const char* name,
                     const char* defaultValue) {
  value[0] = '\0';
  const char* variable = platform.getEnvironmentVariable(name);
  if (variable != nullptr) {
    if (!copyText(value, variable)) {
      reportFailure(platform,
                    "Error in string substitution:\n\nThe value of environment variable \"%s\" is "
                    "longer than %u characters; nothing was run.",
                    name, static_cast<unsigned>(kTokenBufferSize - 1));
      return false;
    }
    return true;
  }
  if (defaultValue != nullptr) {
    return useDefault(value, defaultValue);
  }
  reportFailure(platform,
                "Error in string substitution:\n\nEnviroment variable \"%s\" does not exist", name);
  return true;
}

bool resolveRegToken(PlatformLayer& platform, TokenBuffer& value, const char* name,
                     const char* defaultValue) {
  value[0] = '\0';
  const RootKey* rootKey = findRootKey(name);
  if (rootKey == nullptr) {
    reportFailure(platform,
                  "Error in string substitution:\n\nregistry token \"%s\" does not start with a "
                  "valid key (HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE and "
                  "HKEY_USERS are valid).",
                  name);
    return true;
  }
  // A name that ends right behind the root key name has no separator to skip.
  const char* keyPath = name + std::min(rootKey->skipped, std::strlen(name));
  const char* lastBackslash = std::strrchr(keyPath, '\\');
  if (lastBackslash == nullptr) {
    reportFailure(platform,
                  "Error in string substitution:\n\nregistry token \"%s\" does not contain "
                  "backslash(es) to separate subkey and entry",
                  name);
    return true;
  }

  char subkey[kTokenBufferSize];
  if (!copyText(subkey, sizeof subkey, keyPath,
                static_cast<std::size_t>(lastBackslash - keyPath))) {
    reportFailure(platform,
                  "Error in string substitution:\n\nThe subKey of registry token \"%s\" is longer "
                  "than %u characters; nothing was run.",
                  name, static_cast<unsigned>(sizeof subkey - 1));
    return false;
  }
  char valueName[kRegistryValueNameSize];
  if (!copyText(valueName, lastBackslash + 1)) {
    reportFailure(platform,
                  "Error in string substitution:\n\nThe value name of registry token \"%s\" is "
                  "longer than %u characters; nothing was run.",
                  name, static_cast<unsigned>(sizeof valueName - 1));
    return false;
  }

  std::size_t length = kTokenBufferSize;
  const RegistryRead read =
      platform.readRegistryValue(rootKey->root, subkey, valueName, value, &length);
  if (read == RegistryRead::kOk && terminateRegistryData(value, length)) {
    return true;
  }
  // A value too long for the buffer is a failed read like a missing one: the default stands
  // in for it, and without one the message below names it.
  value[0] = '\0';
  if (defaultValue != nullptr) {
    return useDefault(value, defaultValue);
  }
  if (read == RegistryRead::kNoKey) {
    reportFailure(platform,
                  "Error in string substitution:\n\nRegistry subKey \"%s\" does not exist or "
                  "cannot be opened",
                  subkey);
  } else {
    reportFailure(platform,
                  "Error in string substitution:\n\nRegistry value \"%s\" in subKey \"%s\" does "
                  "not exist or cannot be opened",
                  valueName, subkey);
  }
  return true;
}

bool resolveAppToken(PlatformLayer& platform, TokenBuffer& value, const char* name,
                     const char* /*defaultValue*/, const char* programName) {
  value[0] = '\0';
  const char* suffix = platform.executableSuffix();
  char moduleName[kModuleNameSize];
  if (!copyText(moduleName, programName) ||
      (!endsWithIgnoreCase(programName, suffix) && !appendText(moduleName, suffix))) {
    reportFailure(platform,
                  "Error in string substitution:\n\nThe program name is longer than %u "
                  "characters; nothing was run.",
                  static_cast<unsigned>(sizeof moduleName - 1 - std::strlen(suffix)));
    return false;
  }

  char ownFileName[kOwnFileNameSize] = {};
  const std::size_t length = platform.moduleFileName(moduleName, ownFileName, sizeof ownFileName);
  if (length >= sizeof ownFileName) {
    reportFailure(platform,
                  "Error in string substitution:\n\nThe path to the executable is longer than %u "
                  "characters; nothing was run.",
                  static_cast<unsigned>(sizeof ownFileName - 1));
    return false;
  }
  const bool known = length > 0;
  if (!known) {
    reportFailure(platform, "Error in string substitution:\n\npath to executable \"%s\" not found.",
                  name);
    ownFileName[0] = '\0';
  }

  const char separator = platform.pathSeparator();
  const char* fileName = fileNameOf(ownFileName, separator);
  if (std::strcmp(name, "name") == 0) {
    const char* dot = std::strrchr(fileName, '.');
    copyText(value, sizeof value, fileName,
             dot == nullptr ? std::strlen(fileName) : static_cast<std::size_t>(dot - fileName));
  } else if (std::strcmp(name, "absolutename") == 0) {
    copyText(value, fileName);
  } else if (std::strcmp(name, "path") == 0) {
    const std::size_t directoryLength =
        fileName == ownFileName ? 0 : static_cast<std::size_t>(fileName - 1 - ownFileName);
    copyText(value, sizeof value, ownFileName, directoryLength);
  } else if (std::strcmp(name, "absolutepath") == 0) {
    copyText(value, ownFileName);
  } else {
    reportFailure(platform, "Error in string substitution:\n\nApp variable \"%s\" does not exist",
                  name);
  }
  return true;
}

bool substituteTokens(PlatformLayer& platform, char* result, std::size_t size, const char* text,
                      const char* programName) {
  TokenBuffer envValue = {};
  TokenBuffer regValue = {};
  TokenBuffer appValue = {};
  const auto tooLong = [&platform, size]() {
    reportFailure(platform,
                  "Error in string substitution:\n\nThe expanded text is longer than %u "
                  "characters; nothing was run.",
                  static_cast<unsigned>(size - 1));
    return false;
  };

  if (!copyText(result, size, "")) {
    return tooLong();
  }
  const char* position = text;
  for (;;) {
    const char* start = std::strstr(position, "${");
    const char* end = start == nullptr ? nullptr : std::strchr(start + 2, '}');
    if (end == nullptr) {
      // Without a closing brace there is no token: the rest is plain text.
      return appendText(result, size, position) || tooLong();
    }
    if (!appendText(result, size, position, static_cast<std::size_t>(start - position))) {
      return tooLong();
    }

    TokenBuffer body;
    if (!copyText(body, sizeof body, start + 2, static_cast<std::size_t>(end - start - 2))) {
      reportFailure(platform,
                    "Error in string substitution:\n\nA token is longer than %u characters; "
                    "nothing was run.",
                    static_cast<unsigned>(sizeof body - 1));
      return false;
    }
    TokenBuffer defaultValue = {};
    const char* tokenDefault = nullptr;
    if (char* bar = std::strchr(body, '|'); bar != nullptr) {
      copyText(defaultValue, bar + 1);
      tokenDefault = defaultValue;
      *bar = '\0';
    }

    const char* name = body + std::min<std::size_t>(4, std::strlen(body));
    const char* value = nullptr;
    bool goOn = true;
    if (std::strncmp(body, "env:", 4) == 0) {
      goOn = resolveEnvToken(platform, envValue, name, tokenDefault);
      value = envValue;
    } else if (std::strncmp(body, "reg:", 4) == 0) {
      goOn = resolveRegToken(platform, regValue, name, tokenDefault);
      value = regValue;
    } else if (std::strncmp(body, "app:", 4) == 0) {
      goOn = resolveAppToken(platform, appValue, name, tokenDefault, programName);
      value = appValue;
    } else {
      reportFailure(platform,
                    "Error in string substitution:\n\nCannot handle type of token \"%s\" - it is "
                    "unknown",
                    body);
      return false;
    }
    if (!goOn) {
      return false;
    }
    if (!appendText(result, size, value)) {
      return tooLong();
    }
    position = end + 1;
  }
}

}  // namespace pitwarden::launcher
