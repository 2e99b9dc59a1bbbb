/*
 * Picks a nearest-rank percentile by partially sorting its own copy of the samples.
 */
#include "Percentile.h"

#include <algorithm>
#include <cmath>

std::chrono::nanoseconds percentile(std::vector<std::chrono::nanoseconds> samples, double q) {
  // For 10 samples, q = 0.99 gives rank 10 and index 9; q = 0 gives index 0.
  const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(samples.size())));
  const auto index = std::min(samples.size() - 1, rank == 0 ? 0 : rank - 1);
  std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(index),
                   samples.end());
  return samples[index];
}
