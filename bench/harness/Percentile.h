#pragma once

#include <chrono>
#include <vector>

// The sample at or below which the fraction q (0 to 1) of the samples lie (nearest rank).
// The samples must not be empty.
std::chrono::nanoseconds percentile(std::vector<std::chrono::nanoseconds> samples, double q);
