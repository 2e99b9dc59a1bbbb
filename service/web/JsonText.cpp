/*
 * Turns text and time points into JSON text: strings are escaped byte by byte into plain ASCII,
 * times are written in UTC to the millisecond.
 */
#include "JsonText.h"

#include <cstdio>
#include <ctime>

void JsonText::appendString(std::string& out, std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7F || c == '<' || c == '>' || c == '&') {
      out += "\\u00";
      out += HEX[byte >> 4];
      out += HEX[byte & 0xF];
    } else {
      out += c;
    }
  }
  out += '"';
}

std::string JsonText::string(std::string_view text) {
  std::string out;
  appendString(out, text);
  return out;
}

std::string JsonText::time(std::chrono::system_clock::time_point at) {
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  // 1500 ms gives second 1 here and .500 from the remainder below.
  const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &seconds);
#else
  gmtime_r(&seconds, &utc);
#endif
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(millis % 1000));
  return text;
}
