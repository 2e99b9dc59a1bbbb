/*
 * Chooses from the command line what the process does: set the service up or remove it, run as the
 * service, or act as the console program. A command line with no arguments, or with just --dir and
 * a folder, is first offered to the service dispatcher, and goes on to the console when the
 * manager did not start the process. The set-up options are checked before the installer is
 * called, so a mistyped command changes nothing.
 */
#include "ScmMain.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ScmInstaller.h"

namespace {

// The options after --install-service or --uninstall-service, each once with its value; none
// when they are not, with the reason told.
std::optional<std::map<std::string, std::string>> options(const std::vector<std::string>& args,
                                                          const std::vector<std::string>& known,
                                                          std::ostream& err) {
  std::map<std::string, std::string> found;
  // args[0] is the action, so the pairs start at 1: with --name X --dir D the options are at 1 and
  // 3. An option in last place has no value and is refused below.
  for (std::size_t i = 1; i < args.size(); i += 2) {
    const std::string& option = args[i];
    if (std::find(known.begin(), known.end(), option) == known.end() || found.contains(option)) {
      err << "pitwarden-service: " << args[0] << " takes " << known.front()
          << (known.size() > 1 ? " and " + known.back() : std::string()) << " once each, not "
          << option << '\n';
      return std::nullopt;
    }
    if (i + 1 == args.size()) {
      err << "pitwarden-service: " << option << " needs a value\n";
      return std::nullopt;
    }
    found[option] = args[i + 1];
  }
  return found;
}

int installOrRemove(const std::vector<std::string>& args, ScmSetupLayer& layer, std::ostream& out,
                    std::ostream& err) {
  const bool install = args[0] == "--install-service";
  const auto given = options(
      args,
      install ? std::vector<std::string>{"--name", "--dir"} : std::vector<std::string>{"--name"},
      err);
  if (!given) {
    // 2 marks a command line that was refused; the installer's own failures give 1.
    return 2;
  }
  const std::string name =
      given->contains("--name") ? given->at("--name") : ScmInstaller::DEFAULT_NAME;
  if (!ScmInstaller::isValidName(name)) {
    err << "pitwarden-service: a service name is 1 to 80 letters, digits, '-', '_' or '.', "
           "starting with a letter or digit, not \""
        << name << "\"\n";
    return 2;
  }
  ScmInstaller installer(layer, out, err);
  if (!install) {
    return installer.uninstall(name);
  }
  std::error_code error;
  const std::filesystem::path folder = given->contains("--dir")
                                           ? std::filesystem::path(given->at("--dir"))
                                           : std::filesystem::current_path(error);
  return installer.install(name, folder);
}

}  // namespace

int ScmMain::main(int argc, char** argv, ScmRunLayer& runLayer, ScmSetupLayer& setupLayer,
                  const Console& console, const ScmRunner::Run& run, std::ostream& out,
                  std::ostream& err) {
  // Skips the program's name, which needs argc to be at least 1.
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--install-service" || args[0] == "--uninstall-service")) {
    return installOrRemove(args, setupLayer, out, err);
  }
  // The command lines the manager runs: the service's, with its folder, or one registered by
  // hand without it.
  if (args.empty() || (args.size() == 2 && args[0] == "--dir")) {
    std::optional<std::filesystem::path> folder;
    if (!args.empty()) {
      folder = args[1];
    }
    ScmRunner runner(runLayer, folder, run);
    try {
      // No status means a start from a console, and control falls through to console(). Any other
      // dispatcher failure is thrown and ends with 1, without a console run.
      if (const auto status = runner.dispatch()) {
        return *status;
      }
    } catch (const std::exception& e) {
      err << "pitwarden-service: " << e.what() << '\n';
      return 1;
    }
  }
  return console(argc, argv);
}
