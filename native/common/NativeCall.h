#pragma once

#include <jni.h>

#include <new>

namespace pitwarden::native {

// Raises the runtime's OutOfMemoryError, for an allocation of ours that failed.
void raiseOutOfMemory(JNIEnv* env);

// Runs the body of an exported function. No C++ exception may unwind into the runtime's frames;
// the only one our code can meet is an allocation failure, which the caller receives as the
// runtime's own out-of-memory error.
template <typename Result, typename Body>
Result nativeCall(JNIEnv* env, Result onFailure, Body&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    raiseOutOfMemory(env);
    return onFailure;
  }
}

template <typename Body>
void nativeCall(JNIEnv* env, Body&& body) {
  try {
    body();
  } catch (const std::bad_alloc&) {
    raiseOutOfMemory(env);
  }
}

}  // namespace pitwarden::native
