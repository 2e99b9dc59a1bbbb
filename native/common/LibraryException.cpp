#include "LibraryException.h"

#include <string>

#include "ModifiedUtf8.h"

namespace pitwarden::native {

void raiseLibraryException(JNIEnv* env, std::string_view message) {
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
  }
  jclass exceptionClass = env->FindClass("com/belmik/osbridge/OsbridgeException");
  if (exceptionClass == nullptr) {
    return;
  }
  // Messages can quote a path in the ANSI code page, which the runtime would misread as its own
  // encoding.
  const std::string text = ansiAsModifiedUtf8(message);
  env->ThrowNew(exceptionClass, text.c_str());
}

}  // namespace pitwarden::native
