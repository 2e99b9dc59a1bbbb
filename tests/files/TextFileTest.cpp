/*
 * Exercises TextFile on real files in temporary folders: splitting text into records and fields,
 * reading within a size bound, and replacing a file's contents. The replacement tests look at the
 * folder as well as at the file, since a replacement may go through a temporary file that must not
 * stay behind. They provoke failures with real means, such as a file size limit, an unexpected
 * save and a folder closed to new files. What has to survive is the old contents after a failure,
 * and the mode, owner and symbolic link after a success.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "IOError.h"
#include "TempDir.h"
#include "TextFile.h"

namespace {

using Lines = std::vector<std::string>;

// Reading stops at the first line that is empty or holds only blanks, so whatever follows it is
// not a record. A byte-order mark is skipped only at the very start; when it stands alone on the
// first line, that line counts as blank.
TEST(TextFileTest, ReadsRecordsUpToTheFirstBlankLine) {
  const struct {
    const char* name;
    std::string contents;
    Lines records;
  } cases[] = {
      {"LF", "a\nb\n", {"a", "b"}},
      {"CR LF", "a\r\nb\r\n", {"a", "b"}},
      {"CR", "a\rb", {"a", "b"}},
      {"no final line end", "a\nb", {"a", "b"}},
      {"empty line stops", "a\n\nb\n", {"a"}},
      {"blank line stops", "a\n \t\nb\n", {"a"}},
      {"blank first line", "\na\n", {}},
      {"empty file", "", {}},
      {"bytes kept as they are", "^1caf\xe9;x\n", {"^1caf\xe9;x"}},
      {"byte-order mark skipped",
       "\xEF\xBB\xBF"
       "a;b\n",
       {"a;b"}},
      {"byte-order mark alone", "\xEF\xBB\xBF\na\n", {}},
      {"a mark after the start is text", "a\n\xEF\xBB\xBF", {"a", "\xEF\xBB\xBF"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("f.txt", c.contents);
    EXPECT_EQ(TextFile::readRecords(dir / "f.txt"), c.records) << c.name;
  }
}

// The blank line that ends the records is itself the first of the rest. After it, blank lines have
// no special meaning: c, an empty line and d all stay, and CR LF still counts as one line end.
TEST(TextFileTest, LinesFromTheFirstBlankOneOnAreTheRest) {
  const auto lines = TextFile::splitLines(
      "\xEF\xBB\xBF"
      "a\r\n \r\nb\rc\n\nd");
  EXPECT_EQ(lines.records, Lines{"a"});
  EXPECT_EQ(lines.rest, (Lines{" ", "b", "c", "", "d"}));
}

TEST(TextFileTest, AFileThatCannotBeReadIsAnIOErrorNamingItAndWhy) {
  TempDir dir;
  // A folder under the file's name exists but cannot be read as a file, which gives a second
  // reason besides a missing file.
  std::filesystem::create_directory(dir / "admins.txt");
  const struct {
    const char* name;
    const char* why;
  } cases[] = {{"hosts.txt", "No such file or directory"}, {"admins.txt", "Is a directory"}};
  for (const auto& c : cases) {
    try {
      TextFile::readRecords(dir / c.name);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const IOError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot read " + (dir / c.name).string() + ": " + c.why);
    }
  }
}

// A log pasted into a file by mistake is refused unread, with its size; a file at the bound is
// read.
TEST(TextFileTest, AFileBeyondTheBoundIsRefusedUnreadWithItsSize) {
  TempDir dir;
  dir.write("hosts.txt", "");
  // Resizing sets the length without the test having to build the contents. Exactly MAX_SIZE bytes
  // must still be read; the bound itself is allowed.
  std::filesystem::resize_file(dir / "hosts.txt", TextFile::MAX_SIZE);
  EXPECT_EQ(TextFile::readAll(dir / "hosts.txt").size(), TextFile::MAX_SIZE);
  std::filesystem::resize_file(dir / "hosts.txt", 50 * 1024 * 1024);
  try {
    TextFile::readAll(dir / "hosts.txt");
    ADD_FAILURE() << "no error";
  } catch (const TextFile::TooLarge& e) {
    // Sizes are told in units of 1024 * 1024 bytes, so 50 * 1024 * 1024 reads as 50.0 MB.
    EXPECT_EQ(std::string(e.reason()),
              "it holds 50.0 MB, more than the 8 MB a file of the service may hold");
    EXPECT_EQ(std::string(e.what()),
              "Cannot read " + (dir / "hosts.txt").string() + ": " + e.reason());
  }
}

// Temporary files are named after this process, so that one left by another (a crash) never
// stands in the way; those of processes that have ended, and those of older versions, go.
TEST(TextFileTest, StaleTemporariesGoAndNeverBlockARewrite) {
  TempDir dir;
  dir.write("admins.txt", "alice\n");
  const std::string ours = "admins.txt.tmp-" + std::to_string(::getpid()) + "-7";
  // A process id that is certainly not running: above the system's largest.
  const std::string gone = "admins.txt.tmp-99999999-0";
  // Three of these must go: the two that end in a bare number and the one of the process that is
  // gone. The others stay because their process runs (this one, and process 1), because x is not a
  // number, or because they belong to commands.txt.
  const std::vector<std::string> leftovers = {
      "admins.txt.tmp0", "admins.txt.tmp12", gone, ours, "admins.txt.tmp-1-0",
      "admins.txt.tmpx", "commands.txt.tmp0"};
  for (const auto& name : leftovers) {
    dir.write(name, "half");
  }
  // The rewrite has to succeed with all the leftovers in place, and it leaves the stale ones for
  // the call below to remove.
  TextFile::replaceContents(dir / "admins.txt", "bob\n");
  EXPECT_EQ(dir.read("admins.txt"), "bob\n");

  auto removed = TextFile::removeStaleTemporaries(dir / "admins.txt");
  // The order in which a folder lists its files is not fixed, so the paths are sorted before
  // comparing. A hyphen sorts before a digit, which puts the name with the process id first.
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::filesystem::path>{dir / gone, dir / "admins.txt.tmp0",
                                                         dir / "admins.txt.tmp12"}));
  for (const auto& kept : {ours, std::string("admins.txt.tmp-1-0"), std::string("admins.txt.tmpx"),
                           std::string("commands.txt.tmp0")}) {
    EXPECT_TRUE(std::filesystem::exists(dir / kept)) << kept;
  }
}

// A save that came between the caller's look at the file and its replacement is kept: nothing
// is replaced, and no temporary file is left.
TEST(TextFileTest, AReplacementOverASaveItDidNotExpectKeepsTheSave) {
  TempDir dir;
  dir.write("admins.txt", "alice;kick\n");
  // The last argument is what the caller believes the file holds. It says ban where the file says
  // kick, so the replacement is refused.
  EXPECT_THROW(TextFile::replaceContents(dir / "admins.txt", "alice\n",
                                         std::optional<std::string>("alice;ban\n")),
               TextFile::ChangedMeanwhile);
  EXPECT_EQ(dir.read("admins.txt"), "alice;kick\n");
  // Counts the entries of the folder: 1 means admins.txt and nothing else.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);

  // With the expected text equal to what the file holds, the same replacement goes through.
  TextFile::replaceContents(dir / "admins.txt", "alice\n",
                            std::optional<std::string>("alice;kick\n"));
  EXPECT_EQ(dir.read("admins.txt"), "alice\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

// Empty fields are dropped only from the end: a;;c keeps its middle one and ;a its first, while ;;
// has nothing but empty fields and so gives none. Blanks around a field are part of it.
TEST(TextFileTest, SplitsFieldsDroppingEmptyOnesAtTheEnd) {
  const struct {
    std::string line;
    Lines fields;
  } cases[] = {
      {"a;b;c", {"a", "b", "c"}}, {"a;b;", {"a", "b"}},        {"a;;c", {"a", "", "c"}}, {";;", {}},
      {";a", {"", "a"}},          {" a ; b ", {" a ", " b "}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TextFile::splitFields(c.line), c.fields) << c.line;
  }
}

TEST(TextFileTest, AFailedReplacementLeavesThePreviousFileWhole) {
  TempDir dir;
  const std::string previous = "alice;kick\nbob;ban\n";
  dir.write("admins.txt", previous);

  // Writes beyond 64 bytes fail, as on a full disk.
  std::signal(SIGXFSZ, SIG_IGN);
  // SIGXFSZ is ignored first because its default action would end the test process. Once it is
  // ignored, a write past the limit fails with EFBIG, which is the "File too large" expected
  // below.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // Only the soft limit is lowered. The hard limit stays as it was, so an ordinary user can raise
  // the soft one again afterwards.
  small.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // Stays in place if nothing is thrown, and then fails the comparison below.
  std::string reason = "(none)";
  try {
    // 4096 bytes are far more than the 64 allowed, so the new contents cannot be written whole.
    TextFile::replaceContents(dir / "admins.txt", std::string(4096, 'x'));
  } catch (const IOError& e) {
    reason = e.reason();
  }
  // The limit holds for the whole process, so it is put back before the checks and before the
  // second replacement, which has to succeed.
  setrlimit(RLIMIT_FSIZE, &saved);

  EXPECT_EQ(reason, "cannot write admins.txt (File too large)");
  EXPECT_EQ(dir.read("admins.txt"), previous);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1)
      << "no temporary file is left behind";

  TextFile::replaceContents(dir / "admins.txt", "carol\n");
  EXPECT_EQ(dir.read("admins.txt"), "carol\n");
}

TEST(TextFileTest, AReplacementKeepsTheModeAndOwnerOfTheFile) {
  namespace fs = std::filesystem;
  TempDir dir;
  // 0444 shows that a file without write permission can be replaced too. 0664 gives the group a
  // write bit that a common umask of 022 would take from a newly created file, so the mode has to
  // be carried over explicitly.
  for (const auto mode : {fs::perms(0444), fs::perms(0600), fs::perms(0664)}) {
    // The file left by the previous round may be read-only, and then an ordinary user could not
    // write it anew.
    fs::remove(dir / "admins.txt");
    dir.write("admins.txt", "alice\n");
    fs::permissions(dir / "admins.txt", mode);
    TextFile::replaceContents(dir / "admins.txt", "bob\n");
    EXPECT_EQ(dir.read("admins.txt"), "bob\n");
    EXPECT_EQ(fs::status(dir / "admins.txt").permissions(), mode) << static_cast<int>(mode);
  }
  // A copy takes them from the file it copies.
  TextFile::replaceContents(dir / "admins.txt.bak", "alice\n", dir / "admins.txt");
  // admins.txt still has 0664, the mode of the last round, and the new copy must have it as well.
  EXPECT_EQ(fs::status(dir / "admins.txt.bak").permissions(), fs::perms(0664));

  if (::geteuid() == 0) {  // only root may give a file away
    ASSERT_EQ(::chown((dir / "admins.txt").c_str(), 65534, 65534), 0);
    TextFile::replaceContents(dir / "admins.txt", "carol\n");
    struct stat info {};
    ASSERT_EQ(::stat((dir / "admins.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
  }
  // Two entries: admins.txt and its copy.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

}  // namespace

namespace {

// Runs `work` as a user who may write the file but not create files in its folder: as root,
// in a child process turned into nobody (65534) with the folder left to root; otherwise with
// the folder made read-only. True when `work` returned normally.
bool inFolderClosedToNewFiles(const std::filesystem::path& folder,
                              const std::filesystem::path& file,
                              const std::function<void()>& work) {
  namespace fs = std::filesystem;
  // Root is not held back by permission bits, so a read-only folder would prove nothing there;
  // that is why root takes the way through a child process.
  if (::geteuid() != 0) {
    // Without write permission on the folder no entry can be created or renamed in it, but a file
    // already there can still be opened for writing.
    fs::permissions(folder, fs::perms(0555));
    bool done = true;
    // The exception is caught here so that the folder gets its write permission back below before
    // the result is returned.
    try {
      work();
    } catch (const std::exception&) {
      done = false;
    }
    fs::permissions(folder, fs::perms(0755));
    return done;
  }
  fs::permissions(folder, fs::perms(0755));
  // The child has to pass through the parent folder to reach the file, and for that it needs the
  // search permission given to others.
  fs::permissions(folder.parent_path(), fs::perms::others_exec, fs::perm_options::add);
  if (::chown(file.c_str(), 65534, 65534) != 0) {
    return false;
  }
  // Dropping root cannot be undone in the same process, so only the child does it. The child
  // leaves through _exit on every path, as returning would make it run the rest of the test a
  // second time.
  const pid_t child = ::fork();
  if (child == 0) {
    // The group goes first: after setuid the process is no longer root and may not change its
    // group.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
      ::_exit(2);
    }
    try {
      work();
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  // A child ended by a signal counts as failed, just like one with a nonzero exit status.
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

TEST(TextFileTest, AReplacementRewritesTheTargetOfALinkAndKeepsTheLink) {
  namespace fs = std::filesystem;
  TempDir dir;
  fs::create_directory(dir / "kept");
  dir.write("kept/admins.txt", "alice\n");
  // The link holds a relative path, which is resolved from the folder of the link and not from the
  // working directory.
  fs::create_symlink("kept/admins.txt", dir / "admins.txt");

  TextFile::replaceContents(dir / "admins.txt", "bob\n");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "admins.txt")));
  EXPECT_EQ(dir.read("kept/admins.txt"), "bob\n");
  EXPECT_EQ(TextFile::followLinks(dir / "admins.txt"), dir / "kept/admins.txt");
  // The folder of the target is the one to look at here, not that of the link.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "kept"), fs::directory_iterator()), 1)
      << "no temporary file is left behind";
}

TEST(TextFileTest, InAFolderClosedToNewFilesTheFileIsWrittenInPlace) {
  namespace fs = std::filesystem;
  TempDir dir;
  fs::create_directory(dir / "closed");
  // The old text is longer than the new one on purpose. Written in place without cutting the file
  // to its new length, dave would be followed by what is left of the old lines, starting with
  // ;kick.
  dir.write("closed/admins.txt", "alice;kick\nbob;kick\ncarol;kick\n");
  // The work may run in a child process, so its outcome is judged by the returned flag and by what
  // is on disk.
  EXPECT_TRUE(inFolderClosedToNewFiles(dir / "closed", dir / "closed/admins.txt", [&] {
    TextFile::replaceContents(dir / "closed/admins.txt", "dave\n");
  }));
  EXPECT_EQ(dir.read("closed/admins.txt"), "dave\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "closed"), fs::directory_iterator()), 1);
}
