#pragma once

#include <chrono>
#include <string>
#include <string_view>

// The little JSON the status API writes, by hand: strings and times.
namespace JsonText {

// `text` as a JSON string, quotes included. Bytes beyond ASCII (LFS names are in the game's
// code pages, not UTF-8) are written as the Latin-1 characters of those bytes, so the answer is
// always valid JSON.
void appendString(std::string& out, std::string_view text);
std::string string(std::string_view text);
// "2026-12-18T12:00:00.123Z"
std::string time(std::chrono::system_clock::time_point at);

}  // namespace JsonText
