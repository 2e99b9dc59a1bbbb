#pragma once

#include <map>
#include <string>
#include <vector>

#include "RightsStore.h"

// Who holds what, as a test writes it: user name -> the commands held, in list order.
using Rights = std::map<std::string, std::vector<std::string>>;

// Replaces both tables of the store; no file is written.
void setTables(RightsStore& store, const RightsStore::CommandTable& commands, const Rights& admins);
// Every admin of the store and the commands each holds.
Rights rightsIn(const RightsStore& store);
