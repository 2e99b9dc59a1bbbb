#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pathmark {

// What a save applies; an absent text keeps what the shortcut already holds, and the icon index
// goes only with an icon location.
struct ShortcutChanges {
  const char* description = nullptr;
  const char* path = nullptr;
  const char* workingDirectory = nullptr;
  const char* iconLocation = nullptr;
  int iconIndex = 0;
};

// The read buffers of a load: MAX_PATH texts with their NUL.
constexpr std::size_t kTextBufferSize = 261;
struct ShortcutProperties {
  std::array<char, kTextBufferSize> description{};
  std::array<char, kTextBufferSize> path{};
  std::array<char, kTextBufferSize> workingDirectory{};
  std::array<char, kTextBufferSize> iconLocation{};
  int iconIndex = 0;
};

// The shortcut at folder + "\" + name + ".lnk", written or read through the shell's shortcut
// object. `folder` and `name` are ANSI text. Each returns the text of the step that failed, or
// nothing on success.
std::optional<std::string> saveShortcut(std::string_view folder, std::string_view name,
                                        const ShortcutChanges& changes);
std::optional<std::string> loadShortcut(std::string_view folder, std::string_view name,
                                        ShortcutProperties& properties);

}  // namespace pathmark
