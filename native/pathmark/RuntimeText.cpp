/*
 * Borrows the characters of Java strings and gives them back. take() first releases what it held,
 * and release() clears its pointer, so a repeated call does nothing.
 */
#include "RuntimeText.h"

#include <string_view>

#include "AnsiCodePage.h"

namespace pathmark {

bool ModifiedUtf8Chars::take(jstring string) {
  release();
  string_ = string;
  if (string_ == nullptr) {
    return true;
  }
  chars_ = env_->GetStringUTFChars(string_, nullptr);
  return chars_ != nullptr;
}

void ModifiedUtf8Chars::release() {
  if (chars_ != nullptr) {
    env_->ReleaseStringUTFChars(string_, chars_);
    chars_ = nullptr;
  }
}

std::optional<std::string> folderAsAnsi(JNIEnv* env, jstring folder) {
  // GetStringChars promises no terminating NUL, so the length must be asked for.
  const jsize length = env->GetStringLength(folder);
  const jchar* chars = env->GetStringChars(folder, nullptr);
  if (chars == nullptr) {
    return std::nullopt;
  }
  std::string ansi;
  // The conversion can throw, and the characters must be given back on that path too.
  try {
    ansi = pitwarden::native::wideToAnsi(std::u16string_view(
        reinterpret_cast<const char16_t*>(chars), static_cast<std::size_t>(length)));
  } catch (...) {
    env->ReleaseStringChars(folder, chars);
    throw;
  }
  env->ReleaseStringChars(folder, chars);
  if (ansi.empty()) {
    return std::nullopt;
  }
  return ansi;
}

}  // namespace pathmark
