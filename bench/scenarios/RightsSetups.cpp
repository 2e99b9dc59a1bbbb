#include "RightsSetups.h"

namespace rightssetups {

namespace {

std::string command(int i) {
  return i == 0 ? "kick" : "c" + std::to_string(i);
}

std::string commandsText() {
  std::string text;
  for (int i = 0; i < COMMANDS; ++i) {
    text += command(i) + ";/" + command(i) + "\n";
  }
  return text;
}

}  // namespace

Files plain() {
  Files files{commandsText(), "bencher;kick\n", ""};
  for (int i = 0; i < ADMINS; ++i) {
    files.admins += "user" + std::to_string(i);
    for (int k = 0; k < 4; ++k) {
      files.admins += ";" + command(1 + (i + k * 7) % (COMMANDS - 1));
    }
    files.admins += "\n";
  }
  return files;
}

Files tiered(const std::string& host) {
  Files files{commandsText(), "bencher;@g0\n", ""};
  // g0..g4 carry g5..g9, which carry g10..g14, which carry g15..g19: three levels of inclusion
  // above the groups that carry only commands. Half of every group's commands reach the host
  // only.
  for (int g = 0; g < GROUPS; ++g) {
    files.groups += "g" + std::to_string(g);
    if (g + 5 < GROUPS) {
      files.groups += ";@g" + std::to_string(g + 5);
    }
    for (int k = 0; k < 4; ++k) {
      const int c = g == GROUPS - 5 && k == 0 ? 0 : 1 + (g * 4 + k) % (COMMANDS - 1);
      files.groups += ";" + command(c) + (k % 2 == 0 ? "@" + host : "");
    }
    files.groups += "\n";
  }
  for (int i = 0; i < ADMINS; ++i) {
    files.admins += "user" + std::to_string(i) + ";@g" + std::to_string(i % GROUPS);
    for (int k = 0; k < 2; ++k) {
      files.admins +=
          ";" + command(1 + (i + k * 7) % (COMMANDS - 1)) + (k % 2 == 0 ? "@" + host : "");
    }
    files.admins += "\n";
  }
  return files;
}

}  // namespace rightssetups
