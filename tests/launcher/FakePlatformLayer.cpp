/*
 * Answers the launcher's platform calls from memory. Tests fill in the environment, files and
 * registry beforehand; the calls look things up there and log what was asked, run or shown, and
 * commands, boxes and key waits also share one list that keeps their order.
 */
#include "FakePlatformLayer.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace pitwarden::launcher::test {

namespace {

// Windows compares environment names and file names without regard to letter case.
bool sameIgnoringCase(const std::string& a, const std::string& b) {
  // The sizes are compared first because std::equal reads as many characters from b as a has. The
  // casts keep tolower defined for negative chars.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

void FakePlatformLayer::setRegistryValue(RegistryRoot root, const std::string& subkey,
                                         const std::string& valueName, const std::string& data) {
  registry_[{root, subkey}][valueName] = data;
}

char** FakePlatformLayer::envp() {
  // Rebuilt on each call, since the pointers lead into the entries' own text.
  envp_.clear();
  for (std::string& entry : environment) {
    envp_.push_back(entry.data());
  }
  envp_.push_back(nullptr);
  return envp_.data();
}

int FakePlatformLayer::runSystem(const char* command, CommandTrace& trace) {
  commands.emplace_back(command);
  events.emplace_back(command);
  trace = commandTrace;
  return commandStatus;
}

void FakePlatformLayer::waitForKey(const char* prompt) {
  events.push_back(std::string("key: ") + prompt);
}

bool FakePlatformLayer::fileExists(const char* path) {
  filesAsked.emplace_back(path);
  return std::any_of(files.begin(), files.end(),
                     [path](const std::string& file) { return sameIgnoringCase(file, path); });
}

const char* FakePlatformLayer::getEnvironmentVariable(const char* name) {
  // With the "=" included, a search for PATH does not match PATHEXT.
  const std::string wanted = std::string(name) + "=";
  for (const std::string& entry : environment) {
    if (sameIgnoringCase(entry.substr(0, wanted.size()), wanted)) {
      // The copy keeps the returned pointer valid until the next successful lookup.
      lookedUp_ = entry.substr(wanted.size());
      return lookedUp_.c_str();
    }
  }
  return nullptr;
}

RegistryRead FakePlatformLayer::readRegistryValue(RegistryRoot root, const char* subkey,
                                                  const char* valueName, char* data,
                                                  std::size_t* size) {
  const auto key = registry_.find({root, subkey});
  if (key == registry_.end()) {
    *size = 0;
    return RegistryRead::kNoKey;
  }
  const auto value = key->second.find(valueName);
  if (value == key->second.end()) {
    *size = 0;
    return RegistryRead::kNoValue;
  }
  // On entry size is the room in data, on return the bytes delivered. Data of exactly that size
  // still fits, as no NUL is added.
  if (value->second.size() > *size) {
    // What the buffer holds then is undefined: here, as much of the data as fits.
    std::memcpy(data, value->second.data(), *size);
    *size = 0;
    return RegistryRead::kMoreData;
  }
  std::memcpy(data, value->second.data(), value->second.size());
  *size = value->second.size();
  return RegistryRead::kOk;
}

std::size_t FakePlatformLayer::moduleFileName(const char* moduleName, char* buffer,
                                              std::size_t size) {
  modulesAsked.emplace_back(moduleName);
  if (!ownFileName) {
    return 0;
  }
  // A name needs one more byte for its NUL, so a name as long as the buffer is already cut.
  // Returning the full size signals that; size must be at least 1.
  if (ownFileName->size() >= size) {
    std::memcpy(buffer, ownFileName->data(), size - 1);
    buffer[size - 1] = '\0';
    return size;
  }
  std::memcpy(buffer, ownFileName->c_str(), ownFileName->size() + 1);
  return ownFileName->size();
}

void FakePlatformLayer::showMessage(const char* caption, const char* text) {
  boxes.push_back({caption, text});
  events.emplace_back(text);
}

}  // namespace pitwarden::launcher::test
