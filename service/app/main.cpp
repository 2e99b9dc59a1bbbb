#include "Pitwarden.h"

#if defined(__linux__)
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>

namespace {

// The stop and reload signals wait from the first instant: before the initialisers of the
// libraries the program loads (log4cplus starts threads in its own, which would otherwise take
// a SIGHUP and end the process) and before main. The system call itself, as no library (nor a
// sanitizer's runtime) is ready yet. Pitwarden::main holds them again (on Windows, where
// nothing runs before it that could take one) and lets them through once they can be taken.
void holdStopSignals(int, char**, char**) {
  const std::uint64_t held =
      (1ULL << (SIGHUP - 1)) | (1ULL << (SIGINT - 1)) | (1ULL << (SIGTERM - 1));
  ::syscall(SYS_rt_sigprocmask, SIG_BLOCK, &held, nullptr, sizeof held);
}

[[gnu::used, gnu::section(".preinit_array")]] void (*const holdFirst)(int, char**,
                                                                      char**) = &holdStopSignals;

}  // namespace
#endif

#ifdef _WIN32
#include <iostream>

#include "ScmMain.h"
#include "WindowsScmLayer.h"
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  // The same program is the console service, the Windows service and its installer.
  WindowsScmLayer layer;
  return ScmMain::main(
      argc, argv, layer, layer, Pitwarden::main,
      [](const ManagedRun& managed) { return Pitwarden::run(&managed); }, std::cout, std::cerr);
#else
  return Pitwarden::main(argc, argv);
#endif
}
