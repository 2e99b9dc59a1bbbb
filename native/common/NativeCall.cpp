/*
 * Raises the Java out-of-memory error, unless an exception is already pending, which then stays.
 */
#include "NativeCall.h"

namespace pitwarden::native {

void raiseOutOfMemory(JNIEnv* env) {
  if (env->ExceptionCheck()) {
    return;
  }
  jclass errorClass = env->FindClass("java/lang/OutOfMemoryError");
  if (errorClass != nullptr) {
    env->ThrowNew(errorClass, "native library out of memory");
  }
}

}  // namespace pitwarden::native
