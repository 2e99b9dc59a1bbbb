// lfs-sim: a simulated LFS host for demos and manual trials. `lfs-sim --help` prints its
// options and the commands it reads from standard input (USAGE below).

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "SimulatedHost.h"

namespace {

// --help prints this text as it stands. Nothing ties it to the parsers, so a new option in
// parseArguments or a new verb in runCommand needs its own line here too.
const char* const USAGE = R"(usage: lfs-sim [OPTION]...
A simulated LFS host: listens for one InSim client at a time on 127.0.0.1, prints every
packet it receives (<-) and sends (->), one readable line each, and reads commands from
standard input.

Options:
  --port N                  the InSim port (default 0: any free port, printed at start)
  --password P              the InSim admin password a client must send (default: empty)
  --insim-version N         the InSim version it answers with (default 10)
  --keep-alive MS           sends a keep-alive (TINY_NONE) every MS milliseconds of a session,
                            as LFS does every 30 s (default 30000; 0: never)
  --port-file F             writes the port it listens on to F
  --connection UCID:USERNAME:PLAYERNAME[:admin]
                            a connection on the host (repeatable); admin: logged in as
                            host administrator
  -h, --help                prints this and exits

Commands (one a line on standard input):
  say UCID TEXT             chat typed by a connection (hidden, user type 2, when it starts
                            with the prefix the client gave in its IS_ISI); "/i TEXT" goes
                            to the client alone as IS_III, as LFS sends it
  click UCID CLICKID [right]
                            a click on a button (right: with the right mouse button)
  type UCID CLICKID TEXT    text typed into a button
  join UCID USERNAME PLAYERNAME [admin]
                            a user joins the host
  leave UCID                a user leaves
  show UCID                 the buttons shown to a connection now, top to bottom
  keepalive                 a keep-alive packet (TINY_NONE) to the client
  drop                      ends the session
  waitsession               waits (30 s at most) until a session is open
  wait MILLISECONDS         pauses before the next command
  quit                      ends lfs-sim
At the end of input it keeps running until killed, unless the last command was quit.
)";

// The host is given print as its printer and runs a thread of its own, so this lock keeps its
// lines and those of the command loop from mixing.
std::mutex outputMutex;

void print(const std::string& line) {
  std::lock_guard lock(outputMutex);
  // std::endl flushes, so a script reading through a pipe sees each line at once.
  std::cout << line << std::endl;
}

// A whole decimal number from 0 to `max`; `what` names it in the error.
unsigned number(const std::string& text, unsigned max, const std::string& what) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  const auto [next, error] = std::from_chars(text.data(), end, value);
  // Each test stops a different input: "" is empty, "abc" sets error, "12x" leaves next on the x,
  // and 300 parses but exceeds a max of 255. A sign or a leading space fails too, as from_chars
  // accepts neither for an unsigned value.
  if (text.empty() || error != std::errc() || next != end || value > max) {
    throw std::invalid_argument(what + " must be a number from 0 to " + std::to_string(max) +
                                ", not \"" + text + "\"");
  }
  return value;
}

// Splits at each colon, so no name can contain one: "3:bob:Bob:admin" gives UCID 3, username bob,
// player name Bob, admin true. An empty field between two colons is kept as an empty name.
lfssim::SimConnection parseConnection(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ':');) {
    parts.push_back(part);
  }
  if (parts.size() < 3 || parts.size() > 4 || (parts.size() == 4 && parts[3] != "admin")) {
    throw std::invalid_argument("bad --connection " + text + " (UCID:USERNAME:PLAYERNAME[:admin])");
  }
  // Four parts are enough to mean admin here, because any other fourth part was refused above.
  return {static_cast<std::uint8_t>(number(parts[0], 255, "the UCID of --connection")), parts[1],
          parts[2], parts.size() == 4};
}

// Takes what is left of a command line after its numbers. std::ws drops the blanks in front, while
// spaces inside the text stay; with nothing left the result is empty.
std::string rest(std::istringstream& in) {
  std::string text;
  std::getline(in >> std::ws, text);
  return text;
}

// The window as the user sees it: rows by top, then left to right.
void show(const lfssim::SimulatedHost& host, std::uint8_t ucid) {
  auto buttons = host.buttons(ucid);
  // Bytes 9 and 8 of an IS_BTN are its top and left, so T=10 L=50 comes before T=20 L=5. The sort
  // is stable, so buttons at the same place stay in the click id order that buttons() returns.
  std::stable_sort(buttons.begin(), buttons.end(), [](const auto& a, const auto& b) {
    return std::pair(a.at(9), a.at(8)) < std::pair(b.at(9), b.at(8));
  });
  std::ostringstream out;
  out << "lfs-sim: window of UCID " << static_cast<unsigned>(ucid) << ", " << buttons.size()
      << " buttons";
  for (const auto& button : buttons) {
    // The casts make the bytes print as numbers; a std::uint8_t would go out as a character. Byte
    // 4 is the click id, byte 7 is nonzero for a button that takes typed text, and bit 8 of the
    // style in byte 6 makes it clickable.
    out << "\n  T=" << static_cast<unsigned>(button.at(9))
        << " L=" << static_cast<unsigned>(button.at(8)) << " ["
        << static_cast<unsigned>(button.at(4)) << "] \"" << button.text(12, 240) << "\""
        << (button.at(7) != 0 ? " (type-in)" : "")
        << ((button.at(6) & 8) != 0 ? "" : " (not clickable)");
  }
  // The whole window goes out in one call, so no packet line can land between its rows.
  print(out.str());
}

// Returns false on quit.
bool runCommand(lfssim::SimulatedHost& host, const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  // These are int because >> into a std::uint8_t would read one character, turning "7" into 55.
  // The wait command also borrows ucid for its milliseconds.
  int ucid = 0;
  int clickId = 0;
  if (verb.empty() || verb[0] == '#') {
    return true;
  }
  if (verb == "quit") {
    return false;
  }
  // Reading the numbers is part of the condition, so "say bob hi" matches no branch and ends as an
  // unknown command.
  if (verb == "say" && in >> ucid) {
    host.say(static_cast<std::uint8_t>(ucid), rest(in));
  } else if (verb == "click" && in >> ucid >> clickId) {
    host.click(static_cast<std::uint8_t>(ucid), static_cast<std::uint8_t>(clickId),
               rest(in) == "right");
  } else if (verb == "type" && in >> ucid >> clickId) {
    host.type(static_cast<std::uint8_t>(ucid), static_cast<std::uint8_t>(clickId), rest(in));
  } else if (verb == "join" && in >> ucid) {
    // Names are split at blanks, so each is a single word here; words that are missing leave their
    // strings empty.
    std::string username, playerName, admin;
    in >> username >> playerName >> admin;
    host.join({static_cast<std::uint8_t>(ucid), username, playerName, admin == "admin"});
  } else if (verb == "leave" && in >> ucid) {
    host.leave(static_cast<std::uint8_t>(ucid));
  } else if (verb == "show" && in >> ucid) {
    show(host, static_cast<std::uint8_t>(ucid));
  } else if (verb == "keepalive") {
    host.keepAlive();
  } else if (verb == "drop") {
    host.dropSession();
  } else if (verb == "wait" && in >> ucid) {
    // Only the command loop pauses; the host's own thread goes on serving the session.
    std::this_thread::sleep_for(std::chrono::milliseconds(ucid));
  } else if (verb == "waitsession") {
    // The result is not looked at, so the next command runs even when no session opened in time.
    host.waitForSession(true, std::chrono::seconds(30));
  } else {
    print("lfs-sim: unknown command: " + line);
  }
  return true;
}

struct Arguments {
  lfssim::SimulatedHost::Options options;
  std::string portFile;
  bool help = false;
};

// Throws std::invalid_argument for an option it does not know or a value it cannot take.
Arguments parseArguments(int argc, char** argv) {
  Arguments arguments;
  auto& options = arguments.options;
  // Replaces the default of 0 in Options, so keep-alives are on unless --keep-alive 0 is given.
  options.keepAliveInterval = std::chrono::seconds(30);  // as LFS
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Moves i on to the value, and the loop's ++i then steps past it. Call it once, and only for
    // an option that takes a value.
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        throw std::invalid_argument(arg + " needs a value");
      }
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      // Parsing goes on after this, so a bad option later in the line still ends in an error
      // instead of the help.
      arguments.help = true;
    } else if (arg == "--port") {
      options.port = static_cast<std::uint16_t>(number(value(), 65535, "--port"));
    } else if (arg == "--password") {
      options.password = value();
    } else if (arg == "--insim-version") {
      options.inSimVersion = static_cast<std::uint8_t>(number(value(), 255, "--insim-version"));
    } else if (arg == "--keep-alive") {
      options.keepAliveInterval =
          std::chrono::milliseconds(number(value(), 3600000, "--keep-alive"));
    } else if (arg == "--connection") {
      options.connections.push_back(parseConnection(value()));
    } else if (arg == "--port-file") {
      arguments.portFile = value();
    } else {
      throw std::invalid_argument("unknown option " + arg);
    }
  }
  return arguments;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments arguments;
  try {
    arguments = parseArguments(argc, argv);
  } catch (const std::invalid_argument& e) {
    std::cerr << "lfs-sim: " << e.what() << "\nlfs-sim --help lists the options.\n";
    return 2;
  }
  if (arguments.help) {
    std::cout << USAGE;
    return 0;
  }
  try {
    lfssim::SimulatedHost host(arguments.options);
    host.setPrinter(print);
    print("lfs-sim: listening on 127.0.0.1:" + std::to_string(host.port()));
    // Written once the host exists, so the port is known even when 0 was asked for. The temporary
    // stream closes at the end of the statement, which puts the number in the file before any
    // command runs.
    if (!arguments.portFile.empty()) {
      std::ofstream(arguments.portFile) << host.port() << '\n';
    }
    for (std::string line; std::getline(std::cin, line);) {
      // An exception from one command is printed and the loop reads on; only quit leaves from
      // inside the loop.
      try {
        if (!runCommand(host, line)) {
          return 0;
        }
      } catch (const std::exception& e) {
        print(std::string("lfs-sim: ") + e.what());
      }
    }
    // Returning would destroy the host, so at the end of input the main thread just sleeps.
    while (true) {
      std::this_thread::sleep_for(std::chrono::hours(1));
    }
  } catch (const std::exception& e) {
    std::cerr << "lfs-sim: " << e.what() << '\n';
    return 2;
  }
}
