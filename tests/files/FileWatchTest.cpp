#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FileWatch.h"
#include "LogCapture.h"
#include "RightsStore.h"
#include "SlowWriter.h"
#include "TempDir.h"
#include "WriteEvents.h"

namespace {

using namespace std::chrono_literals;
using Taken = std::vector<std::pair<std::string, std::string>>;

// A watch on hosts.txt whose looks the test makes, one at a time.
struct WatchFixture {
  TempDir dir;
  Taken taken;
  FileWatch watch;

  explicit WatchFixture(std::chrono::milliseconds settleTime = FileWatch::SETTLE_TIME,
                        const std::string& name = "hosts.txt")
      : watch(
            dir.path(), {name}, {},
            [this](const std::string& file, const std::string& contents) {
              taken.emplace_back(file, contents);
            },
            settleTime) {
    dir.write(name, "a;1;pw\n");
    watch.loaded(name, "a;1;pw\n");
  }
};

bool eventsTold(const TempDir& dir) {
  return WriteEvents(dir.path()).available();
}

TEST(FileWatchTest, AFileIsTakenOnceItsWriterHasClosedItNeverHalf) {
  WatchFixture f;
  if (!eventsTold(f.dir)) {
    GTEST_SKIP() << "the system tells no writer's end here";
  }
  f.watch.look();
  EXPECT_TRUE(f.taken.empty()) << "what is loaded is no change";

  // A writer that pauses between its writes, holding the file open, for longer than any
  // settle time.
  SlowWriter writer(f.dir / "hosts.txt");
  writer.write("a;1;pw\nb;2");
  for (int look = 0; look < 3; ++look) {
    f.watch.look();
  }
  writer.write(";pw\n");
  f.watch.look();
  EXPECT_TRUE(f.taken.empty()) << "nothing is taken while its writer is at it";
  writer.close();
  f.watch.look();
  EXPECT_EQ(f.taken, (Taken{{"hosts.txt", "a;1;pw\nb;2;pw\n"}}));
  f.watch.look();
  EXPECT_EQ(f.taken.size(), 1u) << "taken once";

  // Saved again as it was: no change. A new file renamed into place is taken at once.
  f.dir.write("hosts.txt", "a;1;pw\nb;2;pw\n");
  f.watch.look();
  EXPECT_EQ(f.taken.size(), 1u);
  f.dir.write("new", "c;3;pw\n");
  std::filesystem::rename(f.dir / "new", f.dir / "hosts.txt");
  f.watch.look();
  EXPECT_EQ(f.taken.back(), (std::pair<std::string, std::string>{"hosts.txt", "c;3;pw\n"}));
}

// Without CAP_LEASE in the process's effective set, for as long as it lives: the system then
// tells nobody but a file's owner whether a writer holds it.
class WithoutLeaseCapability {
 public:
  WithoutLeaseCapability() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    ok_ = ::syscall(SYS_capget, &header_, saved_) == 0;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[CAP_TO_INDEX(CAP_LEASE)].effective &= ~CAP_TO_MASK(CAP_LEASE);
    ok_ = ok_ && ::syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~WithoutLeaseCapability() {
    if (ok_) {
      ::syscall(SYS_capset, &header_, saved_);
    }
  }
  bool ok() const { return ok_; }

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool ok_ = false;
};

// A file the system tells nothing of (behind a link, in another folder, so no event; another
// user's, so no lease) is taken once it has stayed the same for the settle time; an explicit
// reload takes it at once. Where the system tells (the file's owner asks), it is taken at once.
TEST(FileWatchTest, AChangeToldOfByNobodyIsTakenOnceItStaysTheSameForTheSettleTime) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root, to give a file to another user";
  }
  TempDir elsewhere;
  WatchFixture f(300ms, "linked.txt");
  elsewhere.write("target.txt", "a;1;pw\n");
  ASSERT_EQ(::chown((elsewhere / "target.txt").c_str(), 65534, 65534), 0);
  std::filesystem::remove(f.dir / "linked.txt");
  std::filesystem::create_symlink(elsewhere / "target.txt", f.dir / "linked.txt");
  f.watch.look();

  {
    const WithoutLeaseCapability notOwner;
    ASSERT_TRUE(notOwner.ok());
    elsewhere.write("target.txt", "a;1;pw\nb;2");
    f.watch.look();
    elsewhere.write("target.txt", "a;1;pw\nb;2;pw\n");
    f.watch.look();
    f.watch.look();
    EXPECT_TRUE(f.taken.empty()) << "nothing is taken before it has settled";
    std::this_thread::sleep_for(350ms);
    f.watch.look();
    EXPECT_EQ(f.taken, (Taken{{"linked.txt", "a;1;pw\nb;2;pw\n"}}));
  }

  // The system says no writer holds it: taken at once.
  elsewhere.write("target.txt", "c;3;pw\n");
  f.watch.look();
  EXPECT_EQ(f.taken.back(), (std::pair<std::string, std::string>{"linked.txt", "c;3;pw\n"}));
}

// Size and time stamp alone miss a file replaced by one of the same size within one tick of the
// clock: its inode tells it.
TEST(FileWatchTest, AFileReplacedByOneOfTheSameSizeAndTimeIsSeen) {
  TempDir elsewhere;
  WatchFixture f(0ms, "linked.txt");
  elsewhere.write("target.txt", "a;1;pw\n");
  std::filesystem::remove(f.dir / "linked.txt");
  std::filesystem::create_symlink(elsewhere / "target.txt", f.dir / "linked.txt");
  f.watch.look();

  elsewhere.write("new.txt", "b;2;pw\n");
  struct stat old {};
  ASSERT_EQ(::stat((elsewhere / "target.txt").c_str(), &old), 0);
  const timespec times[2] = {old.st_atim, old.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (elsewhere / "new.txt").c_str(), times, 0), 0);
  std::filesystem::rename(elsewhere / "new.txt", elsewhere / "target.txt");
  f.watch.look();
  f.watch.look();
  EXPECT_EQ(f.taken, (Taken{{"linked.txt", "b;2;pw\n"}}));
}

TEST(FileWatchTest, AFileThatCannotBeReadOrIsTooLargeKeepsWhatIsLoadedAndIsToldOnce) {
  LogCapture log;
  WatchFixture f;
  std::filesystem::remove(f.dir / "hosts.txt");
  f.watch.look();
  f.watch.look();
  f.watch.readNow();
  EXPECT_TRUE(f.taken.empty());

  // A log pasted in by mistake: refused unread, with its size.
  f.dir.write("hosts.txt", "a;1;pw\n");
  std::filesystem::resize_file(f.dir / "hosts.txt", 50 * 1024 * 1024);
  f.watch.look();
  f.watch.look();
  EXPECT_TRUE(f.taken.empty());
  const auto warnings =
      log.messages("it.corvane.LFS.Pitwarden.Pitwarden", log4cplus::WARN_LOG_LEVEL);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_TRUE(warnings[0].starts_with("hosts.txt cannot be read (")) << warnings[0];
  EXPECT_TRUE(warnings[0].ends_with("): what was loaded from it stays")) << warnings[0];
  EXPECT_EQ(warnings[1],
            "hosts.txt cannot be read (it holds 50.0 MB, more than the 8 MB a file of the service "
            "may hold): what was loaded from it stays");

  // Back as it was loaded: nothing to take.
  f.dir.write("hosts.txt", "a;1;pw\n");
  f.watch.readNow();
  EXPECT_TRUE(f.taken.empty());
  EXPECT_TRUE(log.contains("hosts.txt can be read again"));
}

TEST(FileWatchTest, ASettledReadWaitsForTheWriterToBeDone) {
  WatchFixture f(200ms);
  std::thread writer([&] {
    SlowWriter file(f.dir / "hosts.txt");
    file.write("a;1;pw\nb;2");
    std::this_thread::sleep_for(400ms);
    file.write(";pw\n");
  });
  std::this_thread::sleep_for(50ms);
  const auto contents = f.watch.readSettled("hosts.txt");
  writer.join();
  EXPECT_EQ(contents, "a;1;pw\nb;2;pw\n");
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
  FileWatch watch(
      dir.path(), {"commands.txt", "admins.txt"},
      [&](const std::string& name, std::string_view contents) -> std::optional<bool> {
        return store.isCurrent(name, contents);
      },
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
  watch.readNow();
  EXPECT_EQ(taken, (Taken{{"admins.txt", "alice;kick\nbob;kick\n"}}));
  EXPECT_TRUE(store.checkRights("bob", "kick"));
}

}  // namespace

namespace {

// An optional file that is not there reads as empty at once: no writer can be at it, so no
// settle time is waited for (here an hour, which would outlast the test).
TEST(FileWatchTest, AnOptionalFileThatIsNotThereReadsEmptyAtOnce) {
  TempDir dir;
  Taken taken;
  FileWatch watch(dir.path(), {"groups.txt"}, {},
                  [&](const std::string& file, const std::string& contents) {
                    taken.emplace_back(file, contents);
                  },
                  std::chrono::hours(1), {"groups.txt"});
  EXPECT_EQ(watch.readSettled("groups.txt"), "");
  watch.loaded("groups.txt", "");
  watch.readNow();
  EXPECT_TRUE(taken.empty());

  dir.write("groups.txt", "mods;kick\n");
  watch.readNow();
  EXPECT_EQ(taken, (Taken{{"groups.txt", "mods;kick\n"}}));
}

}  // namespace
