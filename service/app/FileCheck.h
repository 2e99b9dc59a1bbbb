#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "LoadWarnings.h"

// What the service would make of the files of a folder, told on a stream, without writing
// anything or connecting anywhere: `--check` and `--rights USER`.
namespace FileCheck {

// Every line and right the service would not load, every likely mistake and every right that
// has ended, then what it would serve. Exit status: 0 everything loads as written (likely
// mistakes included); 1 something would not be loaded; 2 the service could not start.
int check(const std::filesystem::path& folder, std::ostream& out);

// For each host of hosts.txt, each command the user may run there and where that comes from (an
// own right, a group through which chain, a reach, an end date), and each command the user holds
// somehow but may not run there, and why (ended, limited to other hosts). Exit status: 0; 1 for
// a user who is no admin; 2 when the files cannot be read.
int rights(const std::filesystem::path& folder, const std::string& username, std::ostream& out);

// What check() warns of, as warnings (none logged); a folder whose files the service could not
// start with gives one warning that says why.
std::vector<LoadWarnings::Warning> warningsOf(const std::filesystem::path& folder);

}  // namespace FileCheck
