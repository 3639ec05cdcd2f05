// The real POSIX platform working in a scratch directory, with what it
// prints kept for the test to read.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "platform/posix/posix_platform.hpp"
#include "scratch_directory.hpp"

namespace vorla::testing {

class PlatformFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    output_ = open(console_.PathOf("out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    error_ = open(console_.PathOf("err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    platform_ = std::make_unique<posix::PosixPlatform>(
        posix::PosixOptions{dir_.fd(), -1, output_, error_, false});
  }
  void TearDown() override {
    platform_.reset();
    close(output_);
    close(error_);
  }

  posix::PosixPlatform& platform() { return *platform_; }

  // Runs `work` in a child process as the user and group nobody (root
  // only); returns the status it ended with.
  static constexpr uid_t kNobody = 65534;
  static int RunAsNobody(const std::function<int()>& work) {
    const pid_t child = fork();
    if (child == 0) {
      if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(100);
      _exit(work());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }
  std::string Screen() const { return console_.ReadText("out"); }
  // The program's working memory, as the POSIX entry gives it.
  std::span<std::uint8_t> memory() { return *memory_; }
  std::string Errors() const { return console_.ReadText("err"); }

  ScratchDirectory dir_;

 private:
  ScratchDirectory console_;
  int output_ = -1;
  int error_ = -1;
  std::unique_ptr<posix::PosixPlatform> platform_;
  std::unique_ptr<std::array<std::uint8_t, posix::PosixPlatform::kBufferSize>> memory_ =
      std::make_unique<std::array<std::uint8_t, posix::PosixPlatform::kBufferSize>>();
};

}  // namespace vorla::testing
