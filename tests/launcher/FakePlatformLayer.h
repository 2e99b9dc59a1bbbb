#pragma once

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "PlatformLayer.h"

namespace pitwarden::launcher::test {

// A platform that behaves like Windows unless told otherwise: it holds an environment, a registry,
// the own file name and the files that exist, and records every command run, every message box
// shown and every file and module asked for.
class FakePlatformLayer : public PlatformLayer {
 public:
  struct Box {
    std::string caption;
    std::string text;
    bool operator==(const Box&) const = default;
  };

  // Entries of the form name=value, in the order main would see them.
  std::vector<std::string> environment;
  std::optional<std::string> ownFileName = std::string("C:\\Tools\\Pitwarden.exe");
  std::vector<std::string> files;
  int commandStatus = 0;
  // What runSystem tells of the command besides its status.
  CommandTrace commandTrace;
  bool ownConsole = false;
  char separator = '\\';
  char listSeparator = ';';
  std::string suffix = ".exe";

  std::vector<std::string> commands;
  std::vector<Box> boxes;
  std::vector<std::string> filesAsked;
  std::vector<std::string> modulesAsked;
  // Commands, box texts and waits for a key ("key: " and the prompt) in the order they
  // happened.
  std::vector<std::string> events;

  void setRegistryValue(RegistryRoot root, const std::string& subkey, const std::string& valueName,
                        const std::string& data);
  // The environment as main receives it; valid while environment is unchanged.
  char** envp();

  int runSystem(const char* command, CommandTrace& trace) override;
  bool consoleIsOwn() override { return ownConsole; }
  void waitForKey(const char* prompt) override;
  bool fileExists(const char* path) override;
  const char* getEnvironmentVariable(const char* name) override;
  RegistryRead readRegistryValue(RegistryRoot root, const char* subkey, const char* valueName,
                                 char* data, std::size_t* size) override;
  std::size_t moduleFileName(const char* moduleName, char* buffer, std::size_t size) override;
  void showMessage(const char* caption, const char* text) override;
  char pathSeparator() const override { return separator; }
  char pathListSeparator() const override { return listSeparator; }
  const char* executableSuffix() const override { return suffix.c_str(); }

 private:
  std::map<std::tuple<RegistryRoot, std::string>, std::map<std::string, std::string>> registry_;
  std::vector<char*> envp_;
  std::string lookedUp_;
};

}  // namespace pitwarden::launcher::test
