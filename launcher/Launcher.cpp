#include "Launcher.h"

#include <cstdio>
#include <cstring>

#include "FixedText.h"
#include "TokenSubstitution.h"

namespace pitwarden::launcher {

namespace {

constexpr char kFailurePrefix[] = "Executing\n";
constexpr char kFailureSuffix[] = "\nfailed.";
// Why the command failed, after the fixed text.
constexpr char kNotRun[] = "\n\nThe command processor could not be run: ";
constexpr char kExitStatus[] = "\n\nExit status ";
constexpr char kErrorTailHeading[] = "\nThe last lines of its standard error:\n";
constexpr char kNoErrorTail[] = "\nIt wrote nothing to its standard error.";
constexpr std::size_t kStatusDigits = 12;
// Room for the longest command there is, so that the failure box never shows a shortened one,
// and for the longest reason.
constexpr std::size_t kFailureTextSize =
    (sizeof kFailurePrefix - 1) + (kCommandSize - 1) + (sizeof kFailureSuffix - 1) +
    (sizeof kNotRun - 1) + (sizeof kExitStatus - 1) + kStatusDigits + 2 +
    sizeof CommandTrace::systemText + (sizeof kErrorTailHeading - 1) +
    sizeof CommandTrace::errorTail + 1;
constexpr char kKeyPrompt[] = "\nThe command failed. Press a key to close this window.\n";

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

// A sentence of the system's, ended by one full stop.
void appendSentence(char (&text)[kFailureTextSize], const char* sentence) {
  appendText(text, sentence);
  const std::size_t length = std::strlen(sentence);
  if (length == 0 || sentence[length - 1] != '.') {
    appendText(text, ".");
  }
}

// Says after the fixed text why the command failed: it could not be run, or its exit status
// and what the system makes of it, and the last lines of its standard error.
void appendReason(char (&text)[kFailureTextSize], int status, const CommandTrace& trace) {
  if (!trace.started) {
    appendText(text, kNotRun);
    appendSentence(text, trace.systemText);
    return;
  }
  char number[kStatusDigits];
  std::snprintf(number, sizeof number, "%d", status);
  appendText(text, kExitStatus);
  if (trace.systemText[0] == '\0') {
    appendSentence(text, number);
  } else {
    appendText(text, number);
    appendText(text, ": ");
    appendSentence(text, trace.systemText);
  }
  if (trace.errorTail[0] == '\0') {
    appendText(text, kNoErrorTail);
  } else {
    appendText(text, kErrorTailHeading);
    appendText(text, trace.errorTail);
  }
}

}  // namespace

void showError(PlatformLayer& platform, const char* caption, const char* text) {
  platform.showMessage(caption == nullptr ? "" : caption, text);
}

int runCommand(PlatformLayer& platform, const char* command) {
  if (std::strlen(command) > kCommandSize - 1) {
    return refuse(platform, "The command is longer than 511 characters; nothing was run.");
  }
  const bool holdConsole = platform.consoleIsOwn();
  CommandTrace trace;
  const int status = platform.runSystem(command, trace);
  if (status == 0) {
    return 0;
  }
  char failure[kFailureTextSize];
  copyText(failure, kFailurePrefix);
  appendText(failure, command);
  appendText(failure, kFailureSuffix);
  appendReason(failure, status, trace);
  showError(platform, "Error", failure);
  // A console of the launcher's own closes with it: what the command printed there would be
  // gone before it was read.
  if (holdConsole) {
    platform.waitForKey(kKeyPrompt);
  }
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
