"""The one maker of test companions and model of the piece rule, for the
Python harnesses, and the rows of the one case table (tests/cases.cpp)
that the DOSBox and Wine runners run: the command vorlaset_companion
(tests/companion_tool.cpp), found through the environment variable
VORLASET_COMPANION, which CTest sets, or in the test build folder.
"""

import os
import shutil
import subprocess
import tempfile
from dataclasses import dataclass
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
SEARCHED = [ROOT / "build-test" / "tests" / "vorlaset_companion",
            ROOT / "build" / "tests" / "vorlaset_companion"]


def tool():
    named = os.environ.get("VORLASET_COMPANION")
    if named:
        return named
    for path in SEARCHED:
        if os.access(path, os.X_OK):
            return str(path)
    raise SystemExit("no vorlaset_companion: build the tests (tools/test.sh), "
                     "or name it in VORLASET_COMPANION")


def _escape(text):
    return "".join(chr(b) if 0x20 <= b < 0x7F and b != 0x5C else "\\x%02x" % b for b in text)


def companion(size, marks=(), seed=None):
    """`size` bytes with no "COM" but those the marks place: each mark is
    (offset, bytes), cut at the end of the file."""
    command = [tool(), "make", str(size)]
    if seed is not None:
        command += ["--seed", str(seed)]
    command += ["%d:%s" % (at, _escape(text)) for at, text in marks]
    return subprocess.run(command, capture_output=True, check=True).stdout


def _with_files(backup, made=None):
    directory = tempfile.mkdtemp(prefix="vorlaset-model-")
    paths = []
    for index, data in enumerate([backup] + ([made] if made is not None else [])):
        path = os.path.join(directory, "file%d" % index)
        with open(path, "wb") as file:
            file.write(data)
        paths.append(path)
    return directory, paths


def rebuilt(backup, port):
    """What the program writes for `port` from `backup`; None when the last
    piece holds no "COM"."""
    directory, (path,) = _with_files(backup)
    try:
        done = subprocess.run([tool(), "rebuild", str(port), path], capture_output=True)
    finally:
        shutil.rmtree(directory, True)
    if done.returncode not in (0, 1):
        raise RuntimeError(done.stderr.decode())
    return done.stdout if done.returncode == 0 else None


def may_replace(backup, made):
    """Whether a rerun may replace `made` with a rebuild from `backup`."""
    directory, paths = _with_files(backup, made)
    try:
        done = subprocess.run([tool(), "may-replace", *paths], capture_output=True)
    finally:
        shutil.rmtree(directory, True)
    if done.returncode not in (0, 1):
        raise RuntimeError(done.stderr.decode())
    return done.returncode == 0


@dataclass
class TableRow:
    name: str
    files: dict   # the directory before the run: name, bytes
    port: int     # the key the run gets
    status: int   # the exit status it ends with
    lines: list   # its error lines, "file: cause", as bytes


def table_rows(system, chunk):
    """The rows of the one table that `system` ("dos" or "windows") runs,
    for a program whose memory reads `chunk` bytes."""
    with tempfile.TemporaryDirectory(prefix="vorlaset-rows-") as folder:
        listing = subprocess.run([tool(), "rows", system, str(chunk), folder],
                                 capture_output=True, check=True).stdout
        rows = []
        for line in listing.decode("latin-1").splitlines():
            name, port, status, *lines = line.split("\t")
            files = {path.name: path.read_bytes()
                     for path in sorted((Path(folder) / name).iterdir())}
            rows.append(TableRow(name, files, int(port), int(status),
                                 [text.encode("latin-1") for text in lines]))
    return rows
