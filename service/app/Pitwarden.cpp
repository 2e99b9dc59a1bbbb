#include "Pitwarden.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include <optional>
#include <string>

#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "Counted.h"
#include "FileCheck.h"
#include "FolderLock.h"
#include "HostsFile.h"
#include "IOError.h"
#include "JournalStream.h"
#include "LoadWarnings.h"
#include "LoggingSetup.h"
#include "OpenFilesLimit.h"
#include "RightsStore.h"
#include "Service.h"
#include "ServiceConfig.h"
#include "ServiceLogger.h"
#include "StopSignals.h"
#include "TextFile.h"
#include "Version.h"

namespace {

// A developer's knob of milliseconds, or `otherwise` when it is not set.
std::chrono::milliseconds knob(const char* name, std::chrono::milliseconds otherwise) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    return otherwise;
  }
  const auto parsed = parseDecimal(value);
  if (!parsed || *parsed <= 0) {
    throw std::invalid_argument(std::string(name) + " must be a positive number of milliseconds");
  }
  return std::chrono::milliseconds(*parsed);
}

// Tests and demos shorten the minute between supervision passes...
std::chrono::milliseconds supervisionInterval() {
  return knob("PITWARDEN_SUPERVISION_INTERVAL_MS", ServiceSettings{}.supervisionInterval);
}

// ... and the 70 s after which a host that sent nothing counts as gone.
std::chrono::milliseconds silenceTimeout(std::chrono::milliseconds otherwise) {
  return knob("PITWARDEN_SILENCE_TIMEOUT_MS", otherwise);
}

long processNumber() {
#ifdef _WIN32
  return static_cast<long>(_getpid());
#else
  return static_cast<long>(::getpid());
#endif
}

// The folder as the operator would name it.
std::string fullPath(const std::filesystem::path& folder) {
  std::error_code error;
  const auto full = std::filesystem::canonical(folder, error);
  return error ? std::filesystem::absolute(folder).lexically_normal().string() : full.string();
}

// How long the records made before the end may take to reach their outputs: an output that
// does not take them (a pipe nobody reads) does not hold the exit for longer.
constexpr std::chrono::seconds LOG_DRAIN_LIMIT{5};

// A line on standard error, with the journal's priority of an error when systemd reads it.
void tellError(const std::string& text) {
  std::cerr << (JournalStream::isJournal(2) ? "<3>" : "") << "pitwarden-service: " << text << '\n';
}

// The service manager that runs the service (none: a console, or systemd) reaches it while it
// exists.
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

// What ended the start before the logging was set up: told on standard error, and to the
// service manager, which has no standard error to read.
int notStarted(const ManagedRun* managed, const std::string& what, int status) {
  tellError(what);
  if (managed != nullptr) {
    managed->startFailed(what, status);
  }
  return status;
}

// What could not start the service, as told: the logged FATAL record ends with the exit status.
// A bad host line is not told on standard error: its own fatal line says it.
int startFailed(const ManagedRun* managed, const std::string& what, int status,
                bool toStandardError = true) {
  if (toStandardError) {
    tellError(what);
  }
  LOG4CPLUS_FATAL(serviceLogger(),
                  "Start-up failed: " << what << "; exit status " << (status & 0xFF));
  if (managed != nullptr) {
    managed->startFailed(what, status);
  }
  return status;
}

int serve(const std::string& loggingSetup, const ManagedRun* managed,
          std::shared_ptr<LogWriter> logWriter) {
  ServiceSettings settings;
  settings.logWriter = std::move(logWriter);
  std::optional<Service> service;
  std::optional<Attachment> attachment;
  try {
    settings.supervisionInterval = supervisionInterval();
    settings.timeouts.silence = silenceTimeout(settings.timeouts.silence);
    settings.openFilesLimit = OpenFilesLimit::raise();
    if (managed != nullptr) {
      settings.notifier = managed->notifier;
      settings.watchdogInterval = managed->beat;
      settings.stopOnSignals = false;
    } else {
      settings.notifySocket = SystemdNotifier::socketFromEnvironment();
      settings.watchdogInterval = SystemdNotifier::watchdogIntervalFromEnvironment();
    }
    service.emplace(settings);
    // A stop asked for from here on is taken once the loop runs.
    attachment.emplace(managed, *service);
    service->start();
  } catch (const BadHostLine& e) {
    // The fatal line that names the host line is logged already.
    return startFailed(managed, std::string(HostsFile::NAME) + ": " + e.message(),
                       Pitwarden::EXIT_BAD_PORT, false);
  } catch (const IOError& e) {
    return startFailed(managed, e.what(), Pitwarden::EXIT_CONFIGURATION);
  } catch (const std::invalid_argument& e) {
    return startFailed(managed, e.what(), Pitwarden::EXIT_CONFIGURATION);
  } catch (const std::exception& e) {
    return startFailed(managed, e.what(), Pitwarden::EXIT_FAILED);
  }
  LOG4CPLUS_INFO(
      serviceLogger(),
      "Pitwarden " << Version::text() << " started in " << fullPath(settings.directory)
                   << " (process " << processNumber()
                   << "): " << counted(service->getHosts().size(), "host") << ", "
                   << counted(service->getRightsStore().getCommandsMap().size(), "command") << ", "
                   << counted(service->getRightsStore().getAdminMap().size(), "admin")
                   << "; logging " << loggingSetup);
  // A stop or a reload asked for while the files were read is taken now.
  StopSignals::release();
  try {
    service->run();
  } catch (const std::exception& e) {
    tellError(e.what());
    LOG4CPLUS_FATAL(serviceLogger(), "Stopped by an error: " << e.what() << "; exit status "
                                                             << Pitwarden::EXIT_FAILED);
    if (managed != nullptr) {
      managed->stoppedByError(e.what(), Pitwarden::EXIT_FAILED);
    }
    return Pitwarden::EXIT_FAILED;
  }
  const std::string& request = service->stopRequest();
  LOG4CPLUS_INFO(serviceLogger(), "Stopped" << (request.empty() ? "" : " on " + request)
                                            << "; exit status " << Pitwarden::EXIT_STOPPED);
  return Pitwarden::EXIT_STOPPED;
}

constexpr const char* USAGE =
    "usage: pitwarden-service [--dir FOLDER] [--check | --rights USER]\n"
    "       pitwarden-service --help | --version\n"
#ifdef _WIN32
    "       pitwarden-service --install-service [--name NAME] [--dir FOLDER]\n"
    "       pitwarden-service --uninstall-service [--name NAME]\n"
#endif
    "\n"
    "Runs the Pitwarden admin service on the four files of the working folder: adminRights.cfg,\n"
    "hosts.txt, commands.txt and admins.txt. Hand edits of them are taken while it runs (unless\n"
    "adminRights.cfg says watchFiles=false), and at once on SIGHUP. One service runs in a folder:\n"
    "it holds pitwarden.lock there while it runs.\n"
    "\n"
    "  --dir FOLDER  works in FOLDER instead of the working folder: the four files, the logging\n"
    "                setup (log4cplus.properties) and the log files it names are taken there.\n"
    "  --check       loads the four files as the service would and prints every line it would\n"
    "                skip and every value that looks like a mistake, then what it would serve;\n"
    "                writes nothing and connects to no host. Exit status 0: everything loads as\n"
    "                written (likely mistakes included); 1: something would be skipped;\n"
    "                2: the service could not start.\n"
    "  --rights USER prints, for each host of hosts.txt, each command USER may run there and\n"
    "                where that comes from (an own right, a group, a reach, an end date), and\n"
    "                what USER holds but may not run there, and why; writes nothing.\n"
    "  --help        prints this text.\n"
    "  --version     prints the version.\n"
#ifdef _WIN32
    "  --install-service\n"
    "                registers the Windows service NAME (default Pitwarden): it starts at boot\n"
    "                as the account NT SERVICE\\NAME, runs on the four files of FOLDER (default:\n"
    "                the working folder) and is restarted after a failure. Needs a prompt run\n"
    "                as administrator.\n"
    "  --uninstall-service\n"
    "                stops the service NAME (default Pitwarden) and removes it; the folder and\n"
    "                its files stay.\n"
#endif
    "\n"
    "Exit status of the service: 0 after SIGTERM or SIGINT; 1 after an error while it ran;\n"
    "2 for arguments it does not take; 75 when another service runs in the folder; 78 when a\n"
    "file cannot be read or the configuration cannot be used; 255 for a host line whose port\n"
    "is not a number.\n"
#ifdef _WIN32
    "The Windows service stops with 0 after its stop, and otherwise with the same number as\n"
    "its service-specific exit code.\n"
#endif
    ;

// What the command line asks for.
struct Arguments {
  enum class Action { SERVE, CHECK, RIGHTS, HELP, VERSION } action = Action::SERVE;
  std::optional<std::filesystem::path> folder;
  std::string user;  // whose rights, for RIGHTS
};

// Throws std::invalid_argument naming what it does not take.
Arguments parseArguments(int argc, char** argv) {
  Arguments arguments;
  bool actionGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--dir" && !arguments.folder && i + 1 < argc && *argv[i + 1] != '\0') {
      arguments.folder = argv[++i];
      continue;
    }
    if (option == "--rights" && !actionGiven && i + 1 < argc && *argv[i + 1] != '\0') {
      arguments.action = Arguments::Action::RIGHTS;
      arguments.user = argv[++i];
      actionGiven = true;
      continue;
    }
    const auto action = option == "--check"     ? Arguments::Action::CHECK
                        : option == "--help"    ? Arguments::Action::HELP
                        : option == "--version" ? Arguments::Action::VERSION
                                                : Arguments::Action::SERVE;
    if (action == Arguments::Action::SERVE || actionGiven) {
      throw std::invalid_argument(option == "--dir"      ? "--dir needs a folder, once"
                                  : option == "--rights" ? "--rights needs a user name, once"
                                                         : "unknown argument " + option);
    }
    arguments.action = action;
    actionGiven = true;
  }
  if (arguments.folder && (arguments.action == Arguments::Action::HELP ||
                           arguments.action == Arguments::Action::VERSION)) {
    throw std::invalid_argument("--dir goes with the service, --check or --rights only");
  }
  return arguments;
}

}  // namespace

int Pitwarden::main(int argc, char** argv) {
  // Before anything else: a stop or a reload that comes while the service starts waits for it.
  StopSignals::hold();
  Arguments arguments;
  try {
    arguments = parseArguments(argc, argv);
  } catch (const std::invalid_argument& e) {
    StopSignals::release();
    std::cerr << "pitwarden-service: " << e.what() << "\n" << USAGE;
    return EXIT_USAGE;
  }
  if (arguments.action != Arguments::Action::SERVE) {
    StopSignals::release();
  }
  if (arguments.action == Arguments::Action::HELP) {
    std::cout << USAGE;
    return 0;
  }
  if (arguments.action == Arguments::Action::VERSION) {
    std::cout << "pitwarden-service " << Version::text() << '\n';
    return 0;
  }
  if (arguments.folder) {
    std::error_code error;
    std::filesystem::current_path(*arguments.folder, error);
    if (error) {
      const std::string why =
          "Cannot work in " + arguments.folder->string() + ": " + error.message();
      if (arguments.action == Arguments::Action::CHECK ||
          arguments.action == Arguments::Action::RIGHTS) {
        std::cout << "The service would not start: " << why << '\n';
        return 2;
      }
      tellError(why);
      return EXIT_CONFIGURATION;
    }
  }
  if (arguments.action == Arguments::Action::CHECK) {
    return FileCheck::check(".", std::cout);
  }
  if (arguments.action == Arguments::Action::RIGHTS) {
    return FileCheck::rights(".", arguments.user, std::cout);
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
  // Before the logging set-up: a second service must not touch the first one's log files.
  std::optional<FolderLock> lock;
  try {
    lock.emplace(".");
  } catch (const FolderInUse& e) {
    return notStarted(managed, e.what(), EXIT_FOLDER_IN_USE);
  } catch (const std::exception& e) {
    return notStarted(managed, e.what(), EXIT_CONFIGURATION);
  }
  log4cplus::Initializer initializer;
  std::shared_ptr<LogWriter> logging;
  std::string loggingSetup;
  try {
    logging = configureLogging(&loggingSetup, managed != nullptr);
  } catch (const std::exception& e) {
    return notStarted(managed, e.what(), EXIT_CONFIGURATION);
  }
  const int status = serve(loggingSetup, managed, logging);
  if (!logging->finish(LOG_DRAIN_LIMIT)) {
    if (managed != nullptr) {
      managed->exiting(status);
    }
    // Ending normally would wait for the writer, which waits for the output.
    std::_Exit(status);
  }
  return status;
}
