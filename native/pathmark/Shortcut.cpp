/*
 * Decodes and encodes shell-link files and keeps their parts consistent when a property changes.
 * parse() runs a Reader through the header and then the optional parts, in the fixed order in
 * which serialize() writes them back. Link info is kept raw and is also decoded for the target
 * path, while extra data blocks stay raw. The setters for target and icon drop the flags and
 * blocks that would contradict the new value.
 */
#include "Shortcut.h"

#include <algorithm>
#include <utility>

#include "AnsiCodePage.h"

namespace pathmark {

namespace {

using pitwarden::native::ansiToWide;
using pitwarden::native::wideToAnsi;

// 76 bytes, the sum of what serialize() writes ahead of the optional parts: 4 + 16 + 4 + 4 + 24 +
// 4 + 4 + 4 + 2 + 10.
constexpr std::uint32_t kHeaderSize = 0x4C;
// {00021401-0000-0000-C000-000000000046} in its stored byte order.
constexpr std::string_view kLinkClsid(
    "\x01\x14\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 16);

// Link flags.
constexpr std::uint32_t kHasLinkTargetIdList = 0x1;
constexpr std::uint32_t kHasLinkInfo = 0x2;
constexpr std::uint32_t kHasName = 0x4;
constexpr std::uint32_t kHasRelativePath = 0x8;
constexpr std::uint32_t kHasWorkingDir = 0x10;
constexpr std::uint32_t kHasArguments = 0x20;
constexpr std::uint32_t kHasIconLocation = 0x40;
constexpr std::uint32_t kIsUnicode = 0x80;
constexpr std::uint32_t kForceNoLinkInfo = 0x100;
constexpr std::uint32_t kHasExpString = 0x200;
constexpr std::uint32_t kHasDarwinId = 0x1000;
constexpr std::uint32_t kHasExpIcon = 0x4000;
constexpr std::uint32_t kPreferEnvironmentPath = 0x2000000;
// These flags tell which parts are present and how texts are stored. parse() strips them from
// flags_ and serialize() derives them again, so they cannot disagree with the contents.
constexpr std::uint32_t kStructureFlags = kHasLinkTargetIdList | kHasLinkInfo | kHasName |
                                          kHasRelativePath | kHasWorkingDir | kHasArguments |
                                          kHasIconLocation | kIsUnicode;

// Link info.
constexpr std::uint32_t kLinkInfoHeaderSize = 0x1C;
// The 0x1C bytes of seven fields plus two 4-byte offsets to the UTF-16 texts.
constexpr std::uint32_t kLinkInfoUnicodeHeaderSize = 0x24;
constexpr std::uint32_t kVolumeIdAndLocalBasePath = 0x1;
constexpr std::uint32_t kCommonNetworkRelativeLinkAndPathSuffix = 0x2;
constexpr std::uint32_t kDriveFixed = 3;
constexpr std::uint32_t kNetworkLinkHeaderSize = 0x14;

// Extra data blocks that still hold once the target changes: console settings, the
// compatibility shim and the icon's environment form.
constexpr std::array<std::uint32_t, 4> kTargetIndependentBlocks{0xA0000002, 0xA0000004, 0xA0000008,
                                                                0xA0000007};
constexpr std::uint32_t kIconEnvironmentBlock = 0xA0000007;

// A little-endian cursor that remembers failure: after the first read past the end, every later
// one yields an empty part or zero. Callers can thus do several reads and test ok() once, but must
// test it before they accept the values.
class Reader {
 public:
  explicit Reader(std::string_view bytes, std::size_t at = 0) : bytes_(bytes), at_(at) {
    ok_ = at <= bytes.size();
  }

  bool ok() const { return ok_; }
  std::size_t remaining() const { return ok_ ? bytes_.size() - at_ : 0; }

  std::string_view take(std::size_t count) {
    // While ok_ holds, at_ is at most the size, so the subtraction cannot wrap, as at_ + count
    // could. With 10 bytes and at_ 8, a count of 4 exceeds the 2 left and fails.
    if (!ok_ || count > bytes_.size() - at_) {
      ok_ = false;
      return {};
    }
    const std::string_view part = bytes_.substr(at_, count);
    at_ += count;
    return part;
  }

  std::uint16_t u16() { return static_cast<std::uint16_t>(little(take(2))); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(little(take(4))); }

  std::uint32_t peekU32() const {
    // Reading from a copy leaves both the position and ok_ of this reader alone; with under 4
    // bytes left the result is 0.
    Reader copy = *this;
    return copy.u32();
  }

 private:
  static std::uint64_t little(std::string_view part) {
    std::uint64_t value = 0;
    // Starts at the last byte, the most significant one: 34 12 gives 0x12 and then 0x1234. An
    // empty part gives 0.
    for (std::size_t i = part.size(); i > 0; --i) {
      value = (value << 8) | static_cast<unsigned char>(part[i - 1]);
    }
    return value;
  }

  std::string_view bytes_;
  std::size_t at_;
  bool ok_;
};

void putU16(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void putU32(std::string& out, std::uint32_t value) {
  putU16(out, value & 0xFFFF);
  putU16(out, value >> 16);
}

void putUtf16(std::string& out, std::u16string_view text) {
  for (const char16_t unit : text) {
    putU16(out, unit);
  }
}

std::u16string utf16From(std::string_view bytes) {
  std::u16string text;
  // A lone last byte is ignored.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                         (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  return text;
}

// A NUL-terminated ANSI text at `offset` inside `block`.
std::optional<std::u16string> ansiTextAt(std::string_view block, std::uint32_t offset) {
  // Tested first because substr throws for an offset beyond the end.
  if (offset >= block.size()) {
    return std::nullopt;
  }
  const std::string_view rest = block.substr(offset);
  const std::size_t end = rest.find('\0');
  if (end == std::string_view::npos) {
    return std::nullopt;
  }
  return ansiToWide(rest.substr(0, end));
}

// A NUL-terminated UTF-16 text at `offset` inside `block`.
std::optional<std::u16string> wideTextAt(std::string_view block, std::uint32_t offset) {
  std::u16string text;
  // Text that reaches the block's end without a NUL unit is refused, not cut.
  for (std::size_t at = offset; at + 1 < block.size(); at += 2) {
    const auto unit = static_cast<char16_t>(static_cast<unsigned char>(block[at]) |
                                            (static_cast<unsigned char>(block[at + 1]) << 8));
    if (unit == 0) {
      return text;
    }
    text.push_back(unit);
  }
  return std::nullopt;
}

// Prefers the UTF-16 form of a text where the block has one.
std::optional<std::u16string> textAt(std::string_view block, std::uint32_t ansiOffset,
                                     std::uint32_t wideOffset) {
  // Offset 0 means the text is absent, as the block's own size field stands there. With both
  // offsets 0 the result is an empty text, not a failure.
  if (wideOffset != 0) {
    return wideTextAt(block, wideOffset);
  }
  if (ansiOffset != 0) {
    return ansiTextAt(block, ansiOffset);
  }
  return std::u16string();
}

// The target that link info names; the network form comes first, as the shell gives it when
// asked for the network path before the local one.
std::optional<std::u16string> linkInfoTarget(std::string_view block) {
  // The fields are read in stored order, and those not needed are still read to move the cursor
  // on.
  Reader reader(block);
  const std::uint32_t size = reader.u32();
  const std::uint32_t headerSize = reader.u32();
  const std::uint32_t flags = reader.u32();
  reader.u32();  // volume ID offset
  const std::uint32_t localBasePath = reader.u32();
  const std::uint32_t networkLink = reader.u32();
  const std::uint32_t pathSuffix = reader.u32();
  std::uint32_t localBasePathWide = 0;
  std::uint32_t pathSuffixWide = 0;
  if (headerSize >= kLinkInfoUnicodeHeaderSize) {
    localBasePathWide = reader.u32();
    pathSuffixWide = reader.u32();
  }
  // parse() cuts the block by this same size field, so a mismatch means the block was cut short.
  if (!reader.ok() || size != block.size() || headerSize < kLinkInfoHeaderSize) {
    return std::nullopt;
  }
  const auto suffix = textAt(block, pathSuffix, pathSuffixWide);
  if (!suffix) {
    return std::nullopt;
  }
  if ((flags & kCommonNetworkRelativeLinkAndPathSuffix) != 0 && networkLink != 0) {
    // An offset beyond the block makes this reader fail from the start, which the ok() test below
    // catches.
    Reader link(block, networkLink);
    link.u32();  // size
    link.u32();  // flags
    const std::uint32_t netName = link.u32();
    link.u32();  // device name offset
    link.u32();  // provider type
    // A net name that starts past the 0x14-byte header leaves room for further header fields, the
    // first being the offset of its UTF-16 form.
    const std::uint32_t netNameWide = netName > kNetworkLinkHeaderSize ? link.u32() : 0;
    if (!link.ok()) {
      return std::nullopt;
    }
    // These offsets count from the start of the network link, so networkLink is added to suit
    // textAt. A zero stays zero, or an absent text would look present.
    const auto name = textAt(block, netName == 0 ? 0 : networkLink + netName,
                             netNameWide == 0 ? 0 : networkLink + netNameWide);
    if (!name) {
      return std::nullopt;
    }
    // \\host\share with the suffix docs\a.txt gives \\host\share\docs\a.txt; an empty suffix adds
    // no trailing backslash.
    return suffix->empty() ? *name : *name + u"\\" + *suffix;
  }
  if ((flags & kVolumeIdAndLocalBasePath) != 0) {
    const auto base = textAt(block, localBasePath, localBasePathWide);
    if (!base) {
      return std::nullopt;
    }
    return *base + *suffix;
  }
  // Link info that names neither form is accepted with an empty target.
  return std::u16string();
}

// Link info for a local target: a fixed volume without label, the path in the system code page
// for old readers and in UTF-16 for every other.
std::string buildLinkInfo(const std::u16string& target) {
  const std::string ansi = wideToAnsi(target);
  // Four 4-byte fields and the single NUL of the empty label.
  constexpr std::uint32_t kVolumeIdSize = 0x11;
  const std::uint32_t volumeId = kLinkInfoUnicodeHeaderSize;
  // The offsets are worked out ahead and must match the writes below byte for byte. For C:\a.txt,
  // 8 characters in both forms, localBasePath is 36 + 17 = 53, pathSuffix 62, localBasePathWide
  // 64, pathSuffixWide 64 + 18 = 82 and size 84.
  const std::uint32_t localBasePath = volumeId + kVolumeIdSize;
  const auto pathSuffix = static_cast<std::uint32_t>(localBasePath + ansi.size() + 1);
  // Steps over the suffix's NUL and rounds up to an even offset for the UTF-16 text: 62 gives 64,
  // and so does 63.
  const std::uint32_t localBasePathWide = (pathSuffix + 1 + 1) & ~1U;
  const auto pathSuffixWide =
      static_cast<std::uint32_t>(localBasePathWide + (target.size() + 1) * 2);
  const std::uint32_t size = pathSuffixWide + 2;

  std::string block;
  putU32(block, size);
  putU32(block, kLinkInfoUnicodeHeaderSize);
  putU32(block, kVolumeIdAndLocalBasePath);
  putU32(block, volumeId);
  putU32(block, localBasePath);
  putU32(block, 0);  // no network link
  putU32(block, pathSuffix);
  putU32(block, localBasePathWide);
  putU32(block, pathSuffixWide);
  putU32(block, kVolumeIdSize);
  putU32(block, kDriveFixed);
  putU32(block, 0);     // serial number
  putU32(block, 0x10);  // label offset: the empty label right after
  block.push_back('\0');
  block += ansi;
  block.push_back('\0');
  block.push_back('\0');  // empty path suffix
  // Adds the padding byte when the ANSI part ends at an odd offset.
  block.resize(localBasePathWide, '\0');
  putUtf16(block, target);
  putU16(block, 0);
  putU16(block, 0);  // empty path suffix
  return block;
}

// The signature follows the 4-byte size. Stored blocks have at least 8 bytes, as parse() refuses
// shorter ones.
std::uint32_t blockSignature(const std::string& block) {
  return Reader(block, 4).u32();
}

}  // namespace

std::optional<Shortcut> Shortcut::parse(std::string_view bytes) {
  Reader reader(bytes);
  Shortcut shortcut;
  if (reader.u32() != kHeaderSize || reader.take(16) != kLinkClsid) {
    return std::nullopt;
  }
  const std::uint32_t flags = reader.u32();
  shortcut.flags_ = flags & ~kStructureFlags;
  shortcut.fileAttributes_ = reader.u32();
  const std::string_view times = reader.take(shortcut.fileTimes_.size());
  std::copy(times.begin(), times.end(), shortcut.fileTimes_.begin());
  shortcut.fileSize_ = reader.u32();
  shortcut.iconIndex_ = static_cast<std::int32_t>(reader.u32());
  shortcut.showCommand_ = reader.u32();
  shortcut.hotKey_ = reader.u16();
  reader.take(10);  // reserved
  if ((flags & kHasLinkTargetIdList) != 0) {
    // The size does not count its own two bytes, which are therefore not kept in idList_.
    const std::uint16_t size = reader.u16();
    shortcut.idList_ = reader.take(size);
  }
  if ((flags & kHasLinkInfo) != 0) {
    // The size counts its own four bytes, so it is peeked at and stays part of the raw block.
    shortcut.linkInfo_ = reader.take(reader.peekU32());
    if (!reader.ok()) {
      return std::nullopt;
    }
    // Readers are told to ignore link info that the writer marked as such.
    if ((flags & kForceNoLinkInfo) == 0) {
      auto target = linkInfoTarget(shortcut.linkInfo_);
      if (!target) {
        return std::nullopt;
      }
      shortcut.target_ = std::move(*target);
    }
  }
  // Stored texts carry no tag of their own, so this order alone decides which field each one
  // fills.
  const std::array<std::pair<std::uint32_t, std::u16string*>, 5> texts{{
      {kHasName, &shortcut.description_},
      {kHasRelativePath, &shortcut.relativePath_},
      {kHasWorkingDir, &shortcut.workingDirectory_},
      {kHasArguments, &shortcut.arguments_},
      {kHasIconLocation, &shortcut.iconLocation_},
  }};
  for (const auto& [flag, text] : texts) {
    if ((flags & flag) == 0) {
      continue;
    }
    // The count is in characters: 5 means 10 bytes in UTF-16 but 5 bytes in the ANSI code page.
    const std::uint16_t count = reader.u16();
    *text = (flags & kIsUnicode) != 0 ? utf16From(reader.take(std::size_t{count} * 2))
                                      : ansiToWide(reader.take(count));
  }
  // Ending with fewer than 4 bytes left also accepts a file that lacks the terminal block.
  while (reader.remaining() >= 4) {
    const std::uint32_t size = reader.peekU32();
    if (size < 4) {
      break;  // the terminal block
    }
    // A block needs at least its size and signature, which blockSignature relies on.
    if (size < 8) {
      return std::nullopt;
    }
    // A size beyond the end yields an empty block and makes remaining() 0, so the loop stops and
    // the check below refuses the file.
    shortcut.extraData_.emplace_back(reader.take(size));
  }
  if (!reader.ok()) {
    return std::nullopt;
  }
  return shortcut;
}

std::optional<std::string> Shortcut::serialize() const {
  const std::array<std::pair<std::uint32_t, const std::u16string*>, 5> texts{{
      {kHasName, &description_},
      {kHasRelativePath, &relativePath_},
      {kHasWorkingDir, &workingDirectory_},
      {kHasArguments, &arguments_},
      {kHasIconLocation, &iconLocation_},
  }};
  // Texts are written as UTF-16 even when the file that was read held them in ANSI.
  std::uint32_t flags = flags_ | kIsUnicode;
  if (!idList_.empty()) {
    flags |= kHasLinkTargetIdList;
  }
  if (!linkInfo_.empty()) {
    flags |= kHasLinkInfo;
  }
  for (const auto& [flag, text] : texts) {
    // The count field holds at most 65535 UTF-16 units; a longer text would be written with a
    // wrong count and shift everything after it.
    if (text->size() > 0xFFFF) {
      return std::nullopt;
    }
    if (!text->empty()) {
      flags |= flag;
    }
  }

  std::string out;
  putU32(out, kHeaderSize);
  out += kLinkClsid;
  putU32(out, flags);
  putU32(out, fileAttributes_);
  out.append(fileTimes_.data(), fileTimes_.size());
  putU32(out, fileSize_);
  putU32(out, static_cast<std::uint32_t>(iconIndex_));
  putU32(out, showCommand_);
  putU16(out, hotKey_);
  out.append(10, '\0');
  if (!idList_.empty()) {
    // The size fits 16 bits: the list only ever comes from parse(), which read it by such a count.
    putU16(out, static_cast<std::uint32_t>(idList_.size()));
    out += idList_;
  }
  out += linkInfo_;
  for (const auto& [flag, text] : texts) {
    // An empty text got no flag above, so not even a zero count may be written for it.
    if (!text->empty()) {
      putU16(out, static_cast<std::uint32_t>(text->size()));
      putUtf16(out, *text);
    }
  }
  for (const std::string& block : extraData_) {
    out += block;
  }
  // A size below 4 is the terminal block, which ends the loop in parse().
  putU32(out, 0);
  return out;
}

// A new target makes every part that described the old one wrong, and readers that prefer those
// parts would still open the old target: they go, and the link info is built anew.
void Shortcut::setTarget(std::u16string path) {
  target_ = std::move(path);
  idList_.clear();
  relativePath_.clear();
  flags_ &= ~(kForceNoLinkInfo | kHasExpString | kHasDarwinId | kPreferEnvironmentPath);
  // Keeps only the listed signatures, so a block of an unknown kind goes too.
  std::erase_if(extraData_, [](const std::string& block) {
    return std::find(kTargetIndependentBlocks.begin(), kTargetIndependentBlocks.end(),
                     blockSignature(block)) == kTargetIndependentBlocks.end();
  });
  // With an empty target linkInfo_ is empty as well, and serialize() then leaves its flag out.
  linkInfo_ = target_.empty() ? std::string() : buildLinkInfo(target_);
}

// The icon's environment form would win over the new location with readers that expand it.
void Shortcut::setIcon(std::u16string location, std::int32_t index) {
  iconLocation_ = std::move(location);
  iconIndex_ = index;
  // The flag announces the block erased below, so the two must go together.
  flags_ &= ~kHasExpIcon;
  std::erase_if(extraData_, [](const std::string& block) {
    return blockSignature(block) == kIconEnvironmentBlock;
  });
}

}  // namespace pathmark
