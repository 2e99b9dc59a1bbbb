// A small Windows program for the checks under Wine. It stands in for the command a launcher
// starts and for the Windows parent that starts a launcher:
//   launcher-probe exit STATUS [ARG...]   prints its arguments and ends with STATUS
//   launcher-probe fail STATUS [LINE...]  writes each line to standard error, ends with STATUS
//   launcher-probe run COMMAND-LINE...    starts the command line, waits for it and prints
//                                         the exit code a Windows parent receives
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int printArguments(int argc, char** argv) {
  std::printf("probe args:");
  for (int i = 3; i < argc; ++i) {
    std::printf(" [%s]", argv[i]);
  }
  std::printf("\n");
  std::fflush(stdout);
  return std::atoi(argv[2]);
}

int runChild(int argc, char** argv) {
  std::string commandLine;
  for (int i = 2; i < argc; ++i) {
    if (i > 2) {
      commandLine += ' ';
    }
    commandLine += argv[i];
  }
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    std::printf("probe cannot start: %lu\n", GetLastError());
    return 2;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  std::fflush(stdout);
  std::printf("exit code: %ld\n", static_cast<long>(static_cast<LONG>(code)));
  return 0;
}

int writeErrors(int argc, char** argv) {
  for (int i = 3; i < argc; ++i) {
    std::fprintf(stderr, "%s\n", argv[i]);
  }
  return std::atoi(argv[2]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "exit") == 0) {
    return printArguments(argc, argv);
  }
  if (argc >= 3 && std::strcmp(argv[1], "fail") == 0) {
    return writeErrors(argc, argv);
  }
  if (argc >= 3 && std::strcmp(argv[1], "run") == 0) {
    return runChild(argc, argv);
  }
  std::fprintf(stderr,
               "usage: launcher-probe exit STATUS [ARG...] | fail STATUS [LINE...] | run "
               "COMMAND-LINE...\n");
  return 2;
}
