/*
 * Loads the service's files through the service's own parsers and turns the result into text and
 * an exit status, or into a list of warnings. The three entry points share one path: a Loaded is
 * built from the folder, its warnings go to a LoadWarnings, and an exception from loading means
 * the service could not start. check() writes to its stream as loading goes on, while the other
 * two send the warnings' text to a stream that nobody reads. rights() works on the loaded store
 * and asks, host by host, which sources of a right hold now.
 */
#include "FileCheck.h"

#include <chrono>
#include <map>
#include <sstream>
#include <vector>

#include "ChatBuiltins.h"
#include "Counted.h"
#include "HostsFile.h"
#include "LoadWarnings.h"
#include "RightsStore.h"
#include "ServiceConfig.h"
#include "TextFile.h"

namespace {

using Source = EffectiveRights::Source;

// The four files (and groups.txt), loaded as the service loads them, warnings to `warnings`.
struct Loaded {
  ServiceConfig config;
  RightsStore store;
  std::vector<HostLine> hosts;
  std::size_t admins = 0;

  // The order matters: the command list is set before the built-ins are compared with the store,
  // and the hosts are parsed before refs() is asked for them. An exception from any step leaves no
  // Loaded at all, but the warnings told until then stay with the caller.
  Loaded(const std::filesystem::path& folder, LoadWarnings& warnings) : store(folder) {
    config = ServiceConfig::parse(TextFile::readAll(folder / ServiceConfig::FILE), warnings);
    store.setCommandList(store.loadCommands(warnings));
    ChatBuiltins::warnOfShadowed(config.builtins, store, warnings);
    store.loadGroups(warnings);
    auto table = store.loadAdmins(warnings);
    // Counted before the table is moved into the store, as a moved-from table need not hold its
    // entries.
    admins = table.size();
    store.setAdminList(std::move(table));
    HostsFile::parse(TextFile::readAll(folder / HostsFile::NAME), warnings, hosts);
    store.warnOfUnknownReaches(refs(), warnings);
  }

  std::vector<HostRef> refs() const {
    std::vector<HostRef> refs;
    for (const auto& line : hosts) {
      refs.push_back({line.hostname, line.port});
    }
    return refs;
  }
};

// "@moderators -> @staff (from @moderators@10.0.0.7:29999), on 10.0.0.7:29999, until the end of
// 2027-01-31": where a right comes from and how it is limited.
std::string describe(const Source& source) {
  // A right of the user's own line is called "own right" only when it has neither a reach nor an
  // end date; otherwise the grant's text is shown, and the limits follow it.
  std::string text;
  if (source.via.empty()) {
    text = source.reach.everywhere() && !source.until ? "own right" : source.grant;
  } else {
    text = "through @";
    for (std::size_t i = 0; i < source.via.size(); ++i) {
      text += (i == 0 ? "" : " -> @") + source.via[i];
    }
    if (source.grant != "@" + source.via.front()) {
      text += " (from " + source.grant + ")";
    }
  }
  if (!source.reach.everywhere()) {
    text += ", on " + source.reach.describe();
  }
  if (source.until) {
    text += ", until the end of " + source.until->text();
  }
  return text;
}

}  // namespace

std::vector<LoadWarnings::Warning> FileCheck::warningsOf(const std::filesystem::path& folder) {
  std::ostringstream unused;
  LoadWarnings warnings(unused);
  try {
    // Building it is the whole work: the loader fills `warnings`, and the loaded data is dropped.
    const Loaded loaded(folder, warnings);
  } catch (const BadHostLine& e) {
    return {{HostsFile::NAME, 0, LoadWarnings::Kind::LINE_NOT_LOADED, e.message()}};
  } catch (const std::exception& e) {
    return {{"", 0, LoadWarnings::Kind::LINE_NOT_LOADED, e.what()}};
  }
  return warnings.told();
}

int FileCheck::check(const std::filesystem::path& folder, std::ostream& out) {
  LoadWarnings warnings(out);
  try {
    const Loaded loaded(folder, warnings);
    const auto now = RightsStore::Clock::now();
    for (const auto& [name, admin] : loaded.store.getAdminMap()) {
      for (const Grant& grant : admin->getGrants()) {
        // A right counts as ended from the very moment endsAt() gives. This is told only: it does
        // not go through `warnings`, so it leaves the exit status alone.
        if (grant.until && grant.until->endsAt() <= now) {
          out << "ENDED " << RightsStore::ADMINS_FILE << " line " << grant.line << ": right "
              << grant.text << " of " << name << " ended with " << grant.until->text()
              << "; the line stays as it is\n";
        }
      }
    }
    out << ServiceConfig::FILE << ": prefix " << loaded.config.prefix
        << ", files watched: " << (loaded.config.watchFiles ? "yes" : "no") << '\n'
        << HostsFile::NAME << ": " << counted(loaded.hosts.size(), "host") << '\n'
        << RightsStore::COMMANDS_FILE << ": "
        << counted(loaded.store.getCommandsMap().size(), "command") << '\n';
    // Loading goes through without this file too, so its count is shown only where the file
    // exists, instead of "0 groups".
    if (std::filesystem::exists(folder / RightsStore::GROUPS_FILE)) {
      out << RightsStore::GROUPS_FILE << ": " << counted(loaded.store.groupCount(), "group")
          << '\n';
    }
    out << RightsStore::ADMINS_FILE << ": " << counted(loaded.admins, "admin") << '\n';
  } catch (const BadHostLine& e) {
    // What loading warned of before it failed is already on `out`, above this line; the totals
    // below are skipped.
    out << "The service would not start: " << HostsFile::NAME << ": " << e.message() << '\n';
    return 2;
  } catch (const std::exception& e) {
    out << "The service would not start: " << e.what() << '\n';
    return 2;
  }
  // The exit status hangs on this number alone. With 0 not loaded and 2 likely mistakes, the
  // output tells of the 2 values, still ends with "Everything loads as written", and the status is
  // 0.
  const std::size_t notLoaded = warnings.notLoaded();
  if (notLoaded > 0) {
    out << notLoaded << (notLoaded == 1 ? " line or right" : " lines or rights")
        << " would not be loaded\n";
  }
  // A likely mistake is loaded as written: it is told, but it does not fail the check.
  if (const std::size_t mistakes = warnings.likelyMistakes(); mistakes > 0) {
    out << mistakes << (mistakes == 1 ? " value looks" : " values look")
        << " like a mistake but would be loaded as written\n";
  }
  if (notLoaded > 0) {
    return 1;
  }
  out << "Everything loads as written\n";
  return 0;
}

int FileCheck::rights(const std::filesystem::path& folder, const std::string& username,
                      std::ostream& out) {
  std::ostringstream ignored;
  LoadWarnings warnings(ignored);
  try {
    const Loaded loaded(folder, warnings);
    const auto sources = loaded.store.sourcesOf(username);
    // No sources at all means that the user has no line, which is status 1; an empty list means a
    // line that grants nothing, which is told further down with status 0.
    if (!sources) {
      out << username << " is no admin: " << RightsStore::ADMINS_FILE << " has no line for "
          << RightsStore::toLowerCase(username) << '\n';
      return 1;
    }
    const auto now = RightsStore::Clock::now();
    const auto commands = loaded.store.getCommandsMap();
    // By command (the window last), in the order of the admin's line within each.
    std::map<std::pair<bool, std::string>, std::vector<Source>> byCommand;
    // False sorts before true, so commands come first and window rights after them, by name within
    // each. A command held in three ways becomes one entry with three sources.
    for (const Source& source : *sources) {
      byCommand[{source.window, source.command}].push_back(source);
    }
    out << "Rights of " << RightsStore::toLowerCase(username) << ":\n";
    if (byCommand.empty()) {
      out << "  none: the line names no command and no group\n";
      return 0;
    }
    // Without hosts the loop does not run, and the heading is the whole answer.
    for (const auto& host : loaded.refs()) {
      out << "on " << host.text() << ":\n";
      for (const auto& [key, ways] : byCommand) {
        const auto& [window, command] = key;
        // The pointers lead into `byCommand`, which must not change while they are in use.
        std::vector<const Source*> holding;
        for (const Source& way : ways) {
          // One source that has not ended and covers the host is enough. If a command comes from
          // an ended own right and from a group that covers the host, the user may run it, and
          // only the group is named.
          if (!way.ended(now) && way.reach.covers(host)) {
            holding.push_back(&way);
          }
        }
        // A right can name a command that is not in the command list; at() throws for a missing
        // key, so contains() is asked first.
        const std::string what =
            window ? "the window (" + command + ")"
                   : command + (commands.contains(command) ? " (" + commands.at(command) + ")"
                                                           : " (no such command now)");
        if (!holding.empty()) {
          out << "  may " << (window ? "open " : "run ") << what << ": ";
          for (std::size_t i = 0; i < holding.size(); ++i) {
            out << (i == 0 ? "" : "; ") << describe(*holding[i]);
          }
          out << '\n';
          continue;
        }
        out << "  may not " << (window ? "open " : "run ") << what << ": ";
        for (std::size_t i = 0; i < ways.size(); ++i) {
          const Source& way = ways[i];
          // Here no source passed both tests, so one that has not ended must fail on the host. One
          // that fails both is shown as ended.
          out << (i == 0 ? "" : "; ") << describe(way)
              << (way.ended(now) ? " (ended)" : " (not this host)");
        }
        out << '\n';
      }
    }
  } catch (const BadHostLine& e) {
    out << "The files cannot be read: " << HostsFile::NAME << ": " << e.message() << '\n';
    return 2;
  } catch (const std::exception& e) {
    out << "The files cannot be read: " << e.what() << '\n';
    return 2;
  }
  return 0;
}
