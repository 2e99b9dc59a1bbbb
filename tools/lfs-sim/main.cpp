// lfs-sim: a simulated LFS host for demos and manual trials.
//
//   lfs-sim [--port N] [--password P] [--insim-version N] [--port-file F]
//           [--connection UCID:USERNAME:PLAYERNAME[:admin]]...
//
// Prints every packet it receives and sends, one readable line each, and reads
// commands from standard input, one a line:
//   say UCID TEXT            chat typed by a connection
//   click UCID CLICKID [right]
//   type UCID CLICKID TEXT   text typed into a button
//   join UCID USERNAME PLAYERNAME [admin]
//   leave UCID
//   show UCID                the buttons shown to a connection now, top to bottom
//   keepalive | drop | wait MILLISECONDS | quit
// At the end of input it keeps running until killed, unless the last command was quit.

#include <algorithm>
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

std::mutex outputMutex;

void print(const std::string& line) {
  std::lock_guard lock(outputMutex);
  std::cout << line << std::endl;
}

lfssim::SimConnection parseConnection(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ':');) {
    parts.push_back(part);
  }
  if (parts.size() < 3 || parts.size() > 4 || (parts.size() == 4 && parts[3] != "admin")) {
    throw std::invalid_argument("bad --connection " + text + " (UCID:USERNAME:PLAYERNAME[:admin])");
  }
  return {static_cast<std::uint8_t>(std::stoi(parts[0])), parts[1], parts[2], parts.size() == 4};
}

std::string rest(std::istringstream& in) {
  std::string text;
  std::getline(in >> std::ws, text);
  return text;
}

// The window as the user sees it: rows by top, then left to right.
void show(const lfssim::SimulatedHost& host, std::uint8_t ucid) {
  auto buttons = host.buttons(ucid);
  std::stable_sort(buttons.begin(), buttons.end(), [](const auto& a, const auto& b) {
    return std::pair(a.at(9), a.at(8)) < std::pair(b.at(9), b.at(8));
  });
  std::ostringstream out;
  out << "lfs-sim: window of UCID " << static_cast<unsigned>(ucid) << ", " << buttons.size()
      << " buttons";
  for (const auto& button : buttons) {
    out << "\n  T=" << static_cast<unsigned>(button.at(9))
        << " L=" << static_cast<unsigned>(button.at(8)) << " ["
        << static_cast<unsigned>(button.at(4)) << "] \"" << button.text(12, 240) << "\""
        << (button.at(7) != 0 ? " (type-in)" : "")
        << ((button.at(6) & 8) != 0 ? "" : " (not clickable)");
  }
  print(out.str());
}

// Returns false on quit.
bool runCommand(lfssim::SimulatedHost& host, const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  int ucid = 0;
  int clickId = 0;
  if (verb.empty() || verb[0] == '#') {
    return true;
  }
  if (verb == "quit") {
    return false;
  }
  if (verb == "say" && in >> ucid) {
    host.say(static_cast<std::uint8_t>(ucid), rest(in));
  } else if (verb == "click" && in >> ucid >> clickId) {
    host.click(static_cast<std::uint8_t>(ucid), static_cast<std::uint8_t>(clickId),
               rest(in) == "right");
  } else if (verb == "type" && in >> ucid >> clickId) {
    host.type(static_cast<std::uint8_t>(ucid), static_cast<std::uint8_t>(clickId), rest(in));
  } else if (verb == "join" && in >> ucid) {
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
    std::this_thread::sleep_for(std::chrono::milliseconds(ucid));
  } else if (verb == "waitsession") {
    host.waitForSession(true, std::chrono::seconds(30));
  } else {
    print("lfs-sim: unknown command: " + line);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  lfssim::SimulatedHost::Options options;
  std::string portFile;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      const auto value = [&]() -> std::string {
        if (i + 1 >= argc) {
          throw std::invalid_argument(arg + " needs a value");
        }
        return argv[++i];
      };
      if (arg == "--port") {
        options.port = static_cast<std::uint16_t>(std::stoi(value()));
      } else if (arg == "--password") {
        options.password = value();
      } else if (arg == "--insim-version") {
        options.inSimVersion = static_cast<std::uint8_t>(std::stoi(value()));
      } else if (arg == "--connection") {
        options.connections.push_back(parseConnection(value()));
      } else if (arg == "--port-file") {
        portFile = value();
      } else {
        throw std::invalid_argument("unknown option " + arg);
      }
    }
    lfssim::SimulatedHost host(options);
    host.setPrinter(print);
    print("lfs-sim: listening on 127.0.0.1:" + std::to_string(host.port()));
    if (!portFile.empty()) {
      std::ofstream(portFile) << host.port() << '\n';
    }
    for (std::string line; std::getline(std::cin, line);) {
      try {
        if (!runCommand(host, line)) {
          return 0;
        }
      } catch (const std::exception& e) {
        print(std::string("lfs-sim: ") + e.what());
      }
    }
    while (true) {
      std::this_thread::sleep_for(std::chrono::hours(1));
    }
  } catch (const std::exception& e) {
    std::cerr << "lfs-sim: " << e.what() << '\n';
    return 2;
  }
}
