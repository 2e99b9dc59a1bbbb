/*
 * Turns raw figures into report text by scaling each to its unit and passing it with a fixed
 * pattern to format().
 */
#include "Units.h"

#include <cstdio>

namespace Units {

namespace {

std::string format(const char* pattern, double value) {
  char text[64];
  // snprintf cuts a text longer than 63 characters rather than overrun the buffer.
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

double count(std::chrono::nanoseconds time) {
  return static_cast<double>(time.count());
}

}  // namespace

std::string micros(std::chrono::nanoseconds time) {
  return format("%.2f µs", count(time) / 1e3);
}

std::string millis(std::chrono::nanoseconds time) {
  return format("%.1f ms", count(time) / 1e6);
}

std::string seconds(std::chrono::nanoseconds time) {
  return format("%.2f s", count(time) / 1e9);
}

std::string megabytes(long kibibytes) {
  // 204,800 kB are 209,715,200 bytes and read "209.7 MB".
  return format("%.1f MB", static_cast<double>(kibibytes) * 1024.0 / 1e6);
}

std::string perSecond(double rate) {
  return format("%.0f /s", rate);
}

std::string percent(double share) {
  // A share of 0.0125 reads "1.250 %".
  return format("%.3f %%", share * 100.0);
}

std::string ratio(std::optional<double> a, std::optional<double> b) {
  if (!a || !b || *b == 0.0) {
    return "-";
  }
  return format("%.2f", *a / *b);
}

}  // namespace Units
