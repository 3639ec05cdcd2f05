// When the rebuild cannot go on: one error line naming the file the user
// has, a failed run, and nothing lost. VORLA.EXE is as it was before the
// run, the backup as it was made, and no temporary file is left behind.
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "case_runner.hpp"
#include "companion_patch.hpp"
#include "fault_injector.hpp"
#include "platform/posix/files.hpp"
#include "user_texts.hpp"

namespace vorla::testing {
namespace {

// A failed run that renamed the companion back makes that rename durable
// too; a run that changed no name has nothing to sync.
TEST_F(PlatformFixture, RenameBackIsSyncedNothingElse) {
  dir_.Write(kCompanionName, MakeCompanion(500));  // no "COM": the rename is undone
  FaultInjector faulty(platform());
  EXPECT_EQ(PatchCompanion(faulty, Port::kCom1, memory()), PatchResult::kFailed);
  EXPECT_EQ(faulty.calls(Op::kSyncNames), 1);

  FaultInjector busy(platform());
  busy.Inject(Op::kLockDirectory, 1, Fault::kInUse);
  EXPECT_EQ(PatchCompanion(busy, Port::kCom1, memory()), PatchResult::kFailed);
  EXPECT_EQ(busy.calls(Op::kSyncNames), 0);
}

TEST_F(PlatformFixture, RenameRefusedNamesTheCause) {
  const Bytes companion = CompanionWithComAt(200, 20);
  dir_.Write(kCompanionName, companion);
  // A directory its user may read but not write; root writes anywhere, so
  // then another user runs it.
  const auto run = [this] {
    return PatchCompanion(platform(), Port::kCom1, memory()) == PatchResult::kFailed ? 0 : 1;
  };
  if (geteuid() == 0) {
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    EXPECT_EQ(RunAsNobody(run), 0);
  } else {
    ASSERT_EQ(chmod(dir_.path().c_str(), 0500), 0);
    EXPECT_EQ(run(), 0);
    chmod(dir_.path().c_str(), 0700);
  }
  EXPECT_EQ(Errors(), "VORLASET: VORLA.EXE: could not be renamed to VORLA._BK: access denied\n");
  EXPECT_EQ(dir_.Read(kCompanionName), companion);
  EXPECT_EQ(dir_.Names(), std::set<std::string>{"VORLA.EXE"});
}

TEST_F(PlatformFixture, DirectoryLockedElsewhereTouchesNothing) {
  const Bytes original = CompanionWithComAt(100, 50);
  dir_.Write(kCompanionName, original);
  const int other = open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);

  EXPECT_EQ(PatchCompanion(platform(), Port::kCom1, memory()), PatchResult::kFailed);
  close(other);
  EXPECT_EQ(Errors(), "VORLASET: VORLA.EXE: another VORLASET is at work on it\n");
  EXPECT_EQ(Screen(), "");
  EXPECT_EQ(dir_.Read(kCompanionName), original);
  EXPECT_EQ(dir_.Names(), std::set<std::string>{"VORLA.EXE"});
}

// Every errno the system can give comes out in words: the program's own
// where it has them, else the system's, never "operation failed".
TEST(SystemWordsTest, EveryErrnoHasWords) {
  const std::map<int, std::string_view> named = {{ENOSPC, "disk full"},
                                                 {EDQUOT, "disk quota exceeded"},
                                                 {EMFILE, "Too many open files"},
                                                 {ESTALE, "Stale file handle"},
                                                 {ETIMEDOUT, "Connection timed out"},
                                                 {EACCES, "access denied"},
                                                 {EPERM, "Operation not permitted"},
                                                 {EROFS, "Read-only file system"}};
  for (const auto& [error, words] : named) {
    EXPECT_EQ(DescribeFault(posix::FaultOf(error, Fault::kWriteFailed)), words) << error;
  }
  for (int error = 1; error < 134; ++error) {
    EXPECT_NE(DescribeFault(posix::FaultOf(error, Fault::kWriteFailed)), "operation failed")
        << error;
  }
}

TEST(SystemWordsTest, NoFreeInodesOnlyWhereTheFileSystemCountsThem) {
  struct Row {
    fsfilcnt_t files, free;
    bool out_of_inodes;
  };
  for (const Row& row : {Row{1000, 0, true}, Row{1000, 1, false}, Row{0, 0, false}}) {
    struct statvfs fs {};
    fs.f_files = row.files;
    fs.f_ffree = row.free;
    EXPECT_EQ(posix::OutOfInodes(fs), row.out_of_inodes) << row.files << " " << row.free;
  }
}

// The real thing: no file descriptor left for the new file.
TEST_F(PlatformFixture, TooManyOpenFilesInTheSystemsWords) {
#ifdef VORLASET_SANITIZED
  // UBSan checks a call through an interface by copying the object through
  // a pipe; with no descriptor left it finds the object unreadable and
  // stops the run. The plain build runs this test.
  GTEST_SKIP() << "the sanitizers need file descriptors this test takes away";
#endif
  const Bytes original = CompanionWithComAt(200, 20);
  dir_.Write(kCompanionName, original);
  const pid_t child = fork();
  if (child == 0) {
    // Room for the directory lock and the backup, none for the new file.
    const int lowest_free = open("/dev/null", O_RDONLY | O_CLOEXEC);
    close(lowest_free);
    const rlim_t limit = static_cast<rlim_t>(lowest_free) + 2;
    const struct rlimit few { limit, limit };
    if (setrlimit(RLIMIT_NOFILE, &few) != 0) _exit(100);
    _exit(PatchCompanion(platform(), Port::kCom1, memory()) == PatchResult::kFailed ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Errors(), "VORLASET: VORLA.EXE: Too many open files\n");
  EXPECT_EQ(dir_.Read(kCompanionName), original);
  EXPECT_EQ(dir_.Names(), std::set<std::string>{"VORLA.EXE"});
}

// The real thing: a tmpfs with room for bytes and none for another file.
TEST_F(PlatformFixture, NoFreeInodesIsNotADiskFull) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to mount a tmpfs with few inodes (CI runs as root)";
  ScratchDirectory mount_point;
  if (mount("tmpfs", mount_point.path().c_str(), "tmpfs", 0, "size=1m,nr_inodes=16,mode=0755") !=
      0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{mount_point.path()};
  // Opened after the mount: the scratch directory's own descriptor is
  // the directory beneath it.
  const ScratchDirectory& dir = mount_point;
  const int tmpfs = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(tmpfs, 0);
  const Bytes original = CompanionWithComAt(200, 20);
  dir.Write(kCompanionName, original);
  // Every inode taken, bytes to spare.
  int filled = 0;
  for (; filled < 100; ++filled) {
    const int fd = openat(tmpfs, ("FILL" + std::to_string(filled)).c_str(),
                          O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) break;
    close(fd);
  }
  ASSERT_LT(filled, 100) << "the tmpfs has no limit of 16 inodes";
  ASSERT_EQ(errno, ENOSPC);
  const auto before = DiskDirectory(dir).Contents();
  const int out = open(dir_.PathOf("out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const int err = open(dir_.PathOf("err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  {
    posix::PosixPlatform on_tmpfs(posix::PosixOptions{tmpfs, -1, out, err, false});
    EXPECT_EQ(PatchCompanion(on_tmpfs, Port::kCom1, memory()), PatchResult::kFailed);
  }
  close(out);
  close(err);
  close(tmpfs);
  EXPECT_EQ(dir_.ReadText("err"), "VORLASET: VORLA.EXE: the file system has no free inodes\n");
  EXPECT_EQ(DiskDirectory(dir).Contents(), before);
  EXPECT_EQ(dir.Read(kCompanionName), original);
}

// Every line the program can give a Linux user is in the messages table
// (doc/messages.md), and its cause in the manual page.
TEST(MessagesTableTest, EveryCauseIsDocumented) {
  const std::string root = std::string(__FILE__).substr(0, std::string(__FILE__).rfind("/tests/"));
  const auto read = [](const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  const std::string messages = read(root + "/doc/messages.md");
  std::string manual = read(root + "/doc/vorlaset.1");
  for (const auto& [roff, plain] :
       {std::pair<std::string, std::string>{"\\(dq", "\""}, {"\\-", "-"}}) {
    for (std::size_t at; (at = manual.find(roff)) != std::string::npos;)
      manual.replace(at, roff.size(), plain);
  }
  ASSERT_FALSE(messages.empty());
  ASSERT_FALSE(manual.empty());
  for (int kind = static_cast<int>(Fault::kNotFound); kind < static_cast<int>(Fault::kFailed);
       ++kind) {
    const auto fault = static_cast<Fault>(kind);
    // Never a line: the status says it; or never given to the user; or
    // said in words of its own, or with the owner's numbers (below).
    if (fault == Fault::kInterrupted || fault == Fault::kUnsupported ||
        fault == Fault::kPipeClosed || fault == Fault::kNameTooLong ||
        fault == Fault::kOwnerNotKept) {
      continue;
    }
    const std::string cause(DescribeFault(fault));
    EXPECT_NE(messages.find(cause), std::string::npos) << "doc/messages.md lacks " << cause;
    EXPECT_NE(manual.find(cause), std::string::npos) << "manual page lacks " << cause;
  }
  for (const std::string line :
       {"VORLA._BK: file is empty", "VORLA.EXE: a link to a file that is not there",
        "vorla.exe: VORLASET needs the name in capitals; rename it to VORLA.EXE and run VORLASET "
        "again",
        "VORLA.EXE: disk quota exceeded", "VORLA.EXE: the file system has no free inodes",
        "VORLA.EXE: owned by user 0, group 0, which this user cannot give a new file; run "
        "VORLASET as user 0 in group 0, or as root",
        "VORLA.EXE: the new file could not be given its extended attribute "
        "security.capability: Operation not permitted",
        "VORLA.EXE: the new file could not be given its flag no dump (chattr +d): Operation not "
        "permitted",
        "VORLA.EXE: rebuilt, but this DOS did not give it the attributes read-only, hidden"}) {
    EXPECT_NE(messages.find("`VORLASET: " + line + "`"), std::string::npos)
        << "doc/messages.md lacks " << line;
  }
}

// A name the platform hands back is the caller's: whole where it fits,
// and marked as cut where it does not, never shown cut as if whole.
TEST(NameText, KeepsAWholeNameAndMarksACutOne) {
  EXPECT_EQ(NameText::Of("VORLA.$$0").view(), "VORLA.$$0");
  EXPECT_TRUE(NameText::Of("").empty());
  const std::string longest(NameText::kCapacity, 'n');
  EXPECT_EQ(NameText::Of(longest).view(), longest);
  EXPECT_EQ(NameText::Of(longest + "x").view(), std::string(NameText::kCapacity - 3, 'n') + "...");
  // The longest a POSIX directory holds, and an attribute's description
  // built on one, fit whole.
  const std::string entry(NAME_MAX, 'e');
  EXPECT_EQ(NameText::Of(entry).view(), entry);
  const std::string attribute = "extended attribute user." + std::string(XATTR_NAME_MAX - 5, 'a');
  EXPECT_EQ(NameText::Of(attribute).view(), attribute);
}

}  // namespace
}  // namespace vorla::testing
