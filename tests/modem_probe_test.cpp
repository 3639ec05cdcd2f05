// The modem probe: what counts as a modem, the line for each port, and the
// port given back; in-process on the fake platform, and the POSIX serial
// port on a real pseudo-terminal with its settings read back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "VORLASET.hpp"
#include "fake_platform.hpp"
#include "fault_injector.hpp"
#include "modem_probe.hpp"
#include "platform/posix/posix_platform.hpp"
#include "platform/posix/serial.hpp"
#include "scratch_directory.hpp"
#include "terminal_settings.hpp"

namespace vorla::testing {
namespace {

using Model = FakePlatform::SerialPortModel;

// Builds a port model that opens and replies with `answer`, handed out at most `piece` bytes per
// read; a piece of 1 makes the probe put the reply together across many reads.
Model Answering(std::string answer, std::size_t piece = 64) {
  Model model;
  model.opening = PortOpening::kOpened;
  model.answer = std::move(answer);
  model.piece = piece;
  return model;
}
// A port that never stops sending these bytes.
Model Flooding(std::string bytes, std::size_t piece = 64) {
  // The same as Answering, but with `endless` set, so the probe can never run out of bytes and
  // must stop on its own limit.
  Model model = Answering(std::move(bytes), piece);
  model.endless = true;
  return model;
}
// Only the opening outcome is set, so the probe gets this refusal and never reaches a send; the
// rows turn kNoSuchPort, kInUse and kAccessDenied into their own lines.
Model Refusing(PortOpening opening) {
  Model model;
  model.opening = opening;
  return model;
}

// Runs the probe on the fake, through an injector that counts its calls,
// as the command line asks for it.
int Detect(FaultInjector& fake, Rules rules) {
  // The two argument arrays must outlive `line`, which refers to them; both live until RunSetup
  // returns within this function.
  const std::string_view posix[] = {"--detect"};
  const std::string_view dos[] = {"/D"};
  const CommandLine line = rules == Rules::kPosix ? CommandLine{posix, OptionStyle::kPosix}
                                                  : CommandLine{dos, OptionStyle::kDos};
  // RunSetup gets a zeroed 1024-byte work area of its own on each call, so no run sees what an
  // earlier one left.
  std::array<std::uint8_t, 1024> memory{};
  return RunSetup(fake, line, memory);
}

// What a polite probe leaves: each port it opened closed once, only the
// command sent, every wait a second from the command; no file touched, no
// question asked.
// `unsent`: the ports whose send the test failed, which took nothing, as
// bits (1 for COM1, 2 for COM2).
void ExpectPolite(const FakePlatform& fake, const FaultInjector& counted, unsigned unsent = 0) {
  // Checks each modeled port in turn, COM1 at index 0 and COM2 at index 1.
  for (std::size_t at = 0; at < fake.serial.size(); ++at) {
    const Model& port = fake.serial[at];
    // No port may be left open when the run ends, whatever failed.
    EXPECT_FALSE(port.open);
    // Equal opens and closes means each open was given back exactly once; with the check below, a
    // port is opened once or not at all.
    EXPECT_EQ(port.opens, port.closes);
    EXPECT_LE(port.opens, 1);
    // Bit `1 << at` picks the port out of `unsent`: with `unsent` 2 only COM2 may have been sent
    // nothing, while COM1, if opened, must hold exactly "AT\r".
    if (port.opens == 1 && (unsent & (1u << at)) == 0) {
      EXPECT_EQ(port.sent, "AT\r");
    }
    // A port that was never opened must never have been written to.
    if (port.opens == 0) {
      EXPECT_EQ(port.sent, "");
    }
    // Every receive must wait the full answer time; a shorter or longer wait marks the probe as
    // impolite.
    for (const std::uint16_t wait : port.waits)
      EXPECT_EQ(wait, kAnswerWithinMs);
  }
  EXPECT_EQ(fake.misuses(), 0);
  EXPECT_EQ(fake.clears(), 0);
  // Walks every operation the injector counts and requires zero calls for each one that
  // TouchesFiles says reaches the disk.
  for (std::size_t op = 0; op < kOps; ++op) {
    if (TouchesFiles(static_cast<Op>(op))) {
      EXPECT_EQ(counted.calls(static_cast<Op>(op)), 0) << NameOf(static_cast<Op>(op));
    }
  }
}

TEST(ModemProbe, EachPortGetsItsLine) {
  struct Row {
    const char* name;
    Model com1;
    Model com2;
    std::string line1;  // after "COM1: "
    std::string line2;
  };
  // Opens but never says anything, so its port reads "no answer".
  const Model silent = Answering("");
  // Each row pairs COM1 and COM2 with the text expected after each "COMn: ". An OK or 0 line
  // counts even after the echoed command. A bare OK without a line end, an ERROR, or lines such as
  // OKAY or 00 do not count. Neither does an answer that only arrives after kMostAnswerBytes bytes
  // of filler; ten bytes fewer is still in time.
  const Row rows[] = {
      {"verbose answer after the echo, a byte at a time", Answering("AT\r\r\nOK\r\n", 1), silent,
       "a modem answered", "no answer"},
      {"numeric answer after the echo", silent, Answering("AT\r0\r"), "no answer",
       "a modem answered"},
      {"numeric answer, no echo", Answering("0\r"), Refusing(PortOpening::kNoSuchPort),
       "a modem answered", "no such port"},
      {"answer without a line end", Answering("AT\r\r\nOK"), Refusing(PortOpening::kInUse),
       "no answer", "in use by another program"},
      {"an error is no modem's yes", Answering("AT\r\r\nERROR\r\n"),
       Refusing(PortOpening::kAccessDenied), "no answer", "access denied"},
      {"lines that only hold OK or 0", Answering("\r\nOKAY\r\n\r\n10\r\nNOK\r\n00\r"),
       Answering("\r\nOK\r\n", 3), "no answer", "a modem answered"},
      {"only the echo comes back", Answering("AT\r"), Answering("garbage\n\nOK\n"), "no answer",
       "a modem answered"},
      {"a port that never stops sending", Flooding("\xFF"), Flooding("AT\r\r\nO", 1), "no answer",
       "no answer"},
      {"an answer after a flood's worth of bytes is too late",
       Answering(std::string(kMostAnswerBytes, '\xFF') + "\r\nOK\r\n"),
       Answering(std::string(kMostAnswerBytes - 10, '\xFF') + "\r\nOK\r\n"), "no answer",
       "a modem answered"},
  };
  // Every row runs under each rule set on a fresh fake and injector, so calls and sent bytes never
  // carry over between rows.
  for (const Rules rules : kAllRules) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(NameOf(rules)) + ": " + row.name);
      FakePlatform fake(rules, Disk{});
      FaultInjector counted(fake);
      fake.serial = {row.com1, row.com2};
      // Detection succeeds whatever the ports answered; what each port said shows only in its
      // line.
      EXPECT_EQ(Detect(counted, rules), kExitSuccess);
      // Exactly two lines, COM1 before COM2, so a port that refused to open still gets its line.
      EXPECT_EQ(fake.printed(),
                (std::vector<std::string>{"COM1: " + row.line1, "COM2: " + row.line2}));
      EXPECT_TRUE(fake.errors().empty());
      ExpectPolite(fake, counted);
    }
  }
}

TEST(ModemProbe, LinuxNamesTheDeviceAfterThePort) {
  FakePlatform fake(Rules::kPosix, Disk{});
  FaultInjector counted(fake);
  // COM2 fails to open, yet its device name still shows in its line below.
  fake.serial = {Answering("OK\r\n"), Refusing(PortOpening::kNoSuchPort)};
  fake.serial[0].device = "/dev/ttyS0";
  fake.serial[1].device = "/dev/ttyS1";
  EXPECT_EQ(Detect(counted, Rules::kPosix), kExitSuccess);
  EXPECT_EQ(fake.printed(), (std::vector<std::string>{"COM1 (/dev/ttyS0): a modem answered",
                                                      "COM2 (/dev/ttyS1): no such port"}));
}

TEST(ModemProbe, APortThatTakesNoCommandHasNoAnswerAndIsGivenBack) {
  FakePlatform fake(Rules::kDos, Disk{});
  FaultInjector counted(fake);
  fake.serial = {Answering("OK\r\n"), Answering("OK\r\n")};
  // Only the first send fails, and that one is COM1's: COM1 then reads "no answer" while COM2 is
  // still probed.
  counted.Inject(Op::kSendSerial, 1, Fault::kWriteFailed);
  EXPECT_EQ(Detect(counted, Rules::kDos), kExitSuccess);
  EXPECT_EQ(fake.printed(),
            (std::vector<std::string>{"COM1: no answer", "COM2: a modem answered"}));
  // The failed send put nothing on the line.
  EXPECT_EQ(fake.serial[0].sent, "");
  // Bit 1 marks COM1 as the port whose send failed, so only COM1 is excused from holding "AT\r".
  ExpectPolite(fake, counted, 1);
}

// An interrupt in the wait: the port given back, the next never opened,
// no line, and the program ends as the interrupt ends it.
TEST(ModemProbe, AnInterruptGivesThePortBackAndEndsTheRun) {
  for (const Rules rules : kAllRules) {
    SCOPED_TRACE(NameOf(rules));
    FakePlatform fake(rules, Disk{});
    FaultInjector counted(fake);
    fake.serial = {Answering(""), Answering("OK\r\n")};
    // The first receive, COM1's wait, reports an interrupt; the run must end with status 130
    // without printing COM1's line.
    counted.Inject(Op::kReceiveSerial, 1, Fault::kInterrupted);
    EXPECT_EQ(Detect(counted, rules), 130);
    EXPECT_TRUE(fake.printed().empty());
    // COM2 is never opened after the interrupt, and ExpectPolite below checks that COM1 was
    // closed.
    EXPECT_EQ(fake.serial[1].opens, 0);
    ExpectPolite(fake, counted);
  }
}

TEST(ModemProbe, AnInterruptBetweenThePortsStopsBeforeTheNext) {
  FakePlatform fake(Rules::kPosix, Disk{});
  FaultInjector counted(fake);
  fake.serial = {Answering("OK\r\n"), Answering("OK\r\n")};
  // The first interrupt check passes and every later one reports an interrupt, so COM1 finishes
  // and the run stops before COM2.
  counted.Inject(Op::kInterrupt, 2, Fault::kInterrupted, true);  // the check after COM1
  EXPECT_EQ(Detect(counted, Rules::kPosix), 130);
  EXPECT_EQ(fake.serial[1].opens, 0);
  ExpectPolite(fake, counted);
}

TEST(ModemProbe, OutputThatCannotBeWrittenIsSaid) {
  FakePlatform fake(Rules::kPosix, Disk{});
  FaultInjector counted(fake);
  fake.serial = {Answering("OK\r\n"), Answering("")};
  // Every PrintLine fails from the first, so not even COM1's line can be written.
  counted.Inject(Op::kPrintLine, 1, Fault::kDiskFull, true);
  // A line that cannot be written ends the run with kExitPatchFailed rather than success.
  EXPECT_EQ(Detect(counted, Rules::kPosix), kExitPatchFailed);
  ASSERT_EQ(fake.errors().size(), 1u);
  EXPECT_EQ(fake.errors()[0].subject, "standard output");
  EXPECT_EQ(fake.errors()[0].cause, "write error: disk full");
  // The run stops before COM2, whose line could not be printed either.
  EXPECT_EQ(fake.serial[1].opens, 0);  // no probe whose line cannot be said
  ExpectPolite(fake, counted);
}

// Every call of the probe's, console, process and serial ports, failed at
// each N, once and from then on, with the fault a system says there and
// with an interrupt: the probe always ends, gives back each port it
// opened, touches no file, and ends as its lines and its status agree.
TEST(ModemProbe, EveryFaultAtEveryCall) {
  const std::string kAnswered = "a modem answered";
  struct Ports {
    const char* name;
    Model com1;
    Model com2;
  };
  // Two layouts: a modem replying a byte at a time, then a silent port; and an endless partial
  // reply, then a numeric answer.
  const Ports arrangements[] = {
      {"a modem, then silence", Answering("AT\r\r\nOK\r\n", 1), Answering("")},
      {"a flood, then a modem", Flooding("AT\r\r\nO", 1), Answering("0\r")},
  };
  int runs = 0;
  int broken = 0;
  for (const Rules rules : kAllRules) {
    for (const Ports& ports : arrangements) {
      // A clean run first counts how often each operation is called, which bounds the `nth` range
      // swept below.
      FakePlatform clean(rules, Disk{});
      FaultInjector clean_counted(clean);
      clean.serial = {ports.com1, ports.com2};
      ASSERT_EQ(Detect(clean_counted, rules), kExitSuccess);
      for (std::size_t kind = 0; kind < kOps; ++kind) {
        const auto op = static_cast<Op>(kind);
        // Operations the injector cannot fail are skipped.
        if (!Faultable(op)) continue;
        // Each operation fails with the fault a system would plausibly give there: disk full for
        // console output, in use for an open, and a read failure for everything else.
        const Fault usual = op == Op::kPrintLine    ? Fault::kDiskFull
                            : op == Op::kOpenSerial ? Fault::kInUse
                                                    : Fault::kReadFailed;
        // One run for each call the clean run made, times two faults, times once-only and
        // persistent: for example, four calls give sixteen runs.
        for (int nth = 1; nth <= clean_counted.calls(op); ++nth) {
          for (const Fault fault : {usual, Fault::kInterrupted}) {
            for (const bool persistent : {false, true}) {
              const std::string where = std::string(NameOf(rules)) + ", " + ports.name + ", " +
                                        NameOf(op) + " #" + std::to_string(nth) +
                                        (persistent ? " on, " : " once, ") +
                                        (fault == Fault::kInterrupted ? "interrupt" : "fault");
              SCOPED_TRACE(where);
              FakePlatform fake(rules, Disk{});
              FaultInjector counted(fake);
              fake.serial = {ports.com1, ports.com2};
              counted.Inject(op, nth, fault, persistent);
              const int status = Detect(counted, rules);
              ++runs;
              // Each port given back, no file touched; an unsent command
              // only where the send was failed: the first send is COM1's.
              unsigned unsent = 0;
              // The first send is COM1's and any later one COM2's. A once-only failure at nth 1
              // excuses COM1 only (1). A persistent one from nth 1 excuses both (3). Any failure
              // from nth 2 excuses COM2 only (2).
              if (op == Op::kSendSerial) {
                const unsigned from = nth == 1 ? 1u : 2u;
                unsent = persistent ? (from == 1 ? 3u : 2u) : from;
              }
              ExpectPolite(fake, counted, unsent);
              // All error lines are joined as "subject: cause;" so one string can be checked and
              // printed.
              std::string errors;
              for (const ErrorLine& line : fake.errors())
                errors += line.subject + ": " + line.cause + ";";
              const std::vector<std::string>& lines = fake.printed();
              // At most two lines, and each in its place: the first names COM1, the second COM2.
              bool fine = lines.size() <= 2;
              for (std::size_t at = 0; at < lines.size() && fine; ++at) {
                fine = lines[at].starts_with(at == 0 ? "COM1" : "COM2");
              }
              // Success requires both lines and no error at all.
              if (status == kExitSuccess) {
                fine = fine && lines.size() == 2 && errors.empty();
              } else if (status == kInjectedInterrupt) {
                fine = fine && errors.empty();
              } else {
                fine =
                    fine && status == kExitPatchFailed && errors.starts_with("standard output: ");
              }
              // A broken run is counted and reported, and the sweep goes on, so one failure does
              // not hide the others.
              if (!fine) {
                ++broken;
                ADD_FAILURE() << "status " << status << ", " << lines.size() << " lines, errors "
                              << errors;
              }
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(broken, 0);
  // The run count is printed so a sweep that ran nothing shows.
  std::cout << "probe fault sweep: " << runs << " runs\n";
}

TEST(ModemProbe, AnswerReaderWantsAWholeLine) {
  struct Row {
    std::string_view bytes;
    bool answered;
  };
  // A line counts only if it is exactly OK or 0, in upper case, ended by CR or LF. "OK", "0" or a
  // NUL-led line without such an end do not. In "00\r0\r" the first line fails but the second
  // counts.
  const Row rows[] = {{"OK\r", true},       {"OK\n", true},    {"0\r", true},
                      {"\r\nOK\r\n", true}, {"OK", false},     {"O K\r", false},
                      {"ok\r", false},      {"OK0\r", false},  {"AT\r", false},
                      {"0", false},         {"\0OK\r", false}, {"NO CARRIER\r", false},
                      {"OKOK\r", false},    {"00\r0\r", true}};
  for (const Row& row : rows) {
    AnswerReader reader;
    // Bytes go in one by one; what Take returns is ignored, and only the final answered() is
    // checked.
    for (const char c : row.bytes)
      (void)reader.Take(static_cast<std::uint8_t>(c));
    EXPECT_EQ(reader.answered(), row.answered) << ::testing::PrintToString(row.bytes);
  }
}

// --- The POSIX serial port, on pseudo-terminals ---------------------------------

TEST(PosixSerial, ConsolesAreToldByTheirDeviceNumber) {
  // Each line ends in the console's major:minor; a match must be on both numbers, not on the name.
  const std::string consoles =
      "ttyS0                -W- (EC  p a)    4:64\n"
      "tty0                 -WU (E     )    4:1\n";
  EXPECT_TRUE(posix::ListsConsole(consoles, makedev(4, 64)));
  EXPECT_TRUE(posix::ListsConsole(consoles, makedev(4, 1)));
  EXPECT_FALSE(posix::ListsConsole(consoles, makedev(4, 65)));
  // Major 136 appears nowhere in the text, so this device number is not a console.
  EXPECT_FALSE(posix::ListsConsole(consoles, makedev(136, 3)));
  // Empty text lists no console.
  EXPECT_FALSE(posix::ListsConsole("", makedev(4, 64)));
}

TEST(PosixSerial, TheTerminalOfAProcessIsToldByItsStat) {
  struct Row {
    std::string_view stat;
    dev_t device;
    bool names;
  };
  // 34816 is 136:0; 1083436 is 136:300, its minor in two places.
  const Row rows[] = {
      {"1234 (bash) S 1 1234 1234 34816 1234 4194560 0 0", makedev(136, 0), true},
      {"1234 (bash) S 1 1234 1234 34816 1234 4194560 0 0", makedev(136, 1), false},
      {"77 (a) S 1 77 77 1025 (x) S 1 77 77 0 0", makedev(4, 1), false},
      {"77 (a) S 1 77 77 0 (x) S 1 77 77 1025 0", makedev(4, 1), true},
      {"9 (with space ) ) S 1 9 9 1083436 9 0", makedev(136, 300), true},
      {"9 (kthread) S 2 0 0 0 -1 0", makedev(0, 0), false},
      {"9 (cut) S 1 9", makedev(136, 0), false},
      {"9 no name at all 34816", makedev(136, 0), false},
      {"", makedev(136, 0), false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(posix::StatNamesTerminal(row.stat, row.device), row.names) << row.stat;
}

TEST(PosixSerial, TerminalsAreToldByTheirDriversDeviceNumbers) {
  // Each driver line gives a major and a single minor or a minor range. 4:65 falls within 64-111
  // and 136:2000 within the pty range, while 4:112 is just past the serial range.
  const std::string drivers =
      "/dev/tty             /dev/tty        5       0 system:/dev/tty\n"
      "serial               /dev/ttyS       4 64-111 serial\n"
      "pty_slave            /dev/pts      136 0-1048575 pty:slave\n";
  EXPECT_TRUE(posix::ListsTerminal(drivers, makedev(4, 65)));
  EXPECT_TRUE(posix::ListsTerminal(drivers, makedev(136, 2000)));
  EXPECT_TRUE(posix::ListsTerminal(drivers, makedev(5, 0)));
  EXPECT_FALSE(posix::ListsTerminal(drivers, makedev(5, 1)));
  EXPECT_FALSE(posix::ListsTerminal(drivers, makedev(4, 112)));
  EXPECT_FALSE(posix::ListsTerminal(drivers, makedev(1, 3)));  // /dev/null
  EXPECT_FALSE(posix::ListsTerminal("", makedev(4, 64)));
}

TEST(PosixSerial, LockFilesNameTheirProgram) {
  // The text form: leading spaces and a trailing newline around the decimal number.
  const std::string hdb = "      4242\n";
  EXPECT_EQ(posix::PidOfLock(hdb), 4242);
  const int binary = 4243;
  // The binary form: the process number stored as the raw bytes of an int.
  EXPECT_EQ(posix::PidOfLock(std::span(reinterpret_cast<const char*>(&binary), sizeof binary)),
            4243);
  EXPECT_EQ(posix::PidOfLock(std::string("4244")), 4244);
  // Empty or non-numeric content gives 0.
  EXPECT_EQ(posix::PidOfLock(std::string("")), 0);
  EXPECT_EQ(posix::PidOfLock(std::string("junk\n")), 0);
}

// A pseudo-terminal standing for a port: the test holds the other end and
// the slave's settings, set to something no probe would leave. It answers
// nothing; the one fake modem is tests/modem_responder.py, which answers
// the built program's probe in robustness.ModemProbe and under Wine.
class PtyPort {
 public:
  PtyPort() {
    // openpty fills `name_` with the slave's path, which then stands in for a serial device.
    EXPECT_EQ(openpty(&master_, &slave_, name_, nullptr, nullptr), 0);
    termios settings{};
    EXPECT_EQ(tcgetattr(slave_, &settings), 0);
    // CSIZE is cleared before CS7 goes in, because the size bits must not mix. The port is set to
    // 7 bits, even parity, two stop bits and 9600 baud, none of which a probe would choose, so a
    // restore can be told from a leftover.
    settings.c_cflag = (settings.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS7 | PARENB | CSTOPB;
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    settings.c_cc[VMIN] = 3;
    EXPECT_EQ(cfsetspeed(&settings, B9600), 0);
    EXPECT_EQ(tcsetattr(slave_, TCSANOW, &settings), 0);
  }
  // Both ends close with the object; nothing else owns them.
  ~PtyPort() {
    close(master_);
    close(slave_);
  }
  const char* path() const { return name_; }
  int slave() const { return slave_; }
  int master() const { return master_; }
  termios Settings() const {
    termios settings{};
    EXPECT_EQ(tcgetattr(slave_, &settings), 0);
    return settings;
  }
  // Every byte the port was sent that the test has not read yet.
  std::string Sent() const {
    // Sent drains whatever the slave side has written to the master.
    std::string bytes;
    char chunk[64];
    // The master is made non-blocking for the drain, so once it is empty read returns instead of
    // hanging; the old flags are put back afterwards.
    const int flags = fcntl(master_, F_GETFL);
    (void)fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    ssize_t got = 0;
    while ((got = read(master_, chunk, sizeof chunk)) > 0)
      bytes.append(chunk, static_cast<std::size_t>(got));
    (void)fcntl(master_, F_SETFL, flags);
    return bytes;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  char name_[128] = {};
};

// A fixture with two pseudo-terminals for COM1 and COM2 and a scratch directory for lock files and
// made-up system files.
class PosixSerialPorts : public ::testing::Test {
 protected:
  posix::SerialPaths Paths() {
    posix::SerialPaths paths;
    paths.com1 = com1_.path();
    paths.com2 = com2_.path();
    // The strings live in members because SerialPaths keeps only their c_str pointers; they must
    // outlive every platform built from these paths.
    lock_directory_ = locks_.PathOf("");
    paths.lock_directory = lock_directory_.c_str();
    // Points at a file no test here creates, so by default no port counts as the system console.
    consoles_ = locks_.PathOf("no-consoles");
    paths.consoles = consoles_.c_str();
    return paths;
  }
  posix::PosixOptions Options() {
    posix::PosixOptions options;
    options.serial = Paths();
    return options;
  }
  PtyPort com1_;
  PtyPort com2_;
  ScratchDirectory locks_;
  std::string lock_directory_;
  std::string consoles_;
};

TEST_F(PosixSerialPorts, TheProbeSetsThePortAndGivesItBack) {
  // The settings are recorded before the probe, to compare after the close.
  const termios before = com1_.Settings();
  posix::PosixPlatform platform(Options());
  SerialHandle handle;
  const SerialOpening opening = platform.OpenSerial(ComPort::kCom1, handle);
  ASSERT_EQ(opening.outcome, PortOpening::kOpened);
  EXPECT_EQ(opening.device.view(), com1_.path());
  const termios probe = com1_.Settings();
  EXPECT_EQ(cfgetospeed(&probe), B2400);
  // Masking CSIZE, PARENB, CSTOPB and CRTSCTS must leave only CS8: 8 data bits, no parity, one
  // stop bit and no hardware flow control, with CLOCAL set and 2400 baud.
  EXPECT_EQ(probe.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), static_cast<tcflag_t>(CS8));
  EXPECT_NE(probe.c_cflag & CLOCAL, 0u);
  // The port is locked for UUCP programs meanwhile.
  struct stat lock {};
  // The lock takes the device's last path part: for "/dev/pts/3" this is "3", so the lock is
  // "LCK..3" in the lock directory.
  const std::string base =
      std::string(com1_.path()).substr(std::string(com1_.path()).rfind('/') + 1);
  EXPECT_EQ(stat(locks_.PathOf("LCK.." + base).c_str(), &lock), 0);
  const std::uint8_t command[] = {'A', 'T', '\r'};
  EXPECT_EQ(platform.SendSerial(handle, command), Fault::kNone);
  EXPECT_EQ(com1_.Sent(), "AT\r");
  // The test plays the modem on the master side so the receive has bytes to return.
  ASSERT_EQ(write(com1_.master(), "OK\r\n", 4), 4);
  std::array<std::uint8_t, 16> into{};
  std::size_t got = 0;
  EXPECT_EQ(platform.ReceiveSerial(handle, into, kAnswerWithinMs, got), Fault::kNone);
  EXPECT_GT(got, 0u);
  platform.CloseSerial(handle);
  // Closing must put back the odd settings from PtyPort and remove the lock the open made.
  EXPECT_TRUE(SameSettings(com1_.Settings(), before));
  EXPECT_NE(stat(locks_.PathOf("LCK.." + base).c_str(), &lock), 0);
}

TEST_F(PosixSerialPorts, HeldPortsAreInUseAndNotOpened) {
  const termios before = com1_.Settings();
  {
    // A UUCP lock of a program that runs: this one.
    const std::string base =
        std::string(com1_.path()).substr(std::string(com1_.path()).rfind('/') + 1);
    const std::string lock = locks_.PathOf("LCK.." + base);
    // The lock names the test's parent process, which is still running, so the port counts as
    // held.
    const std::string text = "  " + std::to_string(getppid()) + "\n";
    FILE* file = std::fopen(lock.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(text.c_str(), file);
    std::fclose(file);
    posix::PosixPlatform platform(Options());
    SerialHandle handle;
    EXPECT_EQ(platform.OpenSerial(ComPort::kCom1, handle).outcome, PortOpening::kInUse);
    struct stat status {};
    // A refused open leaves the lock of the other program where it is.
    EXPECT_EQ(stat(lock.c_str(), &status), 0);  // another's lock stays
    // A lock whose program has ended is stale: taken away, the port probed.
    std::FILE* stale = std::fopen(lock.c_str(), "w");
    std::fputs("2147483646\n", stale);
    std::fclose(stale);
    // This lock counts as stale: it is removed, the port is opened, and after the close no lock
    // file is left.
    EXPECT_EQ(platform.OpenSerial(ComPort::kCom1, handle).outcome, PortOpening::kOpened);
    platform.CloseSerial(handle);
    EXPECT_NE(stat(lock.c_str(), &status), 0);
  }
  {
    // A lock on the device itself.
    const int held = open(com2_.path(), O_RDWR | O_NOCTTY);
    ASSERT_GE(held, 0);
    // An exclusive flock held by the test on COM2 is enough to make it in use.
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    posix::PosixPlatform platform(Options());
    SerialHandle handle;
    EXPECT_EQ(platform.OpenSerial(ComPort::kCom2, handle).outcome, PortOpening::kInUse);
    close(held);
  }
  {
    // The port is the system console.
    struct stat device {};
    ASSERT_EQ(stat(com1_.path(), &device), 0);
    const std::string consoles = locks_.PathOf("consoles");
    std::FILE* file = std::fopen(consoles.c_str(), "w");
    // The consoles file lists COM1's own major:minor, making it the console and so in use.
    std::fprintf(file, "pts0                 -W- (EC  p a)  %u:%u\n", major(device.st_rdev),
                 minor(device.st_rdev));
    std::fclose(file);
    posix::PosixOptions options = Options();
    options.serial.consoles = consoles.c_str();
    posix::PosixPlatform platform(options);
    SerialHandle handle;
    EXPECT_EQ(platform.OpenSerial(ComPort::kCom1, handle).outcome, PortOpening::kInUse);
  }
  // None of the refused or probed opens changed COM1's settings or sent anything on either port.
  EXPECT_TRUE(SameSettings(com1_.Settings(), before));
  EXPECT_EQ(com1_.Sent(), "");
  EXPECT_EQ(com2_.Sent(), "");
}

// A child process that holds the port: the terminal of its own session
// (no descriptor left open), or open without being its terminal. Neither
// takes a lock or opens it exclusively.
class Holder {
 public:
  Holder(const char* device, bool session) {
    // The pipe lets the parent wait until the child holds the port, so the test never races the
    // child's open.
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    pid_ = fork();
    if (pid_ == 0) {
      // With `session`, a new session is started, and opening the terminal without O_NOCTTY makes
      // it the session's controlling terminal. Closing the descriptor then leaves only that tie.
      if (session && setsid() < 0) _exit(1);
      const int fd = open(device, session ? O_RDWR : O_RDWR | O_NOCTTY);
      if (fd < 0) _exit(1);
      if (session) close(fd);
      (void)!write(ready[1], "r", 1);
      // The child just waits until the destructor kills it.
      pause();
      _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    EXPECT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
  }
  ~Holder() {
    // The child is killed and reaped, which lets go of the port before the next check.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

TEST_F(PosixSerialPorts, ASessionsTerminalOrAPortAnotherHoldsOpenIsInUse) {
  const termios before1 = com1_.Settings();
  const termios before2 = com2_.Settings();
  {
    const Holder session(com1_.path(), true);
    const Holder open(com2_.path(), false);
    posix::PosixPlatform platform(Options());
    SerialHandle handle;
    // COM1 is in use as a session's terminal, and COM2 because another process holds it open.
    EXPECT_EQ(platform.OpenSerial(ComPort::kCom1, handle).outcome, PortOpening::kInUse);
    EXPECT_EQ(platform.OpenSerial(ComPort::kCom2, handle).outcome, PortOpening::kInUse);
  }
  {
    // What /proc says is read where the options say it is.
    struct stat device {};
    ASSERT_EQ(stat(com1_.path(), &device), 0);
    // Builds a stat terminal number: the low 8 minor bits, the major shifted by 8, and the
    // remaining minor bits shifted by 12. Example: 136:3 gives 3 | 34816 = 34819.
    const unsigned tty = (minor(device.st_rdev) & 0xFF) | (major(device.st_rdev) << 8) |
                         ((minor(device.st_rdev) & ~0xFFu) << 12);
    const std::string processes = locks_.PathOf("proc");
    ASSERT_EQ(mkdir(processes.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((processes + "/4242").c_str(), 0755), 0);
    std::FILE* file = std::fopen((processes + "/4242/stat").c_str(), "w");
    // A made-up process whose stat names COM1 as its terminal, in a directory the options point to
    // instead of /proc.
    std::fprintf(file, "4242 (getty) S 1 4242 4242 %u 4242 0\n", tty);
    std::fclose(file);
    posix::PosixOptions options = Options();
    options.serial.processes = processes.c_str();
    posix::PosixPlatform platform(options);
    SerialHandle handle;
    EXPECT_EQ(platform.OpenSerial(ComPort::kCom1, handle).outcome, PortOpening::kInUse);
    // The holders are gone by now, and COM2 is named by no process, so it opens.
    EXPECT_EQ(platform.OpenSerial(ComPort::kCom2, handle).outcome, PortOpening::kOpened);
    platform.CloseSerial(handle);
    EXPECT_EQ(com2_.Sent(), "");
  }
  EXPECT_TRUE(SameSettings(com1_.Settings(), before1));
  EXPECT_TRUE(SameSettings(com2_.Settings(), before2));
  EXPECT_EQ(com1_.Sent(), "");
}

// The wait is over once its time is up, even while bytes wait to be read:
// a port that never stops sending ends it too.
TEST_F(PosixSerialPorts, TheTimeIsUpWhileBytesWait) {
  posix::PosixPlatform platform(Options());
  SerialHandle handle;
  ASSERT_EQ(platform.OpenSerial(ComPort::kCom1, handle).outcome, PortOpening::kOpened);
  const std::uint8_t command[] = {'A', 'T', '\r'};
  EXPECT_EQ(platform.SendSerial(handle, command), Fault::kNone);
  ASSERT_EQ(write(com1_.master(), "\xFF\xFF\xFF\xFF", 4), 4);
  // The sleep lets the four bytes arrive and uses up time. A 10 ms wait is then already over and
  // returns nothing although bytes are waiting; the full wait returns them.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::array<std::uint8_t, 16> into{};
  // `got` starts at 1 so the check can see the receive set it to 0.
  std::size_t got = 1;
  EXPECT_EQ(platform.ReceiveSerial(handle, into, 10, got), Fault::kNone);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(platform.ReceiveSerial(handle, into, kAnswerWithinMs, got), Fault::kNone);
  EXPECT_EQ(got, 4u);  // they were there
  platform.CloseSerial(handle);
}

// Output that waits on the port when the probe closes it stays: here the
// bytes queued before the probe, on their way to the other end, and the
// command behind them.
TEST_F(PosixSerialPorts, TheCloseKeepsQueuedOutput) {
  // 4000 bytes are written by the slave side before the probe opens it; they wait for the master
  // to read them.
  const std::string queued(4000, 'q');
  ASSERT_EQ(write(com1_.slave(), queued.data(), queued.size()),
            static_cast<ssize_t>(queued.size()));
  posix::PosixPlatform platform(Options());
  SerialHandle handle;
  ASSERT_EQ(platform.OpenSerial(ComPort::kCom1, handle).outcome, PortOpening::kOpened);
  const std::uint8_t command[] = {'A', 'T', '\r'};
  EXPECT_EQ(platform.SendSerial(handle, command), Fault::kNone);
  platform.CloseSerial(handle);
  // The close must neither drop nor flush away queued output: the master reads the old bytes and
  // then the command.
  EXPECT_EQ(com1_.Sent(), queued + "AT\r");
}

TEST_F(PosixSerialPorts, AMissingPortOrNoTerminalIsNoSuchPort) {
  posix::PosixOptions options = Options();
  const std::string missing = locks_.PathOf("ttyS9");
  // A path in the scratch directory that does not exist, and an existing device that is not a
  // terminal, both count as no such port.
  options.serial.com1 = missing.c_str();
  options.serial.com2 = "/dev/null";
  posix::PosixPlatform platform(options);
  SerialHandle handle;
  EXPECT_EQ(platform.OpenSerial(ComPort::kCom1, handle).outcome, PortOpening::kNoSuchPort);
  EXPECT_EQ(platform.OpenSerial(ComPort::kCom2, handle).outcome, PortOpening::kNoSuchPort);
}

}  // namespace
}  // namespace vorla::testing
