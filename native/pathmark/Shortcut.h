#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pathmark {

// One shortcut file in the Windows shell-link format (MS-SHLLINK). The properties this system
// reads and writes are decoded; everything else is kept as read, so that rewriting a shortcut
// another program made loses nothing that is still true of it.
class Shortcut {
 public:
  // Nothing for bytes that are not a well-formed shortcut.
  static std::optional<Shortcut> parse(std::string_view bytes);
  // Nothing when a text is too long for the format's 16-bit counts.
  std::optional<std::string> serialize() const;

  const std::u16string& description() const { return description_; }
  // The target path: the network form when the shortcut has one, else the local path.
  const std::u16string& target() const { return target_; }
  const std::u16string& workingDirectory() const { return workingDirectory_; }
  const std::u16string& iconLocation() const { return iconLocation_; }
  std::int32_t iconIndex() const { return iconIndex_; }

  void setDescription(std::u16string text) { description_ = std::move(text); }
  void setTarget(std::u16string path);
  void setWorkingDirectory(std::u16string path) { workingDirectory_ = std::move(path); }
  void setIcon(std::u16string location, std::int32_t index);

 private:
  std::uint32_t flags_ = 0;  // the link flags that the parts below do not decide
  std::uint32_t fileAttributes_ = 0;
  std::array<char, 24> fileTimes_{};
  std::uint32_t fileSize_ = 0;
  std::int32_t iconIndex_ = 0;
  std::uint32_t showCommand_ = 1;  // a normal window
  std::uint16_t hotKey_ = 0;
  std::string idList_;    // raw item IDs with their terminator; empty when there is none
  std::string linkInfo_;  // raw, as read or as built for the target; empty when there is none
  std::u16string target_;
  std::u16string description_;
  std::u16string relativePath_;
  std::u16string workingDirectory_;
  std::u16string arguments_;
  std::u16string iconLocation_;
  std::vector<std::string> extraData_;  // raw blocks, size and signature included
};

}  // namespace pathmark
