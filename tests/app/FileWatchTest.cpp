#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "FileWatch.h"
#include "LogCapture.h"
#include "RightsStore.h"
#include "TempDir.h"

namespace {

using Taken = std::vector<std::pair<std::string, std::string>>;

// A watch on hosts.txt whose looks the test makes, one at a time.
struct WatchFixture {
  TempDir dir;
  RightsStore store{dir.path()};
  Taken taken;
  FileWatch watch{dir.path(),
                  {"hosts.txt"},
                  store,
                  [this](const std::string& name, const std::string& contents) {
                    taken.emplace_back(name, contents);
                  }};

  WatchFixture() {
    dir.write("hosts.txt", "a;1;pw\n");
    watch.loaded("hosts.txt", "a;1;pw\n");
  }
};

TEST(FileWatchTest, AFileIsTakenWholeOnceItIsTheSameAtTwoLooks) {
  WatchFixture f;
  f.watch.look();
  EXPECT_TRUE(f.taken.empty()) << "what is loaded is no change";

  // An editor caught between two writes of its save.
  f.dir.write("hosts.txt", "a;1;pw\nb;2");
  f.watch.look();
  f.dir.write("hosts.txt", "a;1;pw\nb;2;pw\n");
  f.watch.look();
  EXPECT_TRUE(f.taken.empty()) << "nothing is taken while the file still changes";
  f.watch.look();
  EXPECT_EQ(f.taken, (Taken{{"hosts.txt", "a;1;pw\nb;2;pw\n"}}));
  f.watch.look();
  f.watch.look();
  EXPECT_EQ(f.taken.size(), 1u) << "taken once";

  // Saved again as it was: no change.
  f.dir.write("hosts.txt", "a;1;pw\nb;2;pw\n");
  f.watch.look();
  f.watch.look();
  EXPECT_EQ(f.taken.size(), 1u);

  // An explicit reload takes the file as it is, at once.
  f.dir.write("hosts.txt", "c;3;pw\n");
  f.watch.readNow();
  EXPECT_EQ(f.taken.back(), (std::pair<std::string, std::string>{"hosts.txt", "c;3;pw\n"}));
}

TEST(FileWatchTest, AFileThatCannotBeReadKeepsWhatIsLoadedAndIsToldOnce) {
  LogCapture log;
  WatchFixture f;
  std::filesystem::remove(f.dir / "hosts.txt");
  f.watch.look();
  f.watch.look();
  f.watch.readNow();
  EXPECT_TRUE(f.taken.empty());
  const auto warnings =
      log.messages("it.corvane.LFS.Pitwarden.Pitwarden", log4cplus::WARN_LOG_LEVEL);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("hosts.txt cannot be read (")) << warnings[0];
  EXPECT_TRUE(warnings[0].ends_with("): what was loaded from it stays")) << warnings[0];

  // Back as it was loaded: nothing to take.
  f.dir.write("hosts.txt", "a;1;pw\n");
  f.watch.look();
  f.watch.look();
  EXPECT_TRUE(f.taken.empty());
  EXPECT_TRUE(log.contains("hosts.txt can be read again"));
}

// The store's files are compared with what it last loaded or wrote, not with what the watch
// saw: its own rewrites are no change.
TEST(FileWatchTest, TheStoresOwnRewritesAreNoChange) {
  TempDir dir;
  dir.write("commands.txt", "kick;/kick\n");
  dir.write("admins.txt", "alice\n");
  RightsStore store(dir.path());
  store.setCommandList(store.loadCommands());
  store.setAdminList(store.loadAdmins());
  Taken taken;
  FileWatch watch(dir.path(), {"commands.txt", "admins.txt"}, store,
                  [&](const std::string& name, const std::string& contents) {
                    taken.emplace_back(name, contents);
                    store.reload(name, contents);
                  });
  watch.look();
  store.toggleAuthorization("alice", "kick");
  watch.look();
  watch.look();
  EXPECT_TRUE(taken.empty());

  dir.write("admins.txt", "alice;kick\nbob;kick\n");
  watch.look();
  watch.look();
  EXPECT_EQ(taken, (Taken{{"admins.txt", "alice;kick\nbob;kick\n"}}));
  EXPECT_TRUE(store.checkRights("bob", "kick"));
}

}  // namespace
