// A run that finds VORLA._BK already there rebuilds VORLA.EXE from it, but
// only when VORLA.EXE holds nothing the backup cannot give again; links,
// leftovers of killed runs and the new file's rights.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "case_runner.hpp"
#include "companion_patch.hpp"

namespace vorla::testing {
namespace {

class RerunTest : public PlatformFixture {
 protected:
  void SetUp() override {
    PlatformFixture::SetUp();
    original_ = MakeCompanion(2000);
    Place(original_, 1500, "COM1:");
  }
  Bytes original_;
};

TEST_F(RerunTest, LeftoversOfAKilledRunGoOthersStay) {
  dir_.Write(kCompanionName, original_);
  dir_.Write(kBackupName, original_);
  // A killed run's own work, whole or in part, with a block a power cut
  // left as zeros.
  Bytes remnant = FirstBytes(Rebuilt(original_, 2), 1800);
  Place(remnant, 1024, std::string(512, '\0'));
  dir_.Write(".VORLASET.4242.0.tmp", FirstBytes(original_, 1000));
  dir_.Write(".VORLASET.4242.1.tmp", remnant);
  dir_.Write(".VORLASET.x.tmp", BytesOf("not ours"));
  dir_.Write("VORLASET.1.1.tmp", BytesOf("not ours either"));
  ASSERT_EQ(mkdir(dir_.PathOf(".VORLASET.7.7.tmp").c_str(), 0700), 0);
  // By the program's pattern of names, but not its work: kept, and named.
  dir_.Write(".VORLASET.4242.2.tmp", Changed(original_, 100));

  ASSERT_EQ(PatchCompanion(platform(), Port::kCom1, memory()), PatchResult::kDone) << Errors();
  EXPECT_EQ(dir_.Names(),
            (std::set<std::string>{"VORLA.EXE", "VORLA._BK", ".VORLASET.x.tmp", "VORLASET.1.1.tmp",
                                   ".VORLASET.7.7.tmp", ".VORLASET.4242.2.tmp"}));
  EXPECT_EQ(Errors(),
            "VORLASET: .VORLASET.4242.2.tmp: not made by VORLASET; kept, as VORLA.EXE is there\n");
  EXPECT_EQ(dir_.Read(kCompanionName), Rebuilt(original_, 1));
}

// The new file's owner, group and mode, as root made it for another user's
// companion, and as that user made it for a companion of root's.
class RightsTest : public PlatformFixture {
 protected:
  static constexpr uid_t kUser = kNobody;
  static constexpr gid_t kGroup = kNobody;

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to own files as another user";
    PlatformFixture::SetUp();
    Bytes original = MakeCompanion(3000);
    Place(original, 2000, "COM");
    dir_.Write(kCompanionName, original);
  }
  struct stat StatusOf(std::string_view name) const {
    struct stat status {};
    EXPECT_EQ(lstat(dir_.PathOf(name).c_str(), &status), 0);
    return status;
  }
};

TEST_F(RightsTest, RootKeepsTheOwnerGroupAndSetIdBits) {
  ASSERT_EQ(chown(dir_.PathOf(kCompanionName).c_str(), kUser, kGroup), 0);
  ASSERT_EQ(chmod(dir_.PathOf(kCompanionName).c_str(), 06755), 0);

  ASSERT_EQ(PatchCompanion(platform(), Port::kCom1, memory()), PatchResult::kDone) << Errors();
  const struct stat status = StatusOf(kCompanionName);
  EXPECT_EQ(status.st_uid, kUser);
  EXPECT_EQ(status.st_gid, kGroup);
  EXPECT_EQ(status.st_mode & 07777, 06755u);
}

TEST_F(RightsTest, AnOwnerThatCannotBeKeptRefusesTheRun) {
  ASSERT_EQ(chmod(dir_.PathOf(kCompanionName).c_str(), 06755), 0);
  ASSERT_EQ(chown(dir_.path().c_str(), kUser, kGroup), 0);
  const auto original = dir_.Read(kCompanionName);
  // Another user runs it in a directory of theirs on root's set-ID file:
  // the new file would be theirs, so nothing is done.
  ASSERT_EQ(RunAsNobody([this] {
              return PatchCompanion(platform(), Port::kCom1, memory()) == PatchResult::kFailed ? 0
                                                                                               : 1;
            }),
            0)
      << Errors();
  EXPECT_EQ(Errors(),
            "VORLASET: VORLA.EXE: owned by user 0, group 0, which this user cannot give a new "
            "file; run VORLASET as user 0 in group 0, or as root\n");
  const struct stat kept = StatusOf(kCompanionName);
  EXPECT_EQ(kept.st_uid, 0u);
  EXPECT_EQ(kept.st_mode & 07777, 06755u);
  EXPECT_EQ(dir_.Read(kCompanionName), original);
  EXPECT_EQ(dir_.Names(), std::set<std::string>{"VORLA.EXE"});
}

}  // namespace
}  // namespace vorla::testing
