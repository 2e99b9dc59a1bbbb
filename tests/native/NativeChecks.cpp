// Calls the native libraries as the runtime would, through a JNI environment of our own, and
// checks what they do with the platform's real shortcut object. Runs on Linux against the Linux
// builds and under Wine against the Windows builds.
//
//   native_checks checks <pathmark library> <osbridge library> <folder>
//   native_checks write <plain|accented> <pathmark library> <folder> <name>
//   native_checks expect <plain|accented> <pathmark library> <folder> <name>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "FakeJvm.h"

namespace {

using fakejvm::FakeJvm;
using Text = std::optional<std::u16string>;
using PathmarkEntry = void(JNICALL*)(JNIEnv*, jobject);
using DirectoryEntry = jstring(JNICALL*)(JNIEnv*, jobject);

// Wraps the handle of one loaded native library. The handle is not released when the object goes,
// so function pointers taken from it stay usable until the process ends, and a copy of a Library
// shares the handle instead of loading again.
class Library {
 public:
  explicit Library(const std::string& path) {
#ifdef _WIN32
    handle_ = LoadLibraryA(path.c_str());
#else
    // RTLD_NOW resolves undefined functions at once, so a library with a missing dependency fails
    // here with a message and not in the middle of a check. RTLD_LOCAL keeps its symbols from
    // being used to resolve those of libraries loaded later.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
    if (handle_ == nullptr) {
      std::cerr << "cannot load " << path << "\n";
      // Status 2 means the checks could not be run; a check that failed gives 1 through
      // Checks::finish.
      std::exit(2);
    }
  }

  // Gives null for a name the library does not export, which checkExports counts as a failure and
  // entry turns into an exit.
  void* symbol(const std::string& name) const {
#ifdef _WIN32
    return reinterpret_cast<void*>(
        reinterpret_cast<void (*)()>(GetProcAddress(static_cast<HMODULE>(handle_), name.c_str())));
#else
    return dlsym(handle_, name.c_str());
#endif
  }

  // The cast to Entry is not checked by anything: the caller must name the export's real
  // signature, JNICALL included, or the call goes wrong at run time.
  template <typename Entry>
  Entry entry(const std::string& name) const {
    void* found = symbol(name);
    if (found == nullptr) {
      std::cerr << "no export " << name << "\n";
      std::exit(2);
    }
    return reinterpret_cast<Entry>(found);
  }

 private:
  void* handle_;
};

// Renders text for failure messages in plain ASCII, whatever the console's code page. Null prints
// without quotes, so it differs from the empty text, which prints as "". Each UTF-16 unit is
// escaped on its own, so a surrogate pair shows as two escapes.
std::string utf8(const Text& text) {
  if (!text) {
    return "null";
  }
  std::string out = "\"";
  for (const char16_t unit : *text) {
    if (unit >= 0x20 && unit < 0x7F) {
      out.push_back(static_cast<char>(unit));
    } else {
      static const char* digits = "0123456789ABCDEF";
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) {
        out.push_back(digits[(unit >> shift) & 0xF]);
      }
    }
  }
  return out + "\"";
}

// Copies each char to one UTF-16 unit without decoding, which is right for ASCII only. Folders and
// names given on the command line must therefore be ASCII.
std::u16string widen(const std::string& ascii) {
  return {ascii.begin(), ascii.end()};
}

// What a shortcut stores apart from its folder and name. A text may be null, but iconIndex, being
// a jint, has no such state and starts at 0.
struct Properties {
  Text description;
  Text path;
  Text workingDirectory;
  Text iconLocation;
  jint iconIndex = 0;

  // Compares member by member; a null text equals only null, not an empty text.
  bool operator==(const Properties&) const = default;

  std::string show() const {
    std::string out = "{";
    for (const Text* text : {&description, &path, &workingDirectory, &iconLocation}) {
      out += utf8(*text);
      out += ", ";
    }
    out += std::to_string(iconIndex);
    out += "}";
    return out;
  }
};

// Must stay above kAccented, which copies four of its members during initialization. The icon
// index is not 0, so an index lost on the way cannot pass for the default.
const Properties kPlain{u"Pit lane shortcut", u"C:\\windows\\notepad.exe", u"C:\\windows",
                        u"C:\\windows\\system32\\shell32.dll", 3};
// Text outside ASCII that the Windows code page holds too, stored by the Linux layer in UTF-16.
const Properties kAccented{u"Caf\u00e9 au lait", kPlain.path, kPlain.workingDirectory,
                           kPlain.iconLocation, kPlain.iconIndex};

// Counts failures instead of stopping at the first, so one run reports them all and finish turns
// the count into the exit status.
class Checks {
 public:
  void check(bool condition, const std::string& what) {
    if (!condition) {
      ++failures_;
      std::cout << "FAIL " << what << "\n";
    }
  }

  // Both values must have exactly the same type, since T is deduced from each; that is why callers
  // spell out std::string("nothing") and std::size_t{0}. A new type also needs a show overload
  // below.
  template <typename T>
  void equal(const T& expected, const T& actual, const std::string& what) {
    check(expected == actual, what + ": expected " + show(expected) + " but was " + show(actual));
  }

  int finish() const {
    std::cout << (failures_ == 0 ? "all checks passed" : std::to_string(failures_) + " failed")
              << "\n";
    return failures_ == 0 ? 0 : 1;
  }

 private:
  static std::string show(const Properties& value) { return value.show(); }
  static std::string show(const Text& value) { return utf8(value); }
  static std::string show(const std::string& value) { return "\"" + value + "\""; }
  static std::string show(std::size_t value) { return std::to_string(value); }

  int failures_ = 0;
};

// Binds the library's save and load exports and runs them on objects of the fake runtime. Only the
// function pointers are kept, not the Library they came from.
class Pathmark {
 public:
  explicit Pathmark(const Library& library)
      : save_(library.entry<PathmarkEntry>("Java_com_belmik_osbridge_Pathmark_save")),
        load_(library.entry<PathmarkEntry>("Java_com_belmik_osbridge_Pathmark_load")) {}

  // Folder and name tell either call which shortcut is meant. Without the last argument the four
  // texts are null and the index is 0, as wanted for an object that a load is to fill.
  static jobject object(FakeJvm& jvm, const Text& folder, const Text& name,
                        const Properties& properties = {}) {
    jobject mark = jvm.newPathmark();
    jvm.setText(mark, "folder", folder);
    jvm.setText(mark, "name", name);
    jvm.setText(mark, "description", properties.description);
    jvm.setText(mark, "path", properties.path);
    jvm.setText(mark, "workingDirectory", properties.workingDirectory);
    jvm.setText(mark, "iconLocation", properties.iconLocation);
    jvm.setInt(mark, "iconIndex", properties.iconIndex);
    return mark;
  }

  static Properties properties(const FakeJvm& jvm, jobject mark) {
    return {jvm.text(mark, "description"), jvm.text(mark, "path"),
            jvm.text(mark, "workingDirectory"), jvm.text(mark, "iconLocation"),
            jvm.intValue(mark, "iconIndex")};
  }

  // Each call must give back every string it took and use the environment as the runtime
  // allows; what it leaves pending is returned.
  std::optional<fakejvm::Throwable> save(FakeJvm& jvm, jobject mark, Checks& checks) const {
    return run(save_, jvm, mark, checks, "save");
  }
  std::optional<fakejvm::Throwable> load(FakeJvm& jvm, jobject mark, Checks& checks) const {
    return run(load_, jvm, mark, checks, "load");
  }

 private:
  // The checks after the call also run when the entry has raised something, so a path that fails
  // halfway must release its characters too. The pending throwable is handed to the caller, who
  // decides whether it was expected.
  static std::optional<fakejvm::Throwable> run(PathmarkEntry entry, FakeJvm& jvm, jobject mark,
                                               Checks& checks, const std::string& what) {
    entry(jvm.env(), mark);
    checks.equal(std::size_t{0}, jvm.heldChars(), what + ": characters still held");
    for (const std::string& violation : jvm.takeViolations()) {
      checks.check(false, what + ": " + violation);
    }
    return jvm.takePending();
  }

  PathmarkEntry save_;
  PathmarkEntry load_;
};

// Puts the outcome of a call into one string, "class: message" or "nothing", so that a missing, an
// unexpected and a wrong exception all show up in the same comparison.
std::string describe(const std::optional<fakejvm::Throwable>& thrown) {
  return thrown ? thrown->className + ": " + thrown->message : std::string("nothing");
}

// Builds the string in the form describe gives, so class and message must match to the last
// character, including the line feed that ends some of the messages.
void expectThrown(Checks& checks, const std::optional<fakejvm::Throwable>& thrown,
                  const std::string& className, const std::string& message,
                  const std::string& what) {
  checks.equal(className + ": " + message, describe(thrown), what);
}

const std::string kLibraryException = "com/belmik/osbridge/OsbridgeException";

void checkExports(Checks& checks, const Library& pathmark, const Library& osbridge) {
  const std::vector<std::pair<const Library*, std::string>> exports{
      {&pathmark, "Java_com_belmik_osbridge_Pathmark_save"},
      {&pathmark, "Java_com_belmik_osbridge_Pathmark_load"},
      {&osbridge, "Java_com_belmik_osbridge_Osbridge_getWindowsDirectory"},
      {&osbridge, "Java_com_belmik_osbridge_Osbridge_getWindowsSystemDirectory"}};
  for (const auto& [library, name] : exports) {
    void* plain = library->symbol(name);
    checks.check(plain != nullptr, "export " + name);
#ifdef _WIN32
    // In 32-bit stdcall naming, @8 is the size of the arguments in bytes: two pointers of 4 each.
    // The plain and the decorated name must lead to the same address.
    checks.check(library->symbol(name + "@8") == plain, "export " + name + "@8, the same entry");
#endif
  }
}

// The steps build on each other through the files in the folder: the shortcut Plain saved first is
// read, saved over and read again.
void checkShortcuts(Checks& checks, const Pathmark& pathmark, const std::string& folderText) {
  const std::u16string folder = widen(folderText);
  FakeJvm jvm;
  checks.equal(
      std::string("nothing"),
      describe(pathmark.save(jvm, Pathmark::object(jvm, folder, u"Plain", kPlain), checks)),
      "save");
  // Starts with null texts and index 0, so whatever equals kPlain after the load must have come
  // from the file.
  jobject back = Pathmark::object(jvm, folder, u"Plain");
  checks.equal(std::string("nothing"), describe(pathmark.load(jvm, back, checks)), "load");
  checks.equal(kPlain, Pathmark::properties(jvm, back), "round trip");

  // With iconLocation null, the index 9 must not be stored either: the comparison below expects
  // the 3 of kPlain.
  Properties keep;
  keep.iconIndex = 9;
  pathmark.save(jvm, Pathmark::object(jvm, folder, u"Plain", keep), checks);
  back = Pathmark::object(jvm, folder, u"Plain");
  pathmark.load(jvm, back, checks);
  checks.equal(kPlain, Pathmark::properties(jvm, back), "null properties keep what is stored");

  // Filled with values beforehand, so that a failed load that clears or overwrites a field is
  // noticed.
  jobject missing = Pathmark::object(jvm, folder, u"Missing", kAccented);
  expectThrown(checks, pathmark.load(jvm, missing, checks), kLibraryException,
               "load lnk file failed : Failed to load shortcut", "load of a missing shortcut");
  checks.equal(kAccented, Pathmark::properties(jvm, missing), "fields after a failed load");

  // The limit counts folder and name without the separator and ".lnk". With a folder of 20
  // characters, 235 times n makes 255 and is saved, while 236 makes 256 and is refused. The folder
  // must not be longer than 255, or the unsigned subtraction wraps around.
  const std::size_t nameBytes = 255 - folderText.size();
  jobject fits = Pathmark::object(jvm, folder, std::u16string(nameBytes, u'n'), kPlain);
  checks.equal(std::string("nothing"), describe(pathmark.save(jvm, fits, checks)),
               "save of 255 bytes");
  expectThrown(checks,
               pathmark.save(
                   jvm, Pathmark::object(jvm, folder, std::u16string(nameBytes + 1, u'n')), checks),
               kLibraryException, "save lnk file failed : Folder+name is too long",
               "save of 256 bytes");

  // The expected path is joined with a backslash on Linux as well, and the message holds it
  // complete with the extension.
  expectThrown(
      checks, pathmark.save(jvm, Pathmark::object(jvm, folder + u"\\missing", u"Tool"), checks),
      kLibraryException,
      "save lnk file failed : Failed to save shortcut " + folderText + "\\missing\\Tool.lnk",
      "save into a missing folder");
}

// Each case gets a FakeJvm of its own, because a removed class or field or a planned failure would
// otherwise carry over into the next.
void checkRuntimeFailures(Checks& checks, const Pathmark& pathmark, const std::string& folderText) {
  const std::u16string folder = widen(folderText);
  {
    FakeJvm jvm;
    jvm.removeClass("com/belmik/osbridge/Pathmark");
    expectThrown(checks, pathmark.save(jvm, Pathmark::object(jvm, folder, u"NoClass"), checks),
                 kLibraryException, "Can't find class com/belmik/osbridge/Pathmark\n",
                 "save without the caller class");
    expectThrown(checks, pathmark.load(jvm, Pathmark::object(jvm, folder, u"NoClass"), checks),
                 kLibraryException, "Can't find class com/belmik/osbridge/Pathmark\n",
                 "load without the caller class");
  }
  {
    FakeJvm jvm;
    jvm.removeField("com/belmik/osbridge/Pathmark", "iconIndex");
    expectThrown(checks,
                 pathmark.save(jvm, Pathmark::object(jvm, folder, u"NoField", kPlain), checks),
                 kLibraryException, "Can't find field iconIndex\n", "save without iconIndex");
    // A missing field has to be found before the file is written. The name NoField is used nowhere
    // else, so a file found here could only come from this save.
    checks.check(!std::filesystem::exists(folderText + "/NoField.lnk"),
                 "nothing saved without iconIndex");
  }
  {
    FakeJvm jvm;
    jvm.removeClass(kLibraryException);
    // The shortcut does not exist, so the load has an error to report, but the class to report it
    // with cannot be found. The error of that lookup, with the class name as its message, must be
    // what stays pending.
    expectThrown(checks, pathmark.load(jvm, Pathmark::object(jvm, folder, u"Missing"), checks),
                 "java/lang/NoClassDefFoundError", kLibraryException,
                 "a missing exception class leaves the runtime's error");
  }
  // Taking characters fails at each of the places a save takes them: name, the four properties
  // and the folder; a load takes the name and the folder.
  for (int failing = 1; failing <= 6; ++failing) {
    FakeJvm jvm;
    jvm.failCharsAt(failing);
    const std::u16string name = u"OutOfMemory" + widen(std::to_string(failing));
    // kPlain has all four texts set, so there are characters to take at each place. Calls 1 to 5
    // go through GetStringUTFChars, and the sixth, for the folder, through GetStringChars.
    expectThrown(checks, pathmark.save(jvm, Pathmark::object(jvm, folder, name, kPlain), checks),
                 "java/lang/OutOfMemoryError",
                 failing == 6 ? "GetStringChars" : "GetStringUTFChars",
                 "save with characters failing at call " + std::to_string(failing));
  }
  for (int failing = 1; failing <= 2; ++failing) {
    FakeJvm jvm;
    jvm.failCharsAt(failing);
    // Plain is in the folder from checkShortcuts and has another description than kAccented, so a
    // load that carried on after the failure would show in the fields.
    jobject mark = Pathmark::object(jvm, folder, u"Plain", kAccented);
    expectThrown(checks, pathmark.load(jvm, mark, checks), "java/lang/OutOfMemoryError",
                 failing == 2 ? "GetStringChars" : "GetStringUTFChars",
                 "load with characters failing at call " + std::to_string(failing));
    checks.equal(kAccented, Pathmark::properties(jvm, mark), "fields after load out of memory");
  }
}

// Works out the answer independently of the library: from the system itself on Windows, from
// WINDIR elsewhere. With WINDIR=/opt/win the system directory is /opt/win/system32; an unset
// WINDIR counts as empty and gives /system32.
std::string expectedDirectory(bool system) {
#ifdef _WIN32
  char buffer[MAX_PATH];
  const UINT length =
      system ? GetSystemDirectoryA(buffer, MAX_PATH) : GetWindowsDirectoryA(buffer, MAX_PATH);
  return std::string(buffer, length);
#else
  const char* windir = std::getenv("WINDIR");
  const std::string directory = windir == nullptr ? "" : windir;
  return system ? directory + "/system32" : directory;
#endif
}

void checkDirectories(Checks& checks, const Library& osbridge) {
  const std::vector<std::pair<std::string, bool>> entries{
      {"Java_com_belmik_osbridge_Osbridge_getWindowsDirectory", false},
      {"Java_com_belmik_osbridge_Osbridge_getWindowsSystemDirectory", true}};
  for (const auto& [name, system] : entries) {
    FakeJvm jvm;
    const auto entry = osbridge.entry<DirectoryEntry>(name);
    const Text expected = widen(expectedDirectory(system));
    // The second argument, the receiver in a JNI call, must have no influence on the result, so
    // null and an object are both tried.
    for (jobject second : {jobject{nullptr}, jvm.newObject()}) {
      const jstring result = entry(jvm.env(), second);
      checks.equal(expected, FakeJvm::textOf(result),
                   name + (second ? " on an object" : " on null"));
      checks.equal(std::string("nothing"), describe(jvm.takePending()), name + " raised");
      for (const std::string& violation : jvm.takeViolations()) {
        checks.check(false, name + ": " + violation);
      }
    }
  }
}

// One half of an exchange between two runs: one writes a shortcut, another, possibly with the
// other platform's build, expects the same values. Both must be given the same set, folder and
// name. Any set other than "accented" means plain.
int crossCheck(const std::string& mode, const std::string& set, const Library& library,
               const std::string& folder, const std::string& name) {
  const Properties& properties = set == "accented" ? kAccented : kPlain;
  const Pathmark pathmark(library);
  Checks checks;
  FakeJvm jvm;
  if (mode == "write") {
    checks.equal(std::string("nothing"),
                 describe(pathmark.save(
                     jvm, Pathmark::object(jvm, widen(folder), widen(name), properties), checks)),
                 "save");
  } else {
    // Only folder and name are filled in, so the properties compared below are those read from the
    // file.
    jobject back = Pathmark::object(jvm, widen(folder), widen(name));
    checks.equal(std::string("nothing"), describe(pathmark.load(jvm, back, checks)), "load");
    checks.equal(properties, Pathmark::properties(jvm, back), "the other side's shortcut");
  }
  return checks.finish();
}

}  // namespace

// Exit status: 0 when all checks passed, 1 when some failed, 2 for wrong arguments or a library or
// export that could not be found.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "checks") {
    const Library pathmarkLibrary(args[1]);
    const Library osbridgeLibrary(args[2]);
    const Pathmark pathmark(pathmarkLibrary);
    Checks checks;
    checkExports(checks, pathmarkLibrary, osbridgeLibrary);
    // Has to run before checkRuntimeFailures, which loads the shortcut Plain that this leaves in
    // the folder.
    checkShortcuts(checks, pathmark, args[3]);
    checkRuntimeFailures(checks, pathmark, args[3]);
    checkDirectories(checks, osbridgeLibrary);
    return checks.finish();
  }
  if (args.size() == 5 && (args[0] == "write" || args[0] == "expect")) {
    return crossCheck(args[0], args[1], Library(args[2]), args[3], args[4]);
  }
  std::cerr << "usage: native_checks checks <pathmark> <osbridge> <folder>\n"
               "       native_checks write|expect plain|accented <pathmark> <folder> <name>\n";
  return 2;
}
