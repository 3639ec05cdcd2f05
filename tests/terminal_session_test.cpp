// The built program in a real pseudo-terminal: the bytes on the screen, the
// keys a person presses, Ctrl+C, and the terminal as it was afterwards.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "companion_patch.hpp"
#include "scratch_directory.hpp"
#include "terminal_settings.hpp"

namespace vorla::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kScreen =
    "\x1b[H\x1b[2J"
    "VORLA, Version 1.0 - published by the VORLA project\r\n\r\n"
    "Which COM port handles your modem?\r\n\r\n"
    "  [1]  COM1\r\n\r\n"
    "  [2]  COM2\r\n\r\n";
constexpr std::string_view kBackupLine =
    "Making a backup copy of VORLA.EXE...will be named: VORLA._BK\r\n";

// The program running on the slave side of a fresh pseudo-terminal; the
// test is the person at the keyboard.
class TerminalSession {
 public:
  // `term` is the TERM the program sees (nullptr: none); `argument` one
  // argument for it, and `locale` its LC_ALL, when not null.
  TerminalSession(const std::string& directory, std::string_view typed_ahead,
                  const char* term = "xterm", const char* argument = nullptr,
                  const char* locale = nullptr) {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0)
      throw std::runtime_error("openpty");
    tcgetattr(slave_, &before_);
    // Typed before the program even started.
    Type(typed_ahead);
    child_ = fork();
    if (child_ == 0) {
      close(master_);
      login_tty(slave_);
      if (chdir(directory.c_str()) != 0) _exit(126);
      if (term != nullptr) {
        setenv("TERM", term, 1);
      } else {
        unsetenv("TERM");
      }
      if (locale != nullptr) setenv("LC_ALL", locale, 1);
      execl(VORLASET_BINARY, "vorlaset", argument, static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~TerminalSession() {
    if (child_ > 0 && status_ < 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    close(master_);
    close(slave_);
  }

  void Type(std::string_view bytes) {
    if (bytes.empty()) return;
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Reads the screen until it ends with `tail`; false after five seconds.
  bool ReadUntilEnds(std::string_view tail) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!std::string_view(screen_).ends_with(tail)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      ReadFor(100ms);
    }
    return true;
  }

  // Whether the screen stays as it is for `quiet`.
  bool StaysQuiet(std::chrono::milliseconds quiet) {
    const std::size_t seen = screen_.size();
    ReadFor(quiet);
    return screen_.size() == seen;
  }

  // The exit status as a shell reports it.
  int Wait() {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    int status = 0;
    while (waitpid(child_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return -1;
      ReadFor(20ms);
    }
    while (ReadFor(20ms)) {
    }
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }

  void Signal(int signal_number) { kill(child_, signal_number); }
  // Whether the program stopped within five seconds.
  bool Stopped() {
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (waitpid(child_, &status, WNOHANG | WUNTRACED) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return WIFSTOPPED(status);
  }

  termios Settings() const {
    termios now{};
    tcgetattr(slave_, &now);
    return now;
  }
  const termios& SettingsBefore() const { return before_; }
  const std::string& screen() const { return screen_; }

 private:
  // Takes what the program wrote within `wait`; false when nothing came.
  bool ReadFor(std::chrono::milliseconds wait) {
    pollfd watch{master_, POLLIN, 0};
    if (poll(&watch, 1, static_cast<int>(wait.count())) <= 0) return false;
    char chunk[4096];
    const ssize_t got = read(master_, chunk, sizeof chunk);
    if (got <= 0) return false;
    screen_.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  int master_ = -1;
  int slave_ = -1;
  pid_t child_ = -1;
  int status_ = -1;
  termios before_{};
  std::string screen_;
};

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    companion_ = MakeCompanion(30002);
    Place(companion_, 25000, "COM1:");
    dir_.Write(kCompanionName, companion_);
  }
  Bytes PatchedFor(int port) const {
    Bytes bytes = companion_;
    Place(bytes, 25000, port == 1 ? "COM1:" : "COM2:");
    return bytes;
  }

  ScratchDirectory dir_;
  Bytes companion_;
};

TEST_F(TerminalTest, ShowsTheScreenWaitsAndPatches) {
  TerminalSession session(dir_.path(), "");
  ASSERT_TRUE(session.ReadUntilEnds(kScreen)) << session.screen();
  EXPECT_EQ(session.screen(), kScreen);
  EXPECT_TRUE(session.StaysQuiet(300ms)) << session.screen();
  const termios waiting = session.Settings();
  EXPECT_EQ(waiting.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_NE(waiting.c_oflag & OPOST, 0u);

  session.Type("2");
  EXPECT_EQ(session.Wait(), 0);
  EXPECT_EQ(session.screen(), std::string(kScreen) + std::string(kBackupLine));
  EXPECT_TRUE(SameSettings(session.Settings(), session.SettingsBefore()));
  EXPECT_EQ(dir_.Read(kCompanionName), PatchedFor(2));
  EXPECT_EQ(dir_.Read(kBackupName), companion_);
}

TEST_F(TerminalTest, KeyTypedAheadChoosesAtOnce) {
  TerminalSession session(dir_.path(), "1");
  EXPECT_EQ(session.Wait(), 0);
  // The terminal echoed the key before the program took it over; the
  // screen is cleared after that.
  const std::size_t clear = session.screen().find("\x1b[H");
  ASSERT_NE(clear, std::string::npos) << session.screen();
  EXPECT_EQ(session.screen().substr(clear), std::string(kScreen) + std::string(kBackupLine));
  EXPECT_EQ(dir_.Read(kCompanionName), PatchedFor(1));
  EXPECT_TRUE(SameSettings(session.Settings(), session.SettingsBefore()));
}

TEST_F(TerminalTest, OtherKeysChangeNothingOnTheScreen) {
  TerminalSession session(dir_.path(), "");
  ASSERT_TRUE(session.ReadUntilEnds(kScreen)) << session.screen();
  for (const std::string_view key : {"3", "0", "a", "\r", "\x1b[2~", "\x1b[15~", "\x1b[1;5A",
                                     "\x1b"
                                     "1",
                                     "\x1bOP", "\xc3\xa9", "\x1b",
                                     "\x9b"
                                     "15~",
                                     "\x8f"
                                     "1;2P",
                                     "\x1bO1;2P", "\x1b[23$"}) {
    session.Type(key);
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(session.StaysQuiet(300ms));
  EXPECT_EQ(session.screen(), kScreen);
  EXPECT_FALSE(dir_.Read(kBackupName));

  session.Type("2");
  EXPECT_EQ(session.Wait(), 0);
  EXPECT_EQ(dir_.Read(kCompanionName), PatchedFor(2));
}

// C4 9B is e with caron in UTF-8; in Latin-1 it is A with diaeresis, then
// the one-byte CSI that starts F5 (9B 1 5 ~).
TEST_F(TerminalTest, TheLocaleSaysHowTheKeysAreWritten) {
  const struct {
    const char* locale;
    int port;
  } cases[] = {{"C.UTF-8", 1}, {"de_DE.ISO-8859-1", 2}};
  for (const auto& c : cases) {
    TerminalSession session(dir_.path(), "", "xterm", nullptr, c.locale);
    ASSERT_TRUE(session.ReadUntilEnds(kScreen)) << session.screen();
    session.Type(
        "\xc4\x9b"
        "15~2");
    EXPECT_EQ(session.Wait(), 0) << c.locale;
    EXPECT_EQ(dir_.Read(kCompanionName), PatchedFor(c.port)) << c.locale;
  }
}

// What a terminal sends unasked (a reply to a query of a program that has
// ended, a click reported to one that left mouse reporting on) is one key:
// the 2 typed after it chooses. A string cut off is over once the terminal
// has been quiet for as long as a lone Escape is waited for.
TEST_F(TerminalTest, ATerminalsReplyIsNoKeyOfTheUsers) {
  const struct {
    const char* name;
    std::string_view reply;
    const char* locale;
    bool cut_off;
  } cases[] = {
      {"OSC ended by ST", "\x1b]11;rgb:1111/2222/1111\x1b\\", "C.UTF-8", false},
      {"OSC ended by BEL", "\x1b]11;rgb:1111/2222/1111\x07", "C.UTF-8", false},
      {"DCS", "\x1bP1$r0;1m\x1b\\", "C.UTF-8", false},
      {"APC", "\x1b_Gi=1;OK\x1b\\", "C.UTF-8", false},
      {"X10 mouse report", "\x1b[M 11", "C.UTF-8", false},
      {"8-bit OSC",
       "\x9d"
       "11;rgb:1/1/1\x9c",
       "C", false},
      {"OSC cut off", "\x1b]11;rgb:1111/2222/1", "C.UTF-8", true},
  };
  for (const auto& c : cases) {
    ScratchDirectory dir;
    dir.Write(kCompanionName, companion_);
    TerminalSession session(dir.path(), "", "xterm", nullptr, c.locale);
    ASSERT_TRUE(session.ReadUntilEnds(kScreen)) << c.name << ": " << session.screen();
    session.Type(c.reply);
    if (c.cut_off) std::this_thread::sleep_for(400ms);
    session.Type("2");
    EXPECT_EQ(session.Wait(), 0) << c.name;
    EXPECT_EQ(dir.Read(kCompanionName), PatchedFor(2)) << c.name;
  }
}

// Stopped and continued: whatever the screen shows now, the question is
// drawn again on a cleared screen, and a key typed meanwhile counts. A
// SIGSTOP, which no handler sees; robustness.Signals stops the run with
// the terminal's SIGTSTP under a shell's job control, where the handler
// gives the terminal back while stopped. Ctrl+C at the question and the
// keys after the answer are robustness_test.py's, on a terminal of their
// own under that shell.
TEST_F(TerminalTest, ContinuedAfterAStopDrawsTheQuestionAgain) {
  TerminalSession session(dir_.path(), "");
  ASSERT_TRUE(session.ReadUntilEnds(kScreen)) << session.screen();
  session.Signal(SIGSTOP);
  ASSERT_TRUE(session.Stopped());
  session.Type("2");
  session.Signal(SIGCONT);
  EXPECT_EQ(session.Wait(), 0);
  EXPECT_EQ(session.screen(),
            std::string(kScreen) + std::string(kScreen) + std::string(kBackupLine));
  EXPECT_EQ(dir_.Read(kCompanionName), PatchedFor(2));
  EXPECT_TRUE(SameSettings(session.Settings(), session.SettingsBefore()));
}

TEST_F(TerminalTest, DumbOrUnknownTerminalGetsNoClearSequence) {
  for (const char* term : {"dumb", static_cast<const char*>(nullptr)}) {
    TerminalSession session(dir_.path(), "", term);
    const std::string_view question(kScreen.substr(kScreen.find("VORLA,")));
    ASSERT_TRUE(session.ReadUntilEnds(question)) << session.screen();
    EXPECT_EQ(session.screen(), question);
    session.Signal(SIGINT);
    EXPECT_EQ(session.Wait(), 130);
  }
}

TEST_F(TerminalTest, HelpAndVersionTouchNothingAndWaitForNothing) {
  for (const char* argument : {"--help", "-h", "--version"}) {
    TerminalSession session(dir_.path(), "", "xterm", argument);
    EXPECT_EQ(session.Wait(), 0) << argument;
    EXPECT_EQ(session.screen().find("\x1b["), std::string::npos) << session.screen();
    EXPECT_TRUE(session.screen().starts_with(std::string_view(argument) == "--version"
                                                 ? "vorlaset " VORLASET_VERSION
                                                   " (this set-up program's own version; it sets"
                                                   " up VORLA 1.0)\r\n"
                                                 : "Usage: vorlaset\r\n"))
        << session.screen();
    EXPECT_TRUE(SameSettings(session.Settings(), session.SettingsBefore()));
  }
  EXPECT_EQ(dir_.Names(), std::set<std::string>{"VORLA.EXE"});
  EXPECT_EQ(dir_.Read(kCompanionName), companion_);
}

}  // namespace
}  // namespace vorla::testing
