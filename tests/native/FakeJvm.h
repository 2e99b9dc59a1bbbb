#pragma once

#include <jni.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fakejvm {

struct Object {
  virtual ~Object() = default;
};

struct Field {
  std::string name;
  std::string signature;
};

struct Class : Object {
  std::string name;
  std::vector<Field> fields;
};

struct Instance : Object {
  const Class* type = nullptr;
  std::map<std::string, jobject> references;
  std::map<std::string, jint> ints;
};

struct String : Object {
  std::u16string text;
};

struct Throwable {
  std::string className;
  std::string message;
};

// A JNI environment of our own for calling the native libraries without a JVM: just the
// functions the libraries use, over objects and strings of its own. It also watches how it is
// used: characters that are never given back, calls made over a pending exception, and strings
// made from bytes that are not modified UTF-8 are all recorded as violations.
class FakeJvm {
 public:
  FakeJvm();
  FakeJvm(const FakeJvm&) = delete;
  FakeJvm& operator=(const FakeJvm&) = delete;
  ~FakeJvm();

  JNIEnv* env() { return &environment_.env; }

  // The caller class com.belmik.osbridge.Pathmark and one object of it.
  jobject newPathmark();
  jobject newObject();  // of an unrelated class
  jstring newString(const std::u16string& text);
  void setText(jobject object, const std::string& field, const std::optional<std::u16string>& text);
  std::optional<std::u16string> text(jobject object, const std::string& field) const;
  void setInt(jobject object, const std::string& field, jint value);
  jint intValue(jobject object, const std::string& field) const;
  static std::optional<std::u16string> textOf(jstring string);

  void removeClass(const std::string& name);
  void removeField(const std::string& className, const std::string& field);
  // The n-th call (counting from 1) that takes a string's characters fails as out of memory.
  void failCharsAt(int call) { failCharsAt_ = call; }

  const std::optional<Throwable>& pending() const { return pending_; }
  std::optional<Throwable> takePending();
  std::size_t heldChars() const { return held_.size(); }
  std::vector<std::string> takeViolations();

  // Used by the function table.
  static FakeJvm& of(JNIEnv* env);
  void violation(std::string what) { violations_.push_back(std::move(what)); }
  void raise(std::string className, std::string message);
  void clearPending() { pending_.reset(); }
  bool failNextChars();
  const Class* findClass(const std::string& name) const;
  template <typename T>
  T* adopt(std::unique_ptr<T> object) {
    T* raw = object.get();
    objects_.push_back(std::move(object));
    return raw;
  }
  void hold(const void* chars, std::shared_ptr<void> storage) { held_[chars] = std::move(storage); }
  bool releaseHeld(const void* chars) { return held_.erase(chars) == 1; }

 private:
  struct Environment {
    JNIEnv env;
    FakeJvm* jvm;
  };

  JNINativeInterface_ functions_{};
  Environment environment_{};
  std::vector<std::unique_ptr<Object>> objects_;
  // Objects keep their class when a test hides it from FindClass.
  Class* pathmarkClass_ = nullptr;
  Class* objectClass_ = nullptr;
  std::map<std::string, Class*> classes_;
  std::map<const void*, std::shared_ptr<void>> held_;
  std::optional<Throwable> pending_;
  std::vector<std::string> violations_;
  int failCharsAt_ = 0;
  int charsCalls_ = 0;
};

// Modified UTF-8 as the runtime reads and writes it.
std::string encodeModifiedUtf8(const std::u16string& text);
std::optional<std::u16string> decodeModifiedUtf8(const std::string& bytes);

}  // namespace fakejvm
