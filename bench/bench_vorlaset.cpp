// Times the built program against cp on generated companions, measures its
// peak memory, and the CPU it spends idling at the port question.
//
//   vorlaset_bench <path to vorlaset> [scratch directory]
//
// Prints one row per size and one for the idle prompt; ends with status 1
// when a target is missed: at most 1.2 times the time of cp, peak memory at
// most a third of the file plus 2 MiB, idle CPU under 1 % of a core.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct RunResult {
  double seconds;
  long peak_kib;
};

// Runs `argv` in `dir` with standard input from `input` (empty: /dev/null)
// and output thrown away.
RunResult Run(const fs::path& dir, const std::vector<std::string>& argv, const fs::path& input) {
  const auto start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    const int in = open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
    const int null = open("/dev/null", O_WRONLY);
    dup2(in, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed with status %d\n", argv[0].c_str(), status);
    std::exit(2);
  }
  return {seconds, usage.ru_maxrss};
}

void WriteCompanion(const fs::path& file, std::size_t size) {
  std::vector<char> bytes(size);
  std::uint32_t state = 12345;
  for (char& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
    if (byte == 'C') byte = 'c';
  }
  const std::size_t at = size - size / 3 + size / 6;  // inside the last piece
  bytes[at] = 'C';
  bytes[at + 1] = 'O';
  bytes[at + 2] = 'M';
  std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// CPU time of a process so far, from the scheduler's own count.
double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/schedstat");
  double nanoseconds = 0;
  stat >> nanoseconds;
  return nanoseconds / 1e9;
}

double IdleCpuShare(const std::string& program, const fs::path& dir) {
  int master = -1;
  const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  if (child == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Wait for the whole question, then watch it sit.
  std::string screen;
  char chunk[512];
  while (screen.find("[2]  COM2") == std::string::npos) {
    const ssize_t got = read(master, chunk, sizeof chunk);
    if (got <= 0) break;
    screen.append(chunk, static_cast<std::size_t>(got));
  }
  const double before = CpuSeconds(child);
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double spent = CpuSeconds(child) - before;
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const char interrupt = 0x03;
  (void)!write(master, &interrupt, 1);
  waitpid(child, nullptr, 0);
  close(master);
  return spent / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <path to vorlaset> [scratch directory]\n", argv[0]);
    return 2;
  }
  const std::string program = fs::absolute(argv[1]).string();
  const fs::path scratch = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "vorlaset-bench";
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  const fs::path keys = scratch / "keys";
  std::ofstream(keys) << '1';
  const fs::path dir = scratch / "run";

  bool met = true;
  std::printf("%-12s %10s %10s %7s %12s %12s\n", "companion", "cp ms", "vorlaset ms", "ratio",
              "peak KiB", "limit KiB");
  for (const std::size_t size : {24'000u, 98'000u, 10'000'000u, 100'000'000u}) {
    fs::create_directories(dir);
    WriteCompanion(dir / "VORLA.EXE", size);
    const int runs = size <= 100'000 ? 41 : size <= 10'000'000 ? 21 : 11;
    std::vector<double> cp_times;
    std::vector<double> own_times;
    long peak = 0;
    for (int run = 0; run < runs; ++run) {
      cp_times.push_back(Run(dir, {"cp", "--", "VORLA.EXE", "COPY.EXE"}, {}).seconds);
      fs::remove(dir / "COPY.EXE");
      const RunResult own = Run(dir, {program}, keys);
      own_times.push_back(own.seconds);
      peak = std::max(peak, own.peak_kib);
      // Back to the state before the run: only the original companion.
      fs::remove(dir / "VORLA.EXE");
      fs::rename(dir / "VORLA._BK", dir / "VORLA.EXE");
    }
    fs::remove_all(dir);
    const double cp_ms = Median(cp_times) * 1e3;
    const double own_ms = Median(own_times) * 1e3;
    const long limit = static_cast<long>(size / 3 / 1024) + 2048;
    const bool ok = own_ms <= 1.2 * cp_ms && peak <= limit;
    met = met && ok;
    std::printf("%-12zu %10.2f %10.2f %7.2f %12ld %12ld %s\n", size, cp_ms, own_ms, own_ms / cp_ms,
                peak, limit, ok ? "" : "MISSED");
  }

  fs::create_directories(dir);
  const double idle = IdleCpuShare(program, dir);
  const bool idle_ok = idle < 0.01;
  met = met && idle_ok;
  std::printf("idle prompt: %.3f %% of a core over 2 s %s\n", idle * 100, idle_ok ? "" : "MISSED");
  fs::remove_all(scratch);
  return met ? 0 : 1;
}
