#pragma once

#include <jni.h>

#include <optional>

namespace pathmark {

// The fields of one com.belmik.osbridge.Pathmark object during one exported call. Fields are
// found in that class by name, not in the object's own class, so subclasses work. The class
// reference is looked up on first use and belongs to this object alone: no call ever sees
// another's. Every failed lookup leaves the library exception pending, and the call must end.
class CallerObject {
 public:
  CallerObject(JNIEnv* env, jobject object) : env_(env), object_(object) {}

  // The outer optional is empty on a failed lookup; the string itself may be null.
  std::optional<jstring> readText(const char* field);
  std::optional<jint> readInt(const char* field);

  // Looks up a field ahead of writing it, so that a caller can find every field before it
  // changes any.
  std::optional<jfieldID> textField(const char* field) {
    return fieldId(field, "Ljava/lang/String;");
  }
  std::optional<jfieldID> intField(const char* field) { return fieldId(field, "I"); }
  void writeText(jfieldID field, jstring value) { env_->SetObjectField(object_, field, value); }
  void writeInt(jfieldID field, jint value) { env_->SetIntField(object_, field, value); }

 private:
  std::optional<jfieldID> fieldId(const char* field, const char* signature);

  JNIEnv* env_;
  jobject object_;
  jclass class_ = nullptr;
};

}  // namespace pathmark
