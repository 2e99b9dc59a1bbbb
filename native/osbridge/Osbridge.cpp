/*
 * Exposes the Windows and system directory paths to Java as two native methods. Each passes its
 * directory call and failure text to one shared helper, which returns a Java string or raises the
 * library exception. Both run inside nativeCall, so a failed C++ allocation reaches Java as an
 * error.
 */
#include <jni.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "LibraryException.h"
#include "ModifiedUtf8.h"
#include "NativeCall.h"
#include "SystemDirectories.h"

namespace {

constexpr std::uint32_t kMaxPath = 260;
constexpr std::uint32_t kInsufficientBuffer = 122;

using DirectoryCall = std::uint32_t (*)(char*, std::uint32_t);

// A result as large as the buffer is the size the call needed, not a length: nothing was
// written, so it is reported as the failure it is.
jstring directoryString(JNIEnv* env, DirectoryCall call, std::string_view failureMessage) {
  std::array<char, kMaxPath> buffer{};
  const std::uint32_t length = call(buffer.data(), kMaxPath);
  std::uint32_t error = 0;
  if (length == 0) {
    // Read at once, before another call can replace the thread's error value.
    error = osbridge::lastError();
  } else if (length >= kMaxPath) {
    error = kInsufficientBuffer;
  } else {
    const std::string text =
        pitwarden::native::ansiAsModifiedUtf8(std::string_view(buffer.data(), length));
    return env->NewStringUTF(text.c_str());
  }
  // The signed cast prints codes from 0x80000000 up as negative numbers.
  pitwarden::native::raiseLibraryException(
      env, std::string(failureMessage) + std::to_string(static_cast<std::int32_t>(error)));
  return nullptr;
}

}  // namespace

extern "C" {

JNIEXPORT jstring JNICALL Java_com_belmik_osbridge_Osbridge_getWindowsDirectory(JNIEnv* env,
                                                                                jobject) {
  // The typed null makes the template's result type jstring; a bare nullptr would deduce a type
  // the lambda's result cannot convert to.
  return pitwarden::native::nativeCall(env, jstring{nullptr}, [env] {
    return directoryString(env, &osbridge::windowsDirectory,
                           "Unable to read Windows directory. System call returned error code ");
  });
}

JNIEXPORT jstring JNICALL Java_com_belmik_osbridge_Osbridge_getWindowsSystemDirectory(JNIEnv* env,
                                                                                      jobject) {
  return pitwarden::native::nativeCall(env, jstring{nullptr}, [env] {
    return directoryString(
        env, &osbridge::systemDirectory,
        "Unable to read Windows System directory. System call returned error code ");
  });
}

}  // extern "C"
