#pragma once

#include <chrono>
#include <functional>

// Waits until `condition` holds, looking again every 20 ms. False when it still does not
// once `timeout` has passed.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(5));
