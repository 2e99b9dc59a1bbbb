#pragma once

#include <jni.h>

#include <optional>
#include <string>

namespace pathmark {

// The modified UTF-8 characters of one runtime string, taken on construction when the string is
// not null and given back on release() or destruction. When the runtime cannot give them, the
// runtime's error is pending and failed() is true.
class ModifiedUtf8Chars {
 public:
  ModifiedUtf8Chars(JNIEnv* env, jstring string);
  ModifiedUtf8Chars(const ModifiedUtf8Chars&) = delete;
  ModifiedUtf8Chars& operator=(const ModifiedUtf8Chars&) = delete;
  ~ModifiedUtf8Chars() { release(); }

  bool failed() const { return string_ != nullptr && chars_ == nullptr; }
  // The characters, or null for a null string.
  const char* get() const { return chars_; }
  void release();

 private:
  JNIEnv* env_;
  jstring string_;
  const char* chars_ = nullptr;
};

// The folder string as ANSI text. Nothing comes back when there is no text to use: the folder is
// empty, or the runtime could not give its characters (its error then stays pending).
std::optional<std::string> folderAsAnsi(JNIEnv* env, jstring folder);

}  // namespace pathmark
