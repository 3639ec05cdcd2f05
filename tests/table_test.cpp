// Every row of the one table (cases.cpp) whose `where` names the real
// disk: run on the real POSIX platform in a scratch directory, through the
// fault injector, and checked as the row says.
#include "case_runner.hpp"

namespace vorla::testing {
namespace {

class RealDiskTest : public CaseTest {};

TEST_P(RealDiskTest, LeavesWhatTheRowSays) { RunTheRow(); }

INSTANTIATE_TEST_SUITE_P(OneTable, RealDiskTest, ::testing::ValuesIn(RowsFor(kRealDisk)), RowName);

}  // namespace
}  // namespace vorla::testing
