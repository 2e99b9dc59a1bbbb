#pragma once

#include <jni.h>

#include <optional>
#include <string>

namespace pathmark {

// The modified UTF-8 characters of one runtime string, given back on release() or destruction.
class ModifiedUtf8Chars {
 public:
  explicit ModifiedUtf8Chars(JNIEnv* env) : env_(env) {}
  ModifiedUtf8Chars(const ModifiedUtf8Chars&) = delete;
  ModifiedUtf8Chars& operator=(const ModifiedUtf8Chars&) = delete;
  ~ModifiedUtf8Chars() { release(); }

  // Takes the characters of `string`, unless it is null. False when the runtime could not give
  // them: its error is then pending, and the call must make no further runtime calls but
  // releases.
  bool take(jstring string);
  // The characters, or null for a null string.
  const char* get() const { return chars_; }
  void release();

 private:
  JNIEnv* env_;
  jstring string_ = nullptr;
  const char* chars_ = nullptr;
};

// The folder string as ANSI text. Nothing comes back when there is no text to use: the folder is
// empty, or the runtime could not give its characters (its error then stays pending).
std::optional<std::string> folderAsAnsi(JNIEnv* env, jstring folder);

}  // namespace pathmark
