#pragma once

#include <cstddef>

#include "PlatformLayer.h"

// The launcher's main flow: expand the stored command template, put the launcher's own path in
// place of the marker, append the arguments, run the command and report a failure.
namespace pitwarden::launcher {

// Size of the stored command template, its terminating NUL included.
constexpr std::size_t kCommandTemplateSize = 128;
// Size of the buffers for the expanded template, the own path and the command.
constexpr std::size_t kCommandSize = 512;
// Stands for the launcher's own path; only its first occurrence counts.
constexpr char kOwnPathMarker[] = "XYZkantoLocationXYZ";

// Runs the main flow over the stored template (which receives the expanded template) with the
// arguments and the environment entries (name=value, nullptr-terminated; envp may be nullptr)
// that main was given. Returns the exit status: 0, the command's status, or -1 when nothing ran.
int launch(PlatformLayer& platform, char (&commandTemplate)[kCommandTemplateSize], int argc,
           char** argv, char** envp);

// Runs the command through the command processor and shows the failure box when its status is
// not 0: the command, then why it failed (it could not be run, or its exit status and the last
// lines of its standard error). When the launcher's console is its own, that console then stays
// open until a key is pressed. Returns the status. A command longer than kCommandSize - 1
// characters is not run: the reason is shown and the result is -1.
int runCommand(PlatformLayer& platform, const char* command);

// Shows text in a message box with no owner window, a single OK button and no icon, with the
// caption (empty when caption is nullptr).
void showError(PlatformLayer& platform, const char* caption, const char* text);

}  // namespace pitwarden::launcher
