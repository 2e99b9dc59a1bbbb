/*
 * Moves shortcut properties between the fields of a Java object and a shortcut file. Saving reads
 * all fields first, borrows their characters and passes them to saveShortcut. Loading reads folder
 * and name, lets loadShortcut fill a set of buffers, and then writes the fields back. A failure
 * text from either sequence becomes a library exception, raised only after the borrowed characters
 * are given back.
 */
#include <jni.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "CallerObject.h"
#include "LibraryException.h"
#include "ModifiedUtf8.h"
#include "NativeCall.h"
#include "RuntimeText.h"
#include "ShortcutSequence.h"

namespace pathmark {

namespace {

struct SaveFields {
  jstring folder = nullptr;
  jstring name = nullptr;
  jstring description = nullptr;
  jstring path = nullptr;
  jstring workingDirectory = nullptr;
  jstring iconLocation = nullptr;
  jint iconIndex = 0;
};

std::optional<SaveFields> readSaveFields(CallerObject& caller) {
  SaveFields fields;
  // The pointers aim into the local `fields`, so this table must not outlive the function.
  const std::array<std::pair<const char*, jstring*>, 6> texts{{
      {"folder", &fields.folder},
      {"name", &fields.name},
      {"description", &fields.description},
      {"path", &fields.path},
      {"workingDirectory", &fields.workingDirectory},
      {"iconLocation", &fields.iconLocation},
  }};
  for (const auto& [field, target] : texts) {
    const auto value = caller.readText(field);
    // An empty optional means a failed lookup with its exception pending; a Java null passes this
    // test and is stored as nullptr.
    if (!value) {
      return std::nullopt;
    }
    *target = *value;
  }
  const auto iconIndex = caller.readInt("iconIndex");
  if (!iconIndex) {
    return std::nullopt;
  }
  fields.iconIndex = *iconIndex;
  return fields;
}

void save(JNIEnv* env, jobject object) {
  CallerObject caller(env, object);
  const auto fields = readSaveFields(caller);
  // A null folder or name ends the call with no exception and nothing saved.
  if (!fields || fields->folder == nullptr || fields->name == nullptr) {
    return;
  }
  // ModifiedUtf8Chars can be neither copied nor moved, so each element is constructed in place.
  std::array<ModifiedUtf8Chars, 5> texts{ModifiedUtf8Chars(env), ModifiedUtf8Chars(env),
                                         ModifiedUtf8Chars(env), ModifiedUtf8Chars(env),
                                         ModifiedUtf8Chars(env)};
  // These names alias the elements by position, so `sources` must keep the same order: texts[0]
  // takes the name and texts[4] the icon location.
  auto& [name, description, path, workingDirectory, iconLocation] = texts;
  const std::array<jstring, 5> sources{fields->name, fields->description, fields->path,
                                       fields->workingDirectory, fields->iconLocation};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (!texts[i].take(sources[i])) {
      // The runtime's error is pending here; the destructors give back whatever earlier rounds
      // took.
      return;
    }
  }
  auto folder = folderAsAnsi(env, fields->folder);
  if (!folder) {
    return;
  }
  // A null Java text arrives as a null pointer, which keeps it apart from an empty one.
  const ShortcutChanges changes{description.get(), path.get(), workingDirectory.get(),
                                iconLocation.get(), fields->iconIndex};
  const auto failure = saveShortcut(*folder, name.get(), changes);
  folder.reset();
  // From here on the pointers in `changes` and name.get() no longer hold, so this must stay after
  // saveShortcut.
  for (ModifiedUtf8Chars& chars : texts) {
    chars.release();
  }
  if (failure) {
    pitwarden::native::raiseLibraryException(env, "save lnk file failed : " + *failure);
  }
}

// The shell's buffers are only trusted up to their last byte, whatever it wrote.
jstring newString(JNIEnv* env, const std::array<char, kTextBufferSize>& buffer) {
  // Without a NUL, `end` is the buffer's end and the text is all kTextBufferSize bytes.
  const auto end = std::find(buffer.begin(), buffer.end(), '\0');
  const std::string_view bytes(buffer.data(), static_cast<std::size_t>(end - buffer.begin()));
  const std::string text = pitwarden::native::ansiAsModifiedUtf8(bytes);
  return env->NewStringUTF(text.c_str());
}

// Every field is found and every string made before the first field changes, so a failed load
// leaves the object as it was.
void storeProperties(JNIEnv* env, CallerObject& caller, const ShortcutProperties& properties) {
  const std::array<std::pair<const char*, const std::array<char, kTextBufferSize>*>, 4> texts{{
      {"description", &properties.description},
      {"path", &properties.path},
      {"workingDirectory", &properties.workingDirectory},
      {"iconLocation", &properties.iconLocation},
  }};
  // ids, values and texts share one index, so entry 0 is the description in all three.
  std::array<jfieldID, 4> ids{};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto id = caller.textField(texts[i].first);
    if (!id) {
      return;
    }
    ids[i] = *id;
  }
  const auto iconIndexId = caller.intField("iconIndex");
  if (!iconIndexId) {
    return;
  }
  std::array<jstring, 4> values{};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    values[i] = newString(env, *texts[i].second);
    // NewStringUTF gives null with an OutOfMemoryError pending, and no field has been written yet.
    if (values[i] == nullptr) {
      return;
    }
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    caller.writeText(ids[i], values[i]);
  }
  caller.writeInt(*iconIndexId, properties.iconIndex);
}

void load(JNIEnv* env, jobject object) {
  CallerObject caller(env, object);
  const auto folderField = caller.readText("folder");
  if (!folderField) {
    return;
  }
  // The name is looked up before either value is tested for null, so a missing field is reported
  // even when the folder is null.
  const auto nameField = caller.readText("name");
  if (!nameField || *folderField == nullptr || *nameField == nullptr) {
    return;
  }
  ModifiedUtf8Chars name(env);
  if (!name.take(*nameField)) {
    return;
  }
  auto folder = folderAsAnsi(env, *folderField);
  if (!folder) {
    return;
  }
  ShortcutProperties properties;
  const auto failure = loadShortcut(*folder, name.get(), properties);
  folder.reset();
  name.release();
  if (failure) {
    pitwarden::native::raiseLibraryException(env, "load lnk file failed : " + *failure);
    // Returning here keeps `properties`, which may be only partly filled, out of the Java object.
    return;
  }
  storeProperties(env, caller, properties);
}

}  // namespace

}  // namespace pathmark

extern "C" {

// JNI binds by this exported name, which spells out the Java package, class and method, so they
// must be renamed together.
JNIEXPORT void JNICALL Java_com_belmik_osbridge_Pathmark_save(JNIEnv* env, jobject object) {
  pitwarden::native::nativeCall(env, [env, object] { pathmark::save(env, object); });
}

JNIEXPORT void JNICALL Java_com_belmik_osbridge_Pathmark_load(JNIEnv* env, jobject object) {
  pitwarden::native::nativeCall(env, [env, object] { pathmark::load(env, object); });
}

}  // extern "C"
