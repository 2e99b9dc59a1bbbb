#pragma once

#include <string_view>

// The status page: one HTML file with its style and script (web/page/status.html), built into
// the program.
namespace StatusPage {
std::string_view html();
}
