#!/usr/bin/env python3
"""Operator mutants of the program's logic, each built and run through CTest.

For every operator site in the chosen sources (by default src/*.cpp, the
logic every backend shares) one mutant flips that site to its partner:

    ==  <->  !=        &&  <->  ||        true  <->  false
    <    ->  <=        <=   ->  <         >     ->  >=        >=  ->  >

Each mutant is built on its own and run through CTest (by default the
labels unit and pty: the fast suites, without robustness, dos or windows).
A mutant is killed when a test fails or runs out of time, survives when
every test passes, and "did not compile" when its build fails; the score
is killed / (killed + survived).

The work happens in a private copy of the tree (the files git knows, as
they are in the work tree, edits included) with a build folder of its
own, configured once; the real tree and its build folders are never
written. One mutant at a time, builds and tests with -j2 by default.

Which tokens are sites. The scan is token by token, not a parser:
  * comments, string and character literals (raw strings too) and
    preprocessor lines (#include <...>, #if ...) are skipped;
  * ==, != and || are always operators;
  * <, <=, >, >= and && count only with white space (a blank or a line
    break) on both sides, as clang-format writes a binary operator in this
    tree. So template brackets (std::span<const std::uint8_t>,
    static_cast<std::size_t>(x), template <typename T>) and rvalue
    references (T&& x) are left alone; ->, <<, >>, <=> and compound
    assignments are tokens of their own and never sites;
  * the operator after the keyword `operator` (operator==, operator<) is
    not a site;
  * true and false count as whole words only.
A site id is its number in the list that --list prints for the same
--file options; it changes when the sources change.

Examples:
  tools/mutate.py --list                        the sites, nothing built
  tools/mutate.py                               every mutant of src/*.cpp
  tools/mutate.py --file src/companion_scan.cpp --sites 3,7-9
  tools/mutate.py --label unit --json mutants.json
  tools/mutate.py --work-dir /tmp/mut --keep    reuse a build across runs

Exit status: 0 when every mutant built was killed, 1 when one survived,
2 on a usage or set-up error (the unmutated tree must build and pass),
130 when interrupted (a partial report is printed).
"""

from __future__ import annotations

import argparse
import dataclasses
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
DEFAULT_FILES = "src/*.cpp"
DEFAULT_LABEL = "unit|pty"
CONFIGURE_ARGS = [
    "-DBUILD_TESTING=ON",
    "-DVORLASET_TEST_DOS=OFF",
    "-DVORLASET_TEST_WINDOWS=OFF",
]

PARTNER = {
    "==": "!=",
    "!=": "==",
    "&&": "||",
    "||": "&&",
    "<": "<=",
    "<=": "<",
    ">": ">=",
    ">=": ">",
    "true": "false",
    "false": "true",
}
# Sites only with white space on both sides (else template brackets or
# rvalue references).
SPACED_ONLY = {"<", "<=", ">", ">=", "&&"}

# C++ punctuators, longest first, so that the scan munches them as the
# compiler does: `<<=` is never read as `<` then `<=`.
PUNCTUATORS = sorted(
    [
        "<=>", "<<=", ">>=", "->*", "...",
        "<<", ">>", "<=", ">=", "==", "!=", "&&", "||", "->", "::", "++", "--",
        "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", ".*", "##",
    ],
    key=len,
    reverse=True,
)
IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
RAW_PREFIXES = {"R", "u8R", "uR", "UR", "LR"}
LITERAL_PREFIXES = {"u8", "u", "U", "L"}


@dataclasses.dataclass
class Site:
    id: int
    file: str  # relative to the tree's root
    line: int
    column: int
    offset: int
    original: str
    mutated: str
    text: str  # the original line

    def where(self) -> str:
        return f"{self.file}:{self.line}"

    def mutated_line(self) -> str:
        start = self.column - 1
        return self.text[:start] + self.mutated + self.text[start + len(self.original):]


def _skip_string(text: str, i: int, quote: str) -> int:
    """Returns the index just past the literal whose opening quote is at i."""
    i += 1
    while i < len(text):
        c = text[i]
        if c == "\\":
            i += 2
            continue
        if c == quote or c == "\n":
            return i + 1
        i += 1
    return i


def _skip_raw_string(text: str, i: int) -> int:
    """The raw string whose quote is at i: R"delim( ... )delim"."""
    paren = text.find("(", i)
    if paren < 0:
        return len(text)
    delimiter = text[i + 1:paren]
    end = text.find(")" + delimiter + '"', paren)
    return len(text) if end < 0 else end + len(delimiter) + 2


def _skip_number(text: str, i: int) -> int:
    """A preprocessing number: digits, letters, dots, digit separators, exponent signs."""
    i += 1
    while i < len(text):
        c = text[i]
        if c in "+-" and text[i - 1] in "eEpP":
            i += 1
        elif c == "'" and i + 1 < len(text) and text[i + 1].isalnum():
            i += 1
        elif c.isalnum() or c in "._":
            i += 1
        else:
            break
    return i


def scan(text: str) -> list[tuple[int, str]]:
    """The (offset, token) of every operator site in C++ source text."""
    sites: list[tuple[int, str]] = []
    i = 0
    n = len(text)
    line_start = True  # only white space since the last line break
    after_operator_keyword = False
    while i < n:
        c = text[i]
        if c == "\n":
            line_start = True
            i += 1
            continue
        if c in " \t\r\f\v":
            i += 1
            continue
        if c == "\\" and text.startswith("\\\n", i):
            i += 2
            continue
        at_line_start = line_start
        line_start = False
        if text.startswith("//", i):
            end = text.find("\n", i)
            i = n if end < 0 else end
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            i = n if end < 0 else end + 2
            continue
        if c == "#" and at_line_start:
            # A preprocessor line, with its continuations; a comment in it
            # may hide a line break.
            while i < n and text[i] != "\n":
                if text.startswith("\\\n", i):
                    i += 2
                elif text.startswith("/*", i):
                    end = text.find("*/", i + 2)
                    i = n if end < 0 else end + 2
                elif text.startswith("//", i):
                    end = text.find("\n", i)
                    i = n if end < 0 else end
                else:
                    i += 1
            continue
        if c in "\"'":
            i = _skip_string(text, i, c)
            after_operator_keyword = False
            continue
        if c.isdigit() or (c == "." and i + 1 < n and text[i + 1].isdigit()):
            i = _skip_number(text, i)
            after_operator_keyword = False
            continue
        match = IDENTIFIER.match(text, i)
        if match:
            word = match.group()
            end = match.end()
            if end < n and text[end] == '"' and word in RAW_PREFIXES:
                i = _skip_raw_string(text, end)
            elif end < n and text[end] in "\"'" and word in LITERAL_PREFIXES:
                i = _skip_string(text, end, text[end])
            else:
                if word in ("true", "false"):
                    sites.append((i, word))
                i = end
            after_operator_keyword = word == "operator"
            continue
        token = next((p for p in PUNCTUATORS if text.startswith(p, i)), c)
        if token in PARTNER and not after_operator_keyword:
            before = text[i - 1] if i > 0 else "\n"
            after = text[i + len(token)] if i + len(token) < n else "\n"
            if token not in SPACED_ONLY or (before.isspace() and after.isspace()):
                sites.append((i, token))
        # `operator` may be followed by `()`, `[]`, `new`...: only the
        # token right after it is its name.
        after_operator_keyword = False
        i += len(token)
    return sites


def find_sites(root: Path, files: list[str]) -> list[Site]:
    sites: list[Site] = []
    for name in files:
        text = (root / name).read_text(encoding="utf-8")
        line_starts = [0] + [m.end() for m in re.finditer("\n", text)]
        lines = text.split("\n")
        for offset, token in scan(text):
            # The line holding the offset: the last start not after it.
            lo, hi = 0, len(line_starts) - 1
            while lo < hi:
                mid = (lo + hi + 1) // 2
                if line_starts[mid] <= offset:
                    lo = mid
                else:
                    hi = mid - 1
            sites.append(
                Site(
                    id=len(sites) + 1,
                    file=name,
                    line=lo + 1,
                    column=offset - line_starts[lo] + 1,
                    offset=offset,
                    original=token,
                    mutated=PARTNER[token],
                    text=lines[lo],
                )
            )
    return sites


def parse_ids(text: str) -> set[int]:
    ids: set[int] = set()
    for part in text.split(","):
        part = part.strip()
        if not part:
            continue
        if "-" in part:
            first, last = part.split("-", 1)
            ids.update(range(int(first), int(last) + 1))
        else:
            ids.add(int(part))
    return ids


def tree_files(root: Path) -> list[str]:
    """The files of the tree: what git tracks or would (edits and new files
    included), else everything but build folders."""
    try:
        out = subprocess.run(
            ["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
            cwd=root, check=True, capture_output=True,
        ).stdout.decode()
        names = [n for n in out.split("\0") if n]
        return sorted({n for n in names if (root / n).is_file()})
    except (OSError, subprocess.CalledProcessError):
        names = []
        for path in root.rglob("*"):
            rel = path.relative_to(root)
            if rel.parts[0].startswith("build") or rel.parts[0] == ".git":
                continue
            if path.is_file():
                names.append(str(rel))
        return sorted(names)


def sync_tree(root: Path, copy: Path) -> None:
    """Makes `copy` hold the tree's files; a file already the same keeps its
    time, so that a build reused across runs stays incremental."""
    wanted = set(tree_files(root))
    if copy.exists():
        for path in sorted(copy.rglob("*"), reverse=True):
            rel = str(path.relative_to(copy))
            if path.is_file() and rel not in wanted:
                path.unlink()
    for name in wanted:
        source = root / name
        target = copy / name
        data = source.read_bytes()
        if target.is_file() and target.read_bytes() == data:
            continue
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(data)
        shutil.copymode(source, target)


class Runner:
    """Runs commands in a process group of their own, so that a time-out or
    an interrupt ends everything they started."""

    def __init__(self) -> None:
        self.current: subprocess.Popen | None = None

    def run(self, argv: list[str], log: Path, timeout: float | None, cwd: Path | None = None
            ) -> tuple[int | None, float]:
        """Returns (exit status or None on time-out, seconds taken)."""
        start = time.monotonic()
        with open(log, "ab") as out:
            out.write(("$ " + " ".join(argv) + "\n").encode())
            out.flush()
            self.current = subprocess.Popen(
                argv, cwd=cwd, stdout=out, stderr=subprocess.STDOUT,
                stdin=subprocess.DEVNULL, start_new_session=True,
            )
            try:
                status: int | None = self.current.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                status = None
                out.write(f"\n*** timed out after {timeout:.0f} s\n".encode())
            finally:
                self.stop()
        return status, time.monotonic() - start

    def stop(self) -> None:
        """Ends the group of the command running now, if any is left."""
        process, self.current = self.current, None
        if process is None:
            return
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
        process.wait()


def failed_tests(log: Path) -> list[str]:
    text = log.read_text(errors="replace")
    tail = text.split("The following tests FAILED:", 1)
    if len(tail) < 2:
        return []
    names = re.findall(r"^\s*\d+ - (\S+)", tail[1], re.MULTILINE)
    return names


def main() -> int:
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--source", type=Path, default=ROOT,
                        help="the tree to mutate (default: this script's tree)")
    parser.add_argument("--file", action="append", default=[], metavar="PATH",
                        help=f"a source to mutate, relative to the tree; repeatable "
                             f"(default: {DEFAULT_FILES})")
    parser.add_argument("--sites", metavar="IDS",
                        help="only these site ids, as --list numbers them: 3,7,10-12")
    parser.add_argument("--list", action="store_true", help="list the sites; build nothing")
    parser.add_argument("--label", default=DEFAULT_LABEL,
                        help=f"CTest label regex of the tests to run (default: {DEFAULT_LABEL})")
    parser.add_argument("--exclude", metavar="REGEX",
                        help="CTest -E: leave out the tests whose names match")
    parser.add_argument("--jobs", "-j", type=int, default=2,
                        help="parallel build jobs and tests (default: 2)")
    parser.add_argument("--test-timeout", type=float, default=30,
                        help="seconds one test may take before it fails (default: 30; "
                             "a test with a TIMEOUT of its own keeps it)")
    parser.add_argument("--timeout", type=float, default=300,
                        help="seconds a mutant's whole test run may take (default: 300)")
    parser.add_argument("--build-timeout", type=float, default=600,
                        help="seconds a mutant's build may take (default: 600)")
    parser.add_argument("--configure-arg", action="append", default=[], metavar="ARG",
                        help="one more argument for CMake's configure step; repeatable")
    parser.add_argument("--work-dir", type=Path,
                        help="where the tree's copy and its build go (default: a new "
                             "temporary folder, removed at the end); reused if it exists")
    parser.add_argument("--keep", action="store_true",
                        help="keep the temporary folder and its logs")
    parser.add_argument("--json", type=Path, metavar="PATH", help="also write a JSON report")
    args = parser.parse_args()

    root = args.source.resolve()
    files = args.file or sorted(
        str(p.relative_to(root)) for p in root.glob(DEFAULT_FILES))
    for name in files:
        if not (root / name).is_file():
            parser.error(f"{name}: no such file in {root}")
    sites = find_sites(root, files)
    chosen = sites
    if args.sites:
        ids = parse_ids(args.sites)
        unknown = sorted(ids - {s.id for s in sites})
        if unknown:
            parser.error(f"no site with id {', '.join(map(str, unknown))} "
                         f"(there are {len(sites)})")
        chosen = [s for s in sites if s.id in ids]

    if args.list:
        for s in chosen:
            print(f"{s.id:4d}  {s.where()}:{s.column}  {s.original} -> {s.mutated}  "
                  f"{s.text.strip()}")
        print(f"{len(chosen)} sites in {', '.join(files)}")
        return 0

    # SIGTERM ends the run as Ctrl+C does: partial report, clean-up.
    def terminate(signum: int, frame: object) -> None:
        raise KeyboardInterrupt
    signal.signal(signal.SIGTERM, terminate)

    temporary = args.work_dir is None
    work = Path(tempfile.mkdtemp(prefix="vorlaset-mutate-")) if temporary \
        else args.work_dir.resolve()
    tree, build, logs = work / "tree", work / "build", work / "logs"
    if root == tree or root in tree.parents or tree in root.parents:
        parser.error("the work folder must lie outside the tree")
    work.mkdir(parents=True, exist_ok=True)
    logs.mkdir(exist_ok=True)
    runner = Runner()
    results: list[dict] = []
    started = time.monotonic()
    interrupted = False
    restore: tuple[Path, bytes] | None = None

    ctest = ["ctest", "--test-dir", str(build), "-L", args.label, "--no-tests=error",
             "-j", str(args.jobs), "--stop-on-failure", "--timeout", f"{args.test_timeout:g}"]
    if args.exclude:
        ctest += ["-E", args.exclude]
    build_cmd = ["cmake", "--build", str(build), "-j", str(args.jobs)]

    def say(text: str) -> None:
        print(text, flush=True)

    try:
        say(f"mutate: {len(chosen)} mutants of {', '.join(files)}; work folder {work}")
        sync_tree(root, tree)
        if not (build / "CMakeCache.txt").exists():
            generator = ["-G", "Ninja"] if shutil.which("ninja") else []
            status, _ = runner.run(
                ["cmake", "-S", str(tree), "-B", str(build), *generator, *CONFIGURE_ARGS,
                 *args.configure_arg], logs / "configure.log", None)
            if status != 0:
                say(f"mutate: configuring failed; see {logs / 'configure.log'}")
                return 2
        # The tree as it is must build and pass, else no mutant means anything.
        status, build_time = runner.run(build_cmd, logs / "baseline.log", None)
        if status != 0:
            say(f"mutate: the unmutated tree does not build; see {logs / 'baseline.log'}")
            return 2
        status, test_time = runner.run(ctest, logs / "baseline.log", args.timeout)
        if status != 0:
            say(f"mutate: the unmutated tree fails its tests; see {logs / 'baseline.log'}")
            return 2
        say(f"mutate: unmutated tree built in {build_time:.0f} s, tests passed in "
            f"{test_time:.1f} s")

        for count, site in enumerate(chosen, 1):
            path = tree / site.file
            original = path.read_bytes()
            text = original.decode("utf-8")
            assert text[site.offset:site.offset + len(site.original)] == site.original
            mutated = text[:site.offset] + site.mutated + text[site.offset + len(site.original):]
            restore = (path, original)
            path.write_bytes(mutated.encode("utf-8"))
            log = logs / f"mutant-{site.id:04d}.log"
            log.unlink(missing_ok=True)
            result = dataclasses.asdict(site)
            result["mutated_line"] = site.mutated_line()
            status, seconds = runner.run(build_cmd, log, args.build_timeout)
            if status != 0:
                result["outcome"] = "did not compile"
            else:
                status, test_seconds = runner.run(ctest, log, args.timeout)
                seconds += test_seconds
                if status is None:
                    result["outcome"] = "killed"
                    result["by"] = ["(the whole test run timed out)"]
                    result["timed_out"] = True
                elif status != 0:
                    result["outcome"] = "killed"
                    result["by"] = failed_tests(log)
                    result["timed_out"] = "***Timeout" in log.read_text(errors="replace")
                else:
                    result["outcome"] = "survived"
            path.write_bytes(original)
            restore = None
            result["seconds"] = round(seconds, 1)
            results.append(result)
            by = f"  by {result['by'][0]}" if result.get("by") else ""
            say(f"[{count:3d}/{len(chosen)}] #{site.id:<3d} {site.where():28s} "
                f"{site.original:>5s} -> {site.mutated:<5s} {result['outcome']:15s} "
                f"{seconds:5.1f} s{by}")
    except KeyboardInterrupt:
        interrupted = True
        runner.stop()
        say("mutate: interrupted; the report covers the mutants finished")
    finally:
        if restore is not None:
            restore[0].write_bytes(restore[1])

    wall = time.monotonic() - started
    killed = [r for r in results if r["outcome"] == "killed"]
    survived = [r for r in results if r["outcome"] == "survived"]
    failed_build = [r for r in results if r["outcome"] == "did not compile"]
    timed_out = [r for r in killed if r.get("timed_out")]
    judged = len(killed) + len(survived)
    score = len(killed) / judged if judged else None

    print()
    print(f"Sites: {len(sites)} in {', '.join(files)}; mutants run: {len(results)}"
          f"{' of ' + str(len(chosen)) if len(results) != len(chosen) else ''}")
    print(f"Killed: {len(killed)} (of which timed out: {len(timed_out)})  "
          f"Survived: {len(survived)}  Did not compile: {len(failed_build)}")
    if score is not None:
        print(f"Score: {len(killed)}/{judged} = {100 * score:.1f} %  "
              f"(labels {args.label!r}, wall time {wall / 60:.1f} min)")
    if survived:
        print("Survivors:")
        for r in survived:
            print(f"  #{r['id']} {r['file']}:{r['line']}  {r['original']} -> {r['mutated']}")
            print(f"      - {r['text'].strip()}")
            print(f"      + {r['mutated_line'].strip()}")
    if failed_build:
        print("Did not compile: " + ", ".join(f"#{r['id']} {r['file']}:{r['line']}"
                                              for r in failed_build))
    if args.json:
        report = {
            "files": files,
            "label": args.label,
            "sites": len(sites),
            "run": len(results),
            "killed": len(killed),
            "timed_out": len(timed_out),
            "survived": len(survived),
            "did_not_compile": len(failed_build),
            "score": score,
            "wall_seconds": round(wall, 1),
            "interrupted": interrupted,
            "mutants": [{k: v for k, v in r.items() if k != "offset"} for r in results],
        }
        args.json.write_text(json.dumps(report, indent=2) + "\n")
        print(f"JSON report: {args.json}")

    if temporary and not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    else:
        print(f"Work folder kept: {work}")
    if interrupted:
        return 130
    return 1 if survived else 0


if __name__ == "__main__":
    sys.exit(main())
