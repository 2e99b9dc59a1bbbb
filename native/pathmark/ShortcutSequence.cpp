#include "ShortcutSequence.h"

#include "AnsiCodePage.h"
#include "ShellLink.h"

namespace pathmark {

namespace {

// The composed path must fit MAX_PATH with its NUL: folder, separator, name, ".lnk" and NUL.
constexpr std::size_t kPathOverhead = 6;

constexpr shell::Result kInvalidArgument = static_cast<shell::Result>(0x80070057U);

// One shortcut object for one call, with everything it holds given back in the order the shell
// expects: the persist interface, the link, then the apartment.
class ShellSession {
 public:
  ShellSession() = default;
  ShellSession(const ShellSession&) = delete;
  ShellSession& operator=(const ShellSession&) = delete;
  ~ShellSession() {
    if (persist_ != nullptr) {
      shell::releasePersist(*persist_);
    }
    if (link_ != nullptr) {
      shell::releaseLink(*link_);
    }
    if (inApartment_) {
      shell::endApartment();
    }
  }

  std::optional<std::string> open() {
    if (shell::failed(shell::startApartment())) {
      return "Failed to initialize COM library";
    }
    inApartment_ = true;
    if (shell::failed(shell::createLink(link_))) {
      return "Failed to create IShellLink";
    }
    if (shell::failed(shell::queryPersist(*link_, persist_))) {
      return "Failed to get IPersistFile";
    }
    return std::nullopt;
  }

  shell::Link& link() { return *link_; }

  // A NUL inside the folder would silently cut the path short and address another file, so such
  // a path is refused the way the file system refuses a name it cannot hold.
  shell::Result load(const std::string& path) {
    return path.find('\0') != std::string::npos ? kInvalidArgument
                                                : shell::load(*persist_, shellPath(path).c_str());
  }

  shell::Result save(const std::string& path) {
    return path.find('\0') != std::string::npos ? kInvalidArgument
                                                : shell::save(*persist_, shellPath(path).c_str());
  }

 private:
  static std::u16string shellPath(const std::string& path) {
    return pitwarden::native::ansiToWide(path);
  }

  bool inApartment_ = false;
  shell::Link* link_ = nullptr;
  shell::Persist* persist_ = nullptr;
};

bool fitsPathLimit(std::string_view folder, std::string_view name) {
  const std::size_t budget = kTextBufferSize - kPathOverhead;
  return name.size() <= budget && folder.size() <= budget - name.size();
}

// Nothing is trimmed or checked: a folder that ends in a backslash gives two, a name that ends in
// ".lnk" gets a second one, just as callers have always seen.
std::string composePath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  path += '\\';
  path += name;
  path += ".lnk";
  return path;
}

}  // namespace

std::optional<std::string> saveShortcut(std::string_view folder, std::string_view name,
                                        const ShortcutChanges& changes) {
  ShellSession session;
  if (auto failure = session.open()) {
    return failure;
  }
  if (!fitsPathLimit(folder, name)) {
    return "Folder+name is too long";
  }
  const std::string path = composePath(folder, name);
  // A missing or unreadable shortcut simply starts out empty.
  session.load(path);
  shell::Link& link = session.link();
  if (changes.description != nullptr) {
    shell::setDescription(link, changes.description);
  }
  if (changes.path != nullptr) {
    shell::setPath(link, changes.path);
  }
  if (changes.workingDirectory != nullptr) {
    shell::setWorkingDirectory(link, changes.workingDirectory);
  }
  if (changes.iconLocation != nullptr) {
    shell::setIconLocation(link, changes.iconLocation, changes.iconIndex);
  }
  if (shell::failed(session.save(path))) {
    return "Failed to save shortcut " + path;
  }
  return std::nullopt;
}

std::optional<std::string> loadShortcut(std::string_view folder, std::string_view name,
                                        ShortcutProperties& properties) {
  ShellSession session;
  if (auto failure = session.open()) {
    return failure;
  }
  if (!fitsPathLimit(folder, name)) {
    return "Folder+name is too long";
  }
  if (shell::failed(session.load(composePath(folder, name)))) {
    return "Failed to load shortcut";
  }
  shell::Link& link = session.link();
  const int size = static_cast<int>(kTextBufferSize);
  if (shell::failed(shell::getDescription(link, properties.description.data(), size))) {
    return "Failed to read description";
  }
  if (shell::failed(shell::getPath(link, properties.path.data(), size))) {
    return "Failed to read path";
  }
  if (shell::failed(shell::getWorkingDirectory(link, properties.workingDirectory.data(), size))) {
    return "Failed to read working directory";
  }
  if (shell::failed(shell::getIconLocation(link, properties.iconLocation.data(), size,
                                           properties.iconIndex))) {
    return "Failed to read icon";
  }
  return std::nullopt;
}

}  // namespace pathmark
