#include "Launcher.h"

#include <cstring>

#include "FixedText.h"
#include "TokenSubstitution.h"

namespace pitwarden::launcher {

namespace {

constexpr char kFailurePrefix[] = "Executing\n";
constexpr char kFailureSuffix[] = "\nfailed.";
// Room for the longest command there is, so that the failure box never shows a shortened one.
constexpr std::size_t kFailureTextSize =
    (sizeof kFailurePrefix - 1) + (kCommandSize - 1) + (sizeof kFailureSuffix - 1) + 1;

int refuse(PlatformLayer& platform, const char* text) {
  showError(platform, "Error", text);
  return -1;
}

// Walks the elements of one search-path value; returns whether the own path was found in it.
bool searchPathEntry(PlatformLayer& platform, const char* value, const char* programName,
                     const char* suffix, char (&ownPath)[kCommandSize]) {
  const char listSeparator = platform.pathListSeparator();
  const char directorySeparator[] = {platform.pathSeparator(), '\0'};
  const char* element = value;
  for (;;) {
    const char* end = std::strchr(element, listSeparator);
    const std::size_t length =
        end == nullptr ? std::strlen(element) : static_cast<std::size_t>(end - element);
    if (length == 0) {
      return false;
    }
    // A candidate that does not fit cannot be the launcher's file: Windows' file functions
    // reject names that long anyway.
    char candidate[kCommandSize];
    if (copyText(candidate, sizeof candidate, element, length) &&
        appendText(candidate, directorySeparator) && appendText(candidate, programName) &&
        appendText(candidate, suffix) && platform.fileExists(candidate)) {
      copyText(ownPath, candidate);
      return true;
    }
    if (end == nullptr) {
      return false;
    }
    element = end + 1;
  }
}

bool findOwnPath(PlatformLayer& platform, char** envp, const char* programName,
                 char (&ownPath)[kCommandSize]) {
  const char* exeSuffix = platform.executableSuffix();
  const char* suffix = endsWithIgnoreCase(programName, exeSuffix) ? "" : exeSuffix;
  for (char** entry = envp; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strlen(*entry) >= 5 && equalsIgnoreCase(*entry, "Path=", 5) &&
        searchPathEntry(platform, *entry + 5, programName, suffix, ownPath)) {
      return true;
    }
  }
  return copyText(ownPath, programName) && appendText(ownPath, suffix);
}

}  // namespace

void showError(PlatformLayer& platform, const char* caption, const char* text) {
  platform.showMessage(caption == nullptr ? "" : caption, text);
}

int runCommand(PlatformLayer& platform, const char* command) {
  if (std::strlen(command) > kCommandSize - 1) {
    return refuse(platform, "The command is longer than 511 characters; nothing was run.");
  }
  const int status = platform.runSystem(command);
  if (status == 0) {
    return 0;
  }
  char failure[kFailureTextSize];
  copyText(failure, kFailurePrefix);
  appendText(failure, command);
  appendText(failure, kFailureSuffix);
  showError(platform, "Error", failure);
  return status;
}

int launch(PlatformLayer& platform, char (&commandTemplate)[kCommandTemplateSize], int argc,
           char** argv, char** envp) {
  const char* programName = (argc > 0 && argv[0] != nullptr) ? argv[0] : "";

  char expanded[kCommandSize] = {};
  if (!substituteTokens(platform, expanded, sizeof expanded, commandTemplate, programName)) {
    return -1;
  }
  if (!copyText(commandTemplate, expanded)) {
    return refuse(platform,
                  "The expanded command template is longer than 127 characters; nothing was run.");
  }

  const char* marker = std::strstr(commandTemplate, kOwnPathMarker);
  char ownPath[kCommandSize];
  if (!findOwnPath(platform, envp, programName, ownPath)) {
    return refuse(platform,
                  "The path of the launcher is longer than 511 characters; nothing was run.");
  }

  char command[kCommandSize];
  bool fits = true;
  if (marker == nullptr) {
    fits = copyText(command, commandTemplate);
  } else {
    fits = copyText(command, sizeof command, commandTemplate,
                    static_cast<std::size_t>(marker - commandTemplate)) &&
           appendText(command, ownPath) &&
           appendText(command, marker + (sizeof kOwnPathMarker - 1));
  }
  for (int i = 1; fits && i < argc; ++i) {
    fits = appendText(command, " ") && appendText(command, argv[i]);
  }
  if (!fits) {
    return refuse(platform, "The command is longer than 511 characters; nothing was run.");
  }
  return runCommand(platform, command);
}

}  // namespace pitwarden::launcher
