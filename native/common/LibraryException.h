#pragma once

#include <jni.h>

#include <string_view>

namespace pitwarden::native {

// Raises com.belmik.osbridge.OsbridgeException with `message`. The class is looked up now, on
// the caller's thread, because the libraries keep nothing between calls; when it cannot be
// found, the runtime's class-not-found error is what stays pending. An error that a runtime call
// of ours left pending is cleared first, so the library exception never lands on top of one.
void raiseLibraryException(JNIEnv* env, std::string_view message);

}  // namespace pitwarden::native
