#include "Pitwarden.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include <log4cplus/initializer.h>

#include "Counted.h"
#include "LoadWarnings.h"
#include "LoggingSetup.h"
#include "OpenFilesLimit.h"
#include "RightsStore.h"
#include "Service.h"
#include "TextFile.h"
#include "Version.h"

namespace {

// A developer's knob: tests and demos shorten the minute between supervision passes.
std::chrono::milliseconds supervisionInterval() {
  const char* value = std::getenv("PITWARDEN_SUPERVISION_INTERVAL_MS");
  if (value == nullptr || *value == '\0') {
    return ServiceSettings{}.supervisionInterval;
  }
  const auto parsed = Service::parseDecimal(value);
  if (!parsed || *parsed <= 0) {
    throw std::invalid_argument(
        "PITWARDEN_SUPERVISION_INTERVAL_MS must be a positive number of "
        "milliseconds");
  }
  return std::chrono::milliseconds(*parsed);
}

// How long the records made before the end may take to reach their outputs: an output that
// does not take them (a pipe nobody reads) does not hold the exit for longer.
constexpr std::chrono::seconds LOG_DRAIN_LIMIT{5};

// The service manager reaches the service while it exists.
class Attachment {
 public:
  Attachment(const ManagedRun* managed, ServiceControls& service) : managed_(managed) {
    if (managed_ != nullptr) {
      managed_->attached(&service);
    }
  }
  ~Attachment() {
    if (managed_ != nullptr) {
      managed_->attached(nullptr);
    }
  }
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;

 private:
  const ManagedRun* managed_;
};

void startFailed(const ManagedRun* managed, const std::string& reason) {
  if (managed != nullptr) {
    managed->startFailed(reason);
  }
}

int serve(const ManagedRun* managed) {
  try {
    ServiceSettings settings;
    settings.supervisionInterval = supervisionInterval();
    settings.openFilesLimit = OpenFilesLimit::raise();
    if (managed != nullptr) {
      settings.notifier = managed->notifier;
      settings.watchdogInterval = managed->beat;
      settings.stopOnSignals = false;
    } else {
      settings.notifySocket = SystemdNotifier::socketFromEnvironment();
      settings.watchdogInterval = SystemdNotifier::watchdogIntervalFromEnvironment();
    }
    Service service(settings);
    const Attachment attachment(managed, service);
    service.start();
    service.run();
    return 0;
  } catch (const BadHostLine& e) {
    startFailed(managed, e.message());
    return -1;
  } catch (const std::exception& e) {
    std::cerr << "pitwarden-service: " << e.what() << '\n';
    startFailed(managed, e.what());
    return 1;
  }
}

constexpr const char* USAGE =
    "usage: pitwarden-service [--check | --help | --version]\n"
#ifdef _WIN32
    "       pitwarden-service --install-service [--name NAME] [--dir FOLDER]\n"
    "       pitwarden-service --uninstall-service [--name NAME]\n"
#endif
    "\n"
    "Runs the Pitwarden admin service on the four files of the working folder: adminRights.cfg,\n"
    "hosts.txt, commands.txt and admins.txt. Hand edits of them are taken while it runs (unless\n"
    "adminRights.cfg says watchFiles=false), and at once on SIGHUP.\n"
    "\n"
    "  --check    loads the four files as the service would and prints every line it would\n"
    "             skip and every value that looks like a mistake, then what it would serve;\n"
    "             writes nothing and connects to no host. Exit status 0: everything loads as\n"
    "             written (likely mistakes included); 1: something would be skipped;\n"
    "             2: the service could not start.\n"
    "  --help     prints this text.\n"
    "  --version  prints the version.\n"
#ifdef _WIN32
    "  --install-service\n"
    "             registers the service with Windows' service control manager as NAME\n"
    "             (default Pitwarden): it starts at boot as the account NT SERVICE\\NAME, runs\n"
    "             on the four files of FOLDER (default: the working folder) and is\n"
    "             restarted after a failure. Needs a prompt run as administrator.\n"
    "  --uninstall-service\n"
    "             stops the service NAME (default Pitwarden) and removes it; the folder and\n"
    "             its files stay.\n"
#endif
    ;

// What the service would load from the working folder, told on standard output.
int check() {
  const std::filesystem::path folder = ".";
  LoadWarnings warnings(std::cout);
  try {
    const ServiceConfig config =
        Service::parseConfig(TextFile::readAll(folder / Service::CONFIG_FILE), warnings);
    RightsStore store(folder);
    store.setCommandList(store.loadCommands(warnings));
    const auto admins = store.loadAdmins(warnings);
    std::vector<HostLine> hosts;
    Service::parseHosts(TextFile::readAll(folder / Service::HOSTS_FILE), warnings, hosts);
    std::cout << Service::CONFIG_FILE << ": prefix " << config.prefix
              << ", files watched: " << (config.watchFiles ? "yes" : "no") << '\n'
              << Service::HOSTS_FILE << ": " << counted(hosts.size(), "host") << '\n'
              << RightsStore::COMMANDS_FILE << ": "
              << counted(store.getCommandsMap().size(), "command") << '\n'
              << RightsStore::ADMINS_FILE << ": " << counted(admins.size(), "admin") << '\n';
  } catch (const BadHostLine& e) {
    std::cout << "The service would not start: " << Service::HOSTS_FILE << ": " << e.message()
              << '\n';
    return 2;
  } catch (const std::exception& e) {
    std::cout << "The service would not start: " << e.what() << '\n';
    return 2;
  }
  const std::size_t notLoaded = warnings.notLoaded();
  if (notLoaded > 0) {
    std::cout << notLoaded << (notLoaded == 1 ? " line or right" : " lines or rights")
              << " would not be loaded\n";
  }
  // A likely mistake is loaded as written: it is told, but it does not fail the check.
  if (const std::size_t mistakes = warnings.likelyMistakes(); mistakes > 0) {
    std::cout << mistakes << (mistakes == 1 ? " value looks" : " values look")
              << " like a mistake but would be loaded as written\n";
  }
  if (notLoaded > 0) {
    return 1;
  }
  std::cout << "Everything loads as written\n";
  return 0;
}

}  // namespace

int Pitwarden::main(int argc, char** argv) {
  if (argc > 1) {
    const std::string option = argv[1];
    if (argc == 2 && option == "--check") {
      return check();
    }
    if (argc == 2 && option == "--help") {
      std::cout << USAGE;
      return 0;
    }
    if (argc == 2 && option == "--version") {
      std::cout << "pitwarden-service " << Version::text() << '\n';
      return 0;
    }
    std::cerr << "pitwarden-service: unknown argument " << (argc == 2 ? option : argv[argc - 1])
              << "\n"
              << USAGE;
    return 2;
  }
  return run();
}

int Pitwarden::run(const ManagedRun* managed) {
#ifdef SIGXFSZ
  // Past a file-size limit a write is to fail, and the rewrite with it, not end the service.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
#ifdef SIGPIPE
  // A log output whose reader went away (a `| tee` that ended) fails its writes, which are
  // counted as dropped records; the service runs on.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  log4cplus::Initializer initializer;
  std::shared_ptr<LogWriter> logging;
  try {
    logging = configureLogging(managed != nullptr);
  } catch (const std::exception& e) {
    std::cerr << "pitwarden-service: " << e.what() << '\n';
    startFailed(managed, e.what());
    return 1;
  }
  const int status = serve(managed);
  if (!logging->finish(LOG_DRAIN_LIMIT)) {
    if (managed != nullptr) {
      managed->exiting(status);
    }
    // Ending normally would wait for the writer, which waits for the output.
    std::_Exit(status);
  }
  return status;
}
