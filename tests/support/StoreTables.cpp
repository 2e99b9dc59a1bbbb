/*
 * Converts between a test's plain map of names to commands and the store's table of Admin objects,
 * in both directions.
 */
#include "StoreTables.h"

void setTables(RightsStore& store, const RightsStore::CommandTable& commands,
               const Rights& admins) {
  RightsStore::AdminTable table;
  // A name with no commands still gets an Admin, with no authorizations added.
  for (const auto& [name, rights] : admins) {
    auto admin = std::make_shared<Admin>(name);
    for (const auto& command : rights) {
      admin->addAuthorizationFor(command);
    }
    table[name] = admin;
  }
  store.setCommandList(commands);
  store.setAdminList(table);
}

Rights rightsIn(const RightsStore& store) {
  Rights rights;
  for (const auto& [name, admin] : store.getAdminMap()) {
    rights[name] = admin->getAuthorizations();
  }
  return rights;
}
