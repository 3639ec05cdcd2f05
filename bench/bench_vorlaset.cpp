// Times the built program against cp on generated companions, for a first
// run and a rerun, measures its peak memory, and the CPU it spends idling at
// the port question.
//
//   vorlaset_bench <path to vorlaset> [scratch directory] [--no-large]
//
// It works in a folder of its own that it makes inside the scratch
// directory (by default the system's temporary directory) and removes at
// the end; nothing else there is touched.
// Prints one row per size and one for the idle prompt; ends with status 1
// when a target is missed (printed below the table). --no-large leaves out
// the 3 GB companion, which is measured for memory only.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "companions.hpp"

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
    for (const std::string& arg : argv)
      args.push_back(const_cast<char*>(arg.c_str()));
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

// A companion of `size` bytes with its one "COM" 1,000 bytes before the end:
// the whole last piece is searched before it is found. With `sparse`, the
// rest is a hole, so that a file of gigabytes costs no disk to make.
void WriteCompanion(const fs::path& file, std::uint64_t size, bool sparse) {
  const std::uint64_t at = size - 1000;
  std::ofstream out(file, std::ios::binary);
  if (sparse) {
    out.close();
    fs::resize_file(file, size);
    std::fstream patch(file, std::ios::binary | std::ios::in | std::ios::out);
    patch.seekp(static_cast<std::streamoff>(at));
    patch.write("COM", 3);
    return;
  }
  vorla::testing::Bytes bytes = vorla::testing::MakeCompanion(size);
  vorla::testing::Place(bytes, at, "COM");
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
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

// What makes a copy durable, timed in this process so that no program's
// start is counted: an fsync of the copy, then of its directory.
double SyncCopy(const fs::path& copy) {
  const auto start = Clock::now();
  for (const fs::path& path : {copy, copy.parent_path()}) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0 || fsync(fd) != 0) {
      std::perror(path.c_str());
      std::exit(2);
    }
    close(fd);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One size: alternately a durable cp and the program, for a first run (the
// backup renamed, a new VORLA.EXE; cp to a new file) and for a rerun
// (VORLA.EXE checked and replaced; cp over an existing file). The program
// syncs the new file and the directory before it ends; cp is given the
// same syncs. Everything is synced to disk before each timed run, so
// neither pays for the other's writing.
struct Figures {
  double cp_first_ms, first_ms, cp_rerun_ms, rerun_ms;
  // The spread: the lowest and highest of the runs.
  double first_low, first_high, rerun_low, rerun_high;
  long peak_kib;
};

double Lowest(const std::vector<double>& values) {
  return *std::min_element(values.begin(), values.end());
}
double Highest(const std::vector<double>& values) {
  return *std::max_element(values.begin(), values.end());
}

Figures Measure(const std::string& program, const fs::path& dir, const fs::path& keys1,
                const fs::path& keys2, std::uint64_t size, bool sparse, int runs) {
  fs::create_directories(dir);
  WriteCompanion(dir / "VORLA.EXE", size, sparse);
  std::vector<double> cp_first, first, cp_rerun, rerun;
  long peak = 0;
  const auto timed = [&](const std::vector<std::string>& argv, const fs::path& input) {
    sync();
    const RunResult result = Run(dir, argv, input);
    if (argv[0] == program) peak = std::max(peak, result.peak_kib);
    return result.seconds;
  };
  for (int run = 0; run < runs; ++run) {
    fs::remove(dir / "COPY.EXE");
    cp_first.push_back(timed({"cp", "--", "VORLA.EXE", "COPY.EXE"}, {}) +
                       SyncCopy(dir / "COPY.EXE"));
    first.push_back(timed({program}, keys1));
    cp_rerun.push_back(timed({"cp", "--", "VORLA._BK", "COPY.EXE"}, {}) +
                       SyncCopy(dir / "COPY.EXE"));
    rerun.push_back(timed({program}, keys2));
    // Back to the state before the first run: only the original companion.
    fs::remove(dir / "VORLA.EXE");
    fs::rename(dir / "VORLA._BK", dir / "VORLA.EXE");
  }
  fs::remove_all(dir);
  return {Median(cp_first) * 1e3, Median(first) * 1e3,  Median(cp_rerun) * 1e3,
          Median(rerun) * 1e3,    Lowest(first) * 1e3,  Highest(first) * 1e3,
          Lowest(rerun) * 1e3,    Highest(rerun) * 1e3, peak};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <path to vorlaset> [scratch directory] [--no-large]\n",
                 argv[0]);
    return 2;
  }
  const std::string program = fs::absolute(argv[1]).string();
  const fs::path parent = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
  const bool large = !(argc > 3 && std::string_view(argv[3]) == "--no-large");
  // Made new, so that removing it at the end removes only the benchmark's
  // own files, whatever folder was named.
  std::string made = (parent / "vorlaset-bench-XXXXXX").string();
  if (mkdtemp(made.data()) == nullptr) {
    std::fprintf(stderr, "%s: %s\n", made.c_str(), std::strerror(errno));
    return 2;
  }
  const fs::path scratch = made;
  const fs::path keys1 = scratch / "keys1";
  const fs::path keys2 = scratch / "keys2";
  std::ofstream(keys1) << '1';
  std::ofstream(keys2) << '2';
  const fs::path dir = scratch / "run";
  constexpr long kPeakLimitKib = 2048;

  bool met = true;
  std::printf("%-14s %9s %9s %6s  %9s %9s %6s  %9s\n", "companion", "cp new", "first", "ratio",
              "cp over", "rerun", "ratio", "peak KiB");
  struct Size {
    std::uint64_t bytes;
    bool sparse;
    int runs;
    double rerun_limit;  // times cp over an existing file; 0: time not a target
  };
  std::vector<Size> sizes = {
      {100'000, false, 41, 1.2}, {10'000'000, false, 41, 1.5}, {100'000'000, false, 15, 1.5}};
  if (large) sizes.push_back({3'000'000'000, true, 1, 0});
  for (const Size& size : sizes) {
    const Figures f = Measure(program, dir, keys1, keys2, size.bytes, size.sparse, size.runs);
    const bool timed = size.rerun_limit > 0;
    const bool ok =
        f.peak_kib <= kPeakLimitKib && (!timed || (f.first_ms <= 1.2 * f.cp_first_ms &&
                                                   f.rerun_ms <= size.rerun_limit * f.cp_rerun_ms));
    met = met && ok;
    std::printf("%-14s %9.2f %9.2f %6.2f  %9.2f %9.2f %6.2f  %9ld %s\n",
                (std::to_string(size.bytes) + (size.sparse ? " sparse" : "")).c_str(),
                f.cp_first_ms, f.first_ms, f.first_ms / f.cp_first_ms, f.cp_rerun_ms, f.rerun_ms,
                f.rerun_ms / f.cp_rerun_ms, f.peak_kib, ok ? "" : "MISSED");
    std::printf("  spread of %d runs: first %.2f to %.2f, rerun %.2f to %.2f\n", size.runs,
                f.first_low, f.first_high, f.rerun_low, f.rerun_high);
  }
  std::printf("times in ms, medians; cp is cp, then an fsync of the copy and of its directory\n");
  std::printf(
      "targets: peak at most %ld KiB; first run at most 1.2 x cp; rerun at most 1.2 x cp "
      "at 100 kB, 1.5 x at 10 and 100 MB\n",
      kPeakLimitKib);

  fs::create_directories(dir);
  const double idle = IdleCpuShare(program, dir);
  const bool idle_ok = idle < 0.01;
  met = met && idle_ok;
  std::printf("idle prompt: %.3f %% of a core over 2 s %s\n", idle * 100, idle_ok ? "" : "MISSED");
  fs::remove_all(scratch);
  return met ? 0 : 1;
}
