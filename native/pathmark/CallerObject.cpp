/*
 * Finds Java fields by name and type signature and reads their values through JNI. Both read
 * methods reach fieldId, which looks the class up once and then reuses it.
 */
#include "CallerObject.h"

#include <string>

#include "LibraryException.h"

namespace pathmark {

namespace {

constexpr const char* kCallerClass = "com/belmik/osbridge/Pathmark";

}  // namespace

std::optional<jfieldID> CallerObject::fieldId(const char* field, const char* signature) {
  if (class_ == nullptr) {
    // FindClass gives a local reference that ends with the native call, so a CallerObject must not
    // be kept for a later one.
    class_ = env_->FindClass(kCallerClass);
    if (class_ == nullptr) {
      pitwarden::native::raiseLibraryException(
          env_, std::string("Can't find class ") + kCallerClass + "\n");
      return std::nullopt;
    }
  }
  jfieldID id = env_->GetFieldID(class_, field, signature);
  if (id == nullptr) {
    pitwarden::native::raiseLibraryException(env_, std::string("Can't find field ") + field + "\n");
    return std::nullopt;
  }
  return id;
}

std::optional<jstring> CallerObject::readText(const char* field) {
  const auto id = textField(field);
  if (!id) {
    return std::nullopt;
  }
  // The cast holds because textField only finds fields declared as String.
  return static_cast<jstring>(env_->GetObjectField(object_, *id));
}

std::optional<jint> CallerObject::readInt(const char* field) {
  const auto id = intField(field);
  if (!id) {
    return std::nullopt;
  }
  return env_->GetIntField(object_, *id);
}

}  // namespace pathmark
