/*
 * Implements the functions native code calls through a JNIEnv, together with the small heap behind
 * them. Each function finds its FakeJvm from the environment pointer, turns the handle it is given
 * back into an object and reads or changes that object. A Java exception is one pending slot
 * filled by raise(), while misuse goes to a separate list that a test collects afterwards. Objects
 * live as long as their FakeJvm, so handles are plain addresses; copies of characters are held by
 * address until they are given back.
 */
#include "FakeJvm.h"

#include <algorithm>
#include <cstring>

namespace fakejvm {

namespace {

// Handles are object addresses under another type. Strings and classes are cast to handles without
// going through Object first, so Object has to stay their first base for the address to mean the
// same here.
Object* object(jobject reference) {
  return reinterpret_cast<Object*>(reference);
}

jobject reference(Object* target) {
  return reinterpret_cast<jobject>(target);
}

const Field* field(jfieldID id) {
  return reinterpret_cast<const Field*>(id);
}

// Every function but these must not be called while an exception is pending.
void guard(JNIEnv* env, const char* function) {
  // Only records the misuse; the calling function carries on, so one run can collect several
  // violations.
  FakeJvm& jvm = FakeJvm::of(env);
  if (jvm.pending()) {
    jvm.violation(std::string(function) + " called with an exception pending");
  }
}

// A null handle fails the cast too and is recorded like one of the wrong type. Callers have to
// cope with the null result: reads give null or 0, writes do nothing.
Instance* instance(JNIEnv* env, jobject target, const char* function) {
  auto* found = dynamic_cast<Instance*>(object(target));
  if (found == nullptr) {
    FakeJvm::of(env).violation(std::string(function) + " on something that is not an object");
  }
  return found;
}

String* string(JNIEnv* env, jstring target, const char* function) {
  auto* found = dynamic_cast<String*>(object(target));
  if (found == nullptr) {
    FakeJvm::of(env).violation(std::string(function) + " on something that is not a string");
  }
  return found;
}

jclass JNICALL jniFindClass(JNIEnv* env, const char* name) {
  guard(env, "FindClass");
  FakeJvm& jvm = FakeJvm::of(env);
  const Class* found = jvm.findClass(name);
  if (found == nullptr) {
    // As in a real JVM, the exception is only left pending and null returned; the native code
    // keeps running and has to check.
    jvm.raise("java/lang/NoClassDefFoundError", name);
    return nullptr;
  }
  return reinterpret_cast<jclass>(const_cast<Class*>(found));
}

jint JNICALL jniThrowNew(JNIEnv* env, jclass type, const char* message) {
  guard(env, "ThrowNew");
  FakeJvm& jvm = FakeJvm::of(env);
  // A bad message is recorded, but the exception is raised all the same with the bytes as given.
  if (!decodeModifiedUtf8(message)) {
    jvm.violation("ThrowNew with a message that is not modified UTF-8");
  }
  jvm.raise(reinterpret_cast<Class*>(type)->name, message);
  return 0;
}

jboolean JNICALL jniExceptionCheck(JNIEnv* env) {
  return FakeJvm::of(env).pending() ? JNI_TRUE : JNI_FALSE;
}

void JNICALL jniExceptionClear(JNIEnv* env) {
  FakeJvm::of(env).clearPending();
}

jfieldID JNICALL jniGetFieldId(JNIEnv* env, jclass type, const char* name, const char* signature) {
  guard(env, "GetFieldID");
  const auto* owner = reinterpret_cast<const Class*>(type);
  // The id is the address of the entry in the class's field list, so it stays good only while that
  // list is unchanged. Name and signature must both match.
  for (const Field& candidate : owner->fields) {
    if (candidate.name == name && candidate.signature == signature) {
      return reinterpret_cast<jfieldID>(const_cast<Field*>(&candidate));
    }
  }
  FakeJvm::of(env).raise("java/lang/NoSuchFieldError", name);
  return nullptr;
}

jobject JNICALL jniGetObjectField(JNIEnv* env, jobject target, jfieldID id) {
  guard(env, "GetObjectField");
  Instance* found = instance(env, target, "GetObjectField");
  // Looking up with [] adds a null entry for a field that was never set, so it reads as null, the
  // default of a Java reference.
  return found == nullptr ? nullptr : found->references[field(id)->name];
}

void JNICALL jniSetObjectField(JNIEnv* env, jobject target, jfieldID id, jobject value) {
  guard(env, "SetObjectField");
  if (Instance* found = instance(env, target, "SetObjectField")) {
    found->references[field(id)->name] = value;
  }
}

jint JNICALL jniGetIntField(JNIEnv* env, jobject target, jfieldID id) {
  guard(env, "GetIntField");
  Instance* found = instance(env, target, "GetIntField");
  return found == nullptr ? 0 : found->ints[field(id)->name];
}

void JNICALL jniSetIntField(JNIEnv* env, jobject target, jfieldID id, jint value) {
  guard(env, "SetIntField");
  if (Instance* found = instance(env, target, "SetIntField")) {
    found->ints[field(id)->name] = value;
  }
}

jsize JNICALL jniGetStringLength(JNIEnv* env, jstring target) {
  guard(env, "GetStringLength");
  String* found = string(env, target, "GetStringLength");
  return found == nullptr ? 0 : static_cast<jsize>(found->text.size());
}

const jchar* JNICALL jniGetStringChars(JNIEnv* env, jstring target, jboolean* isCopy) {
  guard(env, "GetStringChars");
  FakeJvm& jvm = FakeJvm::of(env);
  String* found = string(env, target, "GetStringChars");
  // The type is checked first, so a call on something that is not a string does not count towards
  // failCharsAt().
  if (found == nullptr || jvm.failNextChars()) {
    jvm.raise("java/lang/OutOfMemoryError", "GetStringChars");
    return nullptr;
  }
  // A copy without a terminator, as the runtime gives it.
  // A copy without a terminator the caller may rely on, as the runtime gives it; the hidden one
  // only keeps an empty string's characters from being a null pointer.
  auto copy = std::make_shared<std::vector<jchar>>(found->text.begin(), found->text.end());
  copy->push_back(0);
  // Taken after the push_back, which may move the characters to new storage.
  const jchar* chars = copy->data();
  // The address is the key. Every call makes its own copy, so two calls on one string need two
  // releases.
  jvm.hold(chars, copy);
  if (isCopy != nullptr) {
    *isCopy = JNI_TRUE;
  }
  return chars;
}

// No guard here: JNI allows characters to be released while an exception is pending, as clean-up
// code needs. A second release of the same address finds nothing held and is recorded.
void JNICALL jniReleaseStringChars(JNIEnv* env, jstring, const jchar* chars) {
  if (!FakeJvm::of(env).releaseHeld(chars)) {
    FakeJvm::of(env).violation("ReleaseStringChars of characters not held");
  }
}

const char* JNICALL jniGetStringUtfChars(JNIEnv* env, jstring target, jboolean* isCopy) {
  guard(env, "GetStringUTFChars");
  FakeJvm& jvm = FakeJvm::of(env);
  String* found = string(env, target, "GetStringUTFChars");
  if (found == nullptr || jvm.failNextChars()) {
    jvm.raise("java/lang/OutOfMemoryError", "GetStringUTFChars");
    return nullptr;
  }
  auto copy = std::make_shared<std::string>(encodeModifiedUtf8(found->text));
  const char* chars = copy->c_str();
  jvm.hold(chars, copy);
  if (isCopy != nullptr) {
    *isCopy = JNI_TRUE;
  }
  return chars;
}

void JNICALL jniReleaseStringUtfChars(JNIEnv* env, jstring, const char* chars) {
  if (!FakeJvm::of(env).releaseHeld(chars)) {
    FakeJvm::of(env).violation("ReleaseStringUTFChars of characters not held");
  }
}

jstring JNICALL jniNewStringUtf(JNIEnv* env, const char* bytes) {
  guard(env, "NewStringUTF");
  FakeJvm& jvm = FakeJvm::of(env);
  auto text = decodeModifiedUtf8(bytes);
  if (!text) {
    jvm.violation("NewStringUTF with bytes that are not modified UTF-8");
    // Null comes back with no exception pending; only the violation tells what happened.
    return nullptr;
  }
  return jvm.newString(*text);
}

}  // namespace

FakeJvm::FakeJvm() {
  // Entries not set here stay null, so a library that begins to use another JNI function needs it
  // added before it can run.
  functions_.FindClass = &jniFindClass;
  functions_.ThrowNew = &jniThrowNew;
  functions_.ExceptionCheck = &jniExceptionCheck;
  functions_.ExceptionClear = &jniExceptionClear;
  functions_.GetFieldID = &jniGetFieldId;
  functions_.GetObjectField = &jniGetObjectField;
  functions_.SetObjectField = &jniSetObjectField;
  functions_.GetIntField = &jniGetIntField;
  functions_.SetIntField = &jniSetIntField;
  functions_.GetStringLength = &jniGetStringLength;
  functions_.GetStringChars = &jniGetStringChars;
  functions_.ReleaseStringChars = &jniReleaseStringChars;
  functions_.GetStringUTFChars = &jniGetStringUtfChars;
  functions_.ReleaseStringUTFChars = &jniReleaseStringUtfChars;
  functions_.NewStringUTF = &jniNewStringUtf;
  environment_.env.functions = &functions_;
  environment_.jvm = this;

  const std::string text = "Ljava/lang/String;";
  auto pathmark = std::make_unique<Class>();
  pathmark->name = "com/belmik/osbridge/Pathmark";
  for (const char* name :
       {"folder", "name", "description", "path", "workingDirectory", "iconLocation"}) {
    pathmark->fields.push_back({name, text});
  }
  pathmark->fields.push_back({"iconIndex", "I"});
  auto exception = std::make_unique<Class>();
  exception->name = "com/belmik/osbridge/OsbridgeException";
  auto other = std::make_unique<Class>();
  other->name = "java/lang/Object";
  // adopt() takes ownership and the map keeps bare pointers, so taking a name out of the map does
  // not destroy the class.
  for (auto* type :
       {adopt(std::move(pathmark)), adopt(std::move(exception)), adopt(std::move(other))}) {
    classes_[type->name] = type;
  }
}

FakeJvm::~FakeJvm() = default;

FakeJvm& FakeJvm::of(JNIEnv* env) {
  // Works because env is the first member of Environment, so both have the same address. It must
  // stay first.
  return *reinterpret_cast<Environment*>(env)->jvm;
}

jobject FakeJvm::newPathmark() {
  auto created = std::make_unique<Instance>();
  created->type = pathmarkClass_;
  return reference(adopt(std::move(created)));
}

jobject FakeJvm::newObject() {
  auto created = std::make_unique<Instance>();
  created->type = objectClass_;
  return reference(adopt(std::move(created)));
}

jstring FakeJvm::newString(const std::u16string& text) {
  auto created = std::make_unique<String>();
  created->text = text;
  return reinterpret_cast<jstring>(adopt(std::move(created)));
}

void FakeJvm::setText(jobject target, const std::string& field,
                      const std::optional<std::u16string>& value) {
  auto* found = dynamic_cast<Instance*>(object(target));
  // No value stores a null reference, which text() reports the same way as a field never set.
  found->references[field] = value ? newString(*value) : nullptr;
}

std::optional<std::u16string> FakeJvm::text(jobject target, const std::string& field) const {
  const auto* found = dynamic_cast<const Instance*>(object(target));
  const auto at = found->references.find(field);
  // A missing entry, a null reference and an object that is not a string all come back as no
  // value.
  return at == found->references.end() ? std::nullopt : textOf(static_cast<jstring>(at->second));
}

std::optional<std::u16string> FakeJvm::textOf(jstring target) {
  const auto* found = dynamic_cast<const String*>(object(target));
  return found == nullptr ? std::nullopt : std::optional<std::u16string>(found->text);
}

void FakeJvm::setInt(jobject target, const std::string& field, jint value) {
  dynamic_cast<Instance*>(object(target))->ints[field] = value;
}

jint FakeJvm::intValue(jobject target, const std::string& field) const {
  const auto* found = dynamic_cast<const Instance*>(object(target));
  const auto at = found->ints.find(field);
  return at == found->ints.end() ? 0 : at->second;
}

void FakeJvm::removeClass(const std::string& name) {
  // FindClass then fails for this name, while class handles already given out stay valid.
  classes_.erase(name);
}

void FakeJvm::removeField(const std::string& className, const std::string& name) {
  // Throws std::out_of_range for a class that is unknown or already removed. Erasing shifts the
  // later entries, so call this before the library has looked up its field ids.
  auto& fields = classes_.at(className)->fields;
  fields.erase(std::remove_if(fields.begin(), fields.end(),
                              [&](const Field& candidate) { return candidate.name == name; }),
               fields.end());
}

std::optional<Throwable> FakeJvm::takePending() {
  auto taken = std::move(pending_);
  // A moved-from optional still counts as holding a value; without the reset, pending() would go
  // on reporting the exception.
  pending_.reset();
  return taken;
}

std::vector<std::string> FakeJvm::takeViolations() {
  auto taken = std::move(violations_);
  violations_.clear();
  return taken;
}

void FakeJvm::raise(std::string className, std::string message) {
  // Replaces an exception that is already pending.
  pending_ = Throwable{std::move(className), std::move(message)};
}

bool FakeJvm::failNextChars() {
  // Counts both kinds of character calls together and never starts over. With failCharsAt(2) the
  // first call passes, the second fails and the third passes again; the default 0 matches no call,
  // as the count starts at 1.
  return ++charsCalls_ == failCharsAt_;
}

const Class* FakeJvm::findClass(const std::string& name) const {
  const auto at = classes_.find(name);
  return at == classes_.end() ? nullptr : at->second;
}

std::string encodeModifiedUtf8(const std::u16string& text) {
  std::string out;
  for (const char16_t unit : text) {
    const std::uint32_t code = unit;
    // Zero is left out here and takes the two-byte form, C0 80, so the encoded text never contains
    // a zero byte and can be passed as a C string.
    if (code >= 0x01 && code <= 0x7F) {
      out.push_back(static_cast<char>(code));
    } else if (code <= 0x7FF) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      // Surrogates are encoded one by one, not joined into a four-byte sequence: D83D becomes ED
      // A0 BD, and its partner another three bytes.
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return out;
}

std::optional<std::u16string> decodeModifiedUtf8(const std::string& bytes) {
  std::u16string text;
  std::size_t at = 0;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  // Checks the bound before reading, so a sequence cut off at the end is rejected and not read
  // past.
  const auto continues = [&](std::size_t i) {
    return i < bytes.size() && (byte(i) & 0xC0) == 0x80;
  };
  while (at < bytes.size()) {
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
      text.push_back(lead);
      at += 1;
    } else if ((lead & 0xE0) == 0xC0 && continues(at + 1)) {
      const auto code = static_cast<char16_t>(((lead & 0x1F) << 6) | (byte(at + 1) & 0x3F));
      // Rejects a character written longer than it needs: C1 81 would give 0x41, which fits in one
      // byte. C0 80 is the one exception, being the proper form of zero.
      if (code < 0x80 && code != 0) {
        return std::nullopt;
      }
      text.push_back(code);
      at += 2;
    } else if ((lead & 0xF0) == 0xE0 && continues(at + 1) && continues(at + 2)) {
      const auto code = static_cast<char16_t>(((lead & 0x0F) << 12) | ((byte(at + 1) & 0x3F) << 6) |
                                              (byte(at + 2) & 0x3F));
      // The same rule for three bytes, here without an exception for zero: E0 80 80 is rejected.
      if (code < 0x800) {
        return std::nullopt;
      }
      text.push_back(code);
      at += 3;
    } else {
      // Reached by a stray continuation byte, a sequence cut short, and leads from F0 up, so the
      // four-byte form of standard UTF-8 is refused.
      return std::nullopt;
    }
  }
  return text;
}

}  // namespace fakejvm
