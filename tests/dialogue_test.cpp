// The port question answered through a pipe: which keys choose, which are
// dropped, and what the run does with the answer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "VORLASET.hpp"
#include "companion_patch.hpp"
#include "fake_platform.hpp"
#include "fault_injector.hpp"
#include "options.hpp"
#include "platform/posix/posix_platform.hpp"
#include "port_of.hpp"
#include "scratch_directory.hpp"

namespace vorla::testing {
namespace {

// A platform whose keyboard is the read end of a pipe the test types into.
class PipedKeyboard : public ::testing::Test {
 protected:
  // The keyboard is the read end of the pipe, and standard output and error go to files in the
  // console scratch directory, which the tests read back with ReadText.
  void SetUp() override {
    ASSERT_EQ(pipe(keys_), 0);
    output_ = open(console_.PathOf("out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    error_ = open(console_.PathOf("err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    platform_ = std::make_unique<posix::PosixPlatform>(
        posix::PosixOptions{dir_.fd(), keys_[0], output_, error_, false});
  }
  // The platform is destroyed before the descriptors it was given are closed.
  void TearDown() override {
    platform_.reset();
    close(keys_[0]);
    // EndInput may already have closed the write end and marked it -1.
    if (keys_[1] >= 0) close(keys_[1]);
    close(output_);
    close(error_);
  }
  void Type(std::string_view bytes) {
    // One write of the whole string is asserted, so a test's keys must fit the pipe's buffer or a
    // reader must already be running.
    ASSERT_EQ(write(keys_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void EndInput() {
    // Closing the only write end makes the reader see end of input once the typed bytes are
    // consumed.
    close(keys_[1]);
    keys_[1] = -1;
  }
  // The memory handed to RunSetup in the whole-run tests.
  std::array<std::uint8_t, 4096> memory_{};

  ScratchDirectory dir_;
  ScratchDirectory console_;
  std::unique_ptr<posix::PosixPlatform> platform_;

  int keys_[2] = {-1, -1};

 private:
  int output_ = -1;
  int error_ = -1;
};

struct AnswerCase {
  const char* name;
  std::string typed;
  int port;
};

// Lets gtest print a failing case by its name instead of by its bytes.
void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

class AnswerTableTest : public PipedKeyboard, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AnswerTableTest, ChoosesThePortOfTheFirstOneOrTwo) {
  // All keys are typed and input is ended before asking, so the rows with port 0 check the answer
  // when input runs out with no 1 or 2 chosen.
  Type(GetParam().typed);
  EndInput();
  EXPECT_EQ(AskForPort(*platform_, *platform_), PortOf(GetParam().port));
}

// In the special-keys row the literal is split before "1" because a \x escape takes every hex
// digit that follows, so "\x1b1" would be read as a single escape.
INSTANTIATE_TEST_SUITE_P(Keys, AnswerTableTest,
                         ::testing::Values(AnswerCase{"One", "1", 1}, AnswerCase{"Two", "2", 2},
                                           AnswerCase{"ThreeThenTwo", "32", 2},
                                           AnswerCase{"OnlyTheFirstAnswerCounts", "x\r21", 2},
                                           AnswerCase{"SpecialKeysHoldingDigitsAreDropped",
                                                      "\x1b[2~\x1b[15~\x1b[1;5A\x1b"
                                                      "1\x1b[12~\xc2\xb2"
                                                      "1",
                                                      1},
                                           AnswerCase{"NothingButOtherKeys", "0345\x1b", 0},
                                           AnswerCase{"NothingAtAll", "", 0}),
                         [](const ::testing::TestParamInfo<AnswerCase>& info) {
                           // Parameter names must be made of letters, digits and underscores,
                           // which is why each case has an identifier-like name.
                           return info.param.name;
                         });

// Each system's own options; any other option, however close, runs
// nothing, and is named as typed.
TEST(RequestOfTest, ReadsEachSystemsOwnOptions) {
  struct Row {
    std::vector<std::string_view> words;
    OptionStyle style;
    Request request;
    std::string_view unknown;
  };
  // A POSIX command line arrives as separate words, while a DOS one arrives as its whole tail in
  // one word, often with a leading blank.
  const Row rows[] = {
      {{}, OptionStyle::kPosix, Request::kRun, ""},
      {{"--help"}, OptionStyle::kPosix, Request::kHelp, ""},
      {{"-h", "--version"}, OptionStyle::kPosix, Request::kHelp, ""},
      {{"--version"}, OptionStyle::kPosix, Request::kVersion, ""},
      {{"x", "-h"}, OptionStyle::kPosix, Request::kUnknownOption, "x"},
      {{"--help", "--dry-run"}, OptionStyle::kPosix, Request::kUnknownOption, "--dry-run"},
      {{"--helpx", "-help", "/?"}, OptionStyle::kPosix, Request::kUnknownOption, "--helpx"},
      {{""}, OptionStyle::kPosix, Request::kUnknownOption, ""},
      {{}, OptionStyle::kDos, Request::kRun, ""},
      {{"/?"}, OptionStyle::kDos, Request::kHelp, ""},
      // DOS hands over the tail as typed, one word: "/?" anywhere in it.
      {{" 2>ERR.TXT /?"}, OptionStyle::kDos, Request::kHelp, ""},
      // DOS hands over the "2" of "2>": a word, not a switch, refused.
      {{" 2"}, OptionStyle::kDos, Request::kUnknownOption, "2"},
      {{"--help", "--version"}, OptionStyle::kDos, Request::kUnknownOption, "--help"},
      {{"/X"}, OptionStyle::kDos, Request::kUnknownOption, "/X"},
      // VORLASET/X: the tail is "/X"; switches run together, and one after
      // a word, are switches all the same; /? wins wherever it stands.
      {{"/?/X"}, OptionStyle::kDos, Request::kHelp, ""},
      {{"/D/?"}, OptionStyle::kDos, Request::kHelp, ""},
      {{" /D /?"}, OptionStyle::kDos, Request::kHelp, ""},
      {{"/D", "/?"}, OptionStyle::kDos, Request::kHelp, ""},
      {{" D /?"}, OptionStyle::kDos, Request::kHelp, ""},
      {{" /D/E"}, OptionStyle::kDos, Request::kUnknownOption, "/E"},
      {{" ERR.TXT/D"}, OptionStyle::kDos, Request::kUnknownOption, "ERR.TXT"},
      {{"/d"}, OptionStyle::kDos, Request::kDetect, ""},
      {{"/D/X"}, OptionStyle::kDos, Request::kUnknownOption, "/X"},
      // A tab between switches is a blank as a space is.
      {{"\t/D\t"}, OptionStyle::kDos, Request::kDetect, ""},
      {{"/D\tERR.TXT"}, OptionStyle::kDos, Request::kUnknownOption, "ERR.TXT"},
      // A word that is no switch is refused, never ignored.
      {{" -D"}, OptionStyle::kDos, Request::kUnknownOption, "-D"},
      {{" D"}, OptionStyle::kDos, Request::kUnknownOption, "D"},
      {{" -?"}, OptionStyle::kDos, Request::kUnknownOption, "-?"},
      {{"/D", "D"}, OptionStyle::kDos, Request::kUnknownOption, "D"},
      {{" D /X"}, OptionStyle::kDos, Request::kUnknownOption, "D"},
      {{"--detect"}, OptionStyle::kDos, Request::kUnknownOption, "--detect"},
      {{"--detect", "--help"}, OptionStyle::kPosix, Request::kDetect, ""},
      {{"/D"}, OptionStyle::kPosix, Request::kUnknownOption, "/D"},
      {{"--Detect"}, OptionStyle::kPosix, Request::kUnknownOption, "--Detect"},
      {{"/"}, OptionStyle::kDos, Request::kUnknownOption, "/"},
      {{"/??"}, OptionStyle::kDos, Request::kUnknownOption, "/??"},
  };
  for (const Row& row : rows) {
    std::string_view unknown;
    // The first word is streamed into the failure message so a failing row can be found.
    EXPECT_EQ(RequestOf(CommandLine{row.words, row.style}, unknown), row.request)
        << (row.words.empty() ? "" : row.words.front());
    // The unknown word is checked only for refusals; for other rows it is left as RequestOf sets
    // it.
    if (row.request == Request::kUnknownOption) {
      EXPECT_EQ(unknown, row.unknown);
    }
  }
}

// An option the program does not know runs nothing; output that cannot be
// written ends the run before anything is touched, and a closed pipe ends
// it quietly. Each system's words.
TEST(RunSetupTest, RefusalsAndOutputThatCannotBeWritten) {
  struct Row {
    const char* name;
    std::vector<std::string_view> words;
    OptionStyle style;
    Fault output_fault;
    int status;
    std::string_view error;
  };
  const Row rows[] = {
      {"UnknownOption",
       {"--dry-run"},
       OptionStyle::kPosix,
       Fault::kNone,
       kExitUnknownOption,
       "--dry-run: unknown option; see vorlaset --help"},
      {"UnknownSwitch",
       {"/x"},
       OptionStyle::kDos,
       Fault::kNone,
       kExitUnknownOption,
       "/x: unknown switch; see VORLASET /?"},
      {"NoSwitch",
       {"-D"},
       OptionStyle::kDos,
       Fault::kNone,
       kExitUnknownOption,
       "-D: not a switch; see VORLASET /?"},
      {"HelpToAFullDisk",
       {"--help"},
       OptionStyle::kPosix,
       Fault::kDiskFull,
       kExitPatchFailed,
       "standard output: write error: disk full"},
      {"VersionToAClosedPipe",
       {"--version"},
       OptionStyle::kPosix,
       Fault::kPipeClosed,
       kExitPatchFailed,
       ""},
      {"UsageToADeviceThatFails",
       {"/?"},
       OptionStyle::kDos,
       Fault::kWriteFailed,
       kExitPatchFailed,
       "standard output: write error"},
      {"QuestionToAFullDisk",
       {},
       OptionStyle::kPosix,
       Fault::kDiskFull,
       kExitPatchFailed,
       "standard output: write error: disk full"},
      {"QuestionToAClosedPipe", {}, OptionStyle::kDos, Fault::kPipeClosed, kExitPatchFailed, ""},
  };
  for (const Row& row : rows) {
    // Each row gets a fresh disk and platform, so one row's faults and output cannot reach the
    // next.
    Disk disk;
    disk.PutFile("VORLA.EXE", BytesOf("..COM1:.."));
    FakePlatform fake(Rules::kPosix, disk);
    fake.keys = "1";
    FaultInjector counted(fake);
    // Makes a PrintLine call fail with the row's fault; rows without a fault print normally.
    if (row.output_fault != Fault::kNone) counted.Inject(Op::kPrintLine, 1, row.output_fault, true);
    std::array<std::uint8_t, 256> memory{};
    EXPECT_EQ(RunSetup(counted, CommandLine{row.words, row.style}, memory), row.status) << row.name;
    std::string errors;
    for (const ErrorLine& line : fake.errors())
      errors += line.subject + ": " + line.cause;
    EXPECT_EQ(errors, row.error) << row.name;
    // The disk's names are compared with the untouched copy, showing that no backup or other file
    // was created.
    EXPECT_EQ(fake.disk().names, disk.names) << row.name;
    // Counts calls through the injector, so any command the run started would show here.
    EXPECT_EQ(counted.calls(Op::kRunCommand), 0) << row.name;
  }
}

// The usage is shown whole, from "Usage:" to the last line the options
// table gives it, in the style of the system that asked for it, and tells
// of every option's words; nothing is touched, no port probed, also where
// /? comes after /D.
TEST(RunSetupTest, UsageIsShownWhole) {
  const std::vector<std::string> usage(UsageLines().begin(), UsageLines().end());
  std::string told;
  for (const std::string& each : usage)
    told += each + "\n";
  // Each option's words are told, and its paragraph stands whole after a
  // blank line.
  for (const Option& option : Options()) {
    // An option may lack one of its three forms; empty forms are skipped.
    for (const std::string_view word : {option.posix, option.posix_short, option.dos}) {
      if (word.empty()) continue;
      EXPECT_NE(told.find(word), std::string::npos) << word;
    }
    // Builds "\n\nfirst\nsecond" and then looks for it with a trailing newline, so the paragraph
    // must follow a blank line and end its own line, with no lines missing from the middle.
    std::string paragraph = "\n";
    for (const std::string_view each : option.usage)
      paragraph += std::string("\n") + std::string(each);
    EXPECT_NE(told.find(paragraph + "\n"), std::string::npos) << option.posix;
  }
  // The last two rows put /? after /D, run together and with blanks, to show that help wins over
  // detection.
  for (const auto& [words, style, name] :
       {std::tuple{std::vector<std::string_view>{"--help"}, OptionStyle::kPosix, "vorlaset"},
        std::tuple{std::vector<std::string_view>{"/?"}, OptionStyle::kDos, "VORLASET"},
        std::tuple{std::vector<std::string_view>{"/D/?"}, OptionStyle::kDos, "VORLASET"},
        std::tuple{std::vector<std::string_view>{" /D /?"}, OptionStyle::kDos, "VORLASET"}}) {
    Disk disk;
    disk.PutFile("VORLA.EXE", BytesOf("..COM1:.."));
    FakePlatform fake(Rules::kPosix, disk);
    FaultInjector counted(fake);
    std::array<std::uint8_t, 256> memory{};
    EXPECT_EQ(RunSetup(counted, CommandLine{words, style}, memory), kExitSuccess) << name;
    ASSERT_FALSE(fake.printed().empty()) << name;
    // The program's name in the first line follows the style of the command line: lower case for
    // POSIX, upper case for DOS.
    EXPECT_EQ(fake.printed().front(), std::string("Usage: ") + name);
    EXPECT_EQ(std::vector<std::string>(fake.printed().begin() + 1, fake.printed().end()), usage)
        << name;
    EXPECT_TRUE(fake.errors().empty()) << name;
    EXPECT_EQ(fake.disk().names, disk.names) << name;
    EXPECT_EQ(counted.calls(Op::kRunCommand), 0) << name;
    // The opens of both serial ports are added together, so probing either one fails the row.
    EXPECT_EQ(fake.serial[0].opens + fake.serial[1].opens, 0) << name;
  }
  ASSERT_FALSE(usage.empty());
  EXPECT_EQ(usage.front(),
            "Sets which serial port, COM1 or COM2, handles the modem for the program");
  EXPECT_NE(told.find("\nDOS and Windows: VORLASET /? shows this text.\n"), std::string::npos);
}

// Back from a stop, the screen shows whatever the shell left: the question
// is drawn again on a cleared screen, and a key typed meanwhile counts.
TEST(AskForPortTest, DrawsTheQuestionAgainAfterAStop) {
  FakePlatform fake(Rules::kPosix, Disk{});
  fake.keys = "x2";
  // Two of the three entries mark a resume; the test expects three clears and a screen holding the
  // question only once, so each redraw replaces the last rather than adding to it.
  fake.resumed_before = {0, 1, 1};
  EXPECT_EQ(AskForPort(fake, fake), Port::kCom2);
  EXPECT_EQ(fake.clears(), 3);
  EXPECT_EQ(fake.screen(),
            (std::vector<std::string>{std::string(kTitle), "", std::string(kQuestion), "",
                                      std::string(kAnswer1), "", std::string(kAnswer2), ""}));
}

TEST_F(PipedKeyboard, SequenceSplitAcrossReadsIsStillOneKey) {
  // The escape sequence arrives in three reads 10 ms apart; the 2 inside it must not be taken as
  // an answer, and the 1 typed afterwards chooses.
  std::thread typist([this] {
    Type("\x1b[");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Type("2~");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Type("1");
  });
  EXPECT_EQ(AskForPort(*platform_, *platform_), Port::kCom1);
  typist.join();
}

TEST_F(PipedKeyboard, LoneEscapeThenOneChoosesOne) {
  std::thread typist([this] {
    Type("\x1b");
    // Waits three times the platform's sequence wait, so the escape is taken alone and the 1 that
    // follows chooses.
    std::this_thread::sleep_for(
        std::chrono::milliseconds(3 * posix::PosixPlatform::kSequenceWaitMs));
    Type("1");
  });
  EXPECT_EQ(AskForPort(*platform_, *platform_), Port::kCom1);
  typist.join();
}

TEST_F(PipedKeyboard, WholeRunPrintsTheScreenAndPatches) {
  Bytes companion = MakeCompanion(64);
  // A complete "COM1:" is placed in the noise, so the only change the run may make is those five
  // bytes.
  Place(companion, 30, "COM1:");
  dir_.Write(kCompanionName, companion);
  // The answer is already in the pipe before the run starts, and input is left open.
  Type("2");

  EXPECT_EQ(RunSetup(*platform_, CommandLine{}, memory_), kExitSuccess);
  EXPECT_EQ(console_.ReadText("out"),
            "VORLA, Version 1.0 - published by the VORLA project\n\n"
            "Which COM port handles your modem?\n\n"
            "  [1]  COM1\n\n"
            "  [2]  COM2\n\n"
            "Making a backup copy of VORLA.EXE...will be named: VORLA._BK\n");
  EXPECT_EQ(console_.ReadText("err"), "");
  // The expected file is the same noise with only the port mark changed to COM2.
  Place(companion, 30, "COM2:");
  EXPECT_EQ(dir_.Read(kCompanionName), companion);
}

TEST_F(PipedKeyboard, InputEndingWithoutAnswerTouchesNothing) {
  const Bytes companion = BytesOf("..COM..");
  dir_.Write(kCompanionName, companion);
  // The 3 is dropped, and input ends before any 1 or 2 arrives.
  Type("3");
  EndInput();

  EXPECT_EQ(RunSetup(*platform_, CommandLine{}, memory_), kExitNoAnswer);
  EXPECT_EQ(console_.ReadText("err"),
            "VORLASET: standard input: ended before the key 1 or 2 was pressed\n");
  // Only the companion is present afterwards, so no backup was made before the answer.
  EXPECT_EQ(dir_.Names(), std::set<std::string>{"VORLA.EXE"});
  EXPECT_EQ(dir_.Read(kCompanionName), companion);
}

TEST_F(PipedKeyboard, FailedPatchEndsWithItsOwnStatus) {
  // The companion holds no "COM", so the patch fails and the file must stay as it was.
  dir_.Write(kCompanionName, BytesOf("no port here"));
  Type("1");
  EXPECT_EQ(RunSetup(*platform_, CommandLine{}, memory_), kExitPatchFailed);
  EXPECT_EQ(dir_.Read(kCompanionName), BytesOf("no port here"));
}

TEST_F(PipedKeyboard, ReadsNothingPastTheAnswer) {
  // After the 2 is taken, the three bytes typed after it must still be in the pipe.
  Type("x\x1b[2~2abc");
  EXPECT_EQ(AskForPort(*platform_, *platform_), Port::kCom2);
  EndInput();
  char rest[8] = {};
  // The read returns the 3 bytes left in the pipe; with the write end closed it cannot block.
  EXPECT_EQ(read(keys_[0], rest, sizeof rest), 3);
  EXPECT_STREQ(rest, "abc");
}

TEST_F(PipedKeyboard, SlowInsertKeyNeverChoosesTwo) {
  std::thread typist([this] {
    // Within the pause, and then long after it: Insert either way.
    for (const int gap_ms : {120, 3 * posix::PosixPlatform::kSequenceWaitMs / 2}) {
      Type("\x1b");
      std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
      Type("[2~");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Type("1");
  });
  EXPECT_EQ(AskForPort(*platform_, *platform_), Port::kCom1);
  typist.join();
}

}  // namespace
}  // namespace vorla::testing
