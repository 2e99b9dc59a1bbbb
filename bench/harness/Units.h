#pragma once

#include <chrono>
#include <optional>
#include <string>

// How figures read in the report.
namespace Units {

std::string micros(std::chrono::nanoseconds time);
std::string millis(std::chrono::nanoseconds time);
std::string seconds(std::chrono::nanoseconds time);
// Memory as /proc reports it (kB, of 1,024 bytes), in MB of 10^6 bytes.
std::string megabytes(long kibibytes);
std::string perSecond(double rate);
std::string percent(double share);
// a / b with two decimals, "-" when either is missing or b is zero.
std::string ratio(std::optional<double> a, std::optional<double> b);

}  // namespace Units
