#pragma once

#include <string>

// Raises this process's soft RLIMIT_NOFILE to its hard limit, so that the driver and every
// relay it starts (which inherit it) can hold thousands of sockets. Returns a line for the
// report saying what the limit is.
std::string raiseDescriptorLimit();
