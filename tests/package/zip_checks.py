"""What the DOS and the Windows zip tests check alike: the zip that CPack
makes, the names in it, and the text beside the program.

A user's text is DOS text: CR LF line ends, at most 80 columns, printable
ASCII only. It must show each of the program's messages given, as the
program prints it: a message may be cut over two lines of the text, since
only the run of words is compared, not the spaces and line ends between.
"""

import re
import subprocess
import tempfile
import zipfile
from pathlib import Path

MAX_COLUMNS = 80
DOS_NAME = re.compile(r"^[A-Z0-9_$~!#%&@^-]{1,8}(\.[A-Z0-9_$~!#%&@^-]{1,3})?$")


def make_zip(cpack, config, version, platform, scratch):
    """Runs CPack into scratch; returns the one zip it made, which must be
    named for the version and the platform."""
    done = subprocess.run([cpack, "--config", config, "-B", str(scratch)],
                          capture_output=True, text=True, check=False)
    if done.returncode != 0:
        raise SystemExit(f"cpack failed:\n{done.stdout}{done.stderr}")
    made = sorted(p.name for p in Path(scratch).glob("*.zip"))
    wanted = f"vorlaset-{version}-{platform}.zip"
    if made != [wanted]:
        raise SystemExit(f"cpack made {made}, expected [{wanted!r}]")
    return Path(scratch) / wanted


def read_zip(path, names):
    """The files of the zip, which must be exactly `names`, each with a DOS
    name (8.3, capitals), at the top of the zip."""
    with zipfile.ZipFile(path) as archive:
        found = archive.namelist()
        if sorted(found) != sorted(names):
            return None, [f"{path.name} holds {found}, expected {sorted(names)}"]
        problems = [f"{name}: not a DOS name" for name in found if not DOS_NAME.match(name)]
        return {name: archive.read(name) for name in found}, problems


def words(text):
    return b" ".join(text.split())


def check_text(name, data, version, messages):
    """Problems of a user's text: its form, its version line, and each
    message it must show."""
    problems = []
    if not data.endswith(b"\r\n"):
        problems.append(f"{name}: does not end with CR LF")
    lines = data.split(b"\r\n")
    for number, line in enumerate(lines, start=1):
        if b"\n" in line or b"\r" in line:
            problems.append(f"{name} line {number}: a line end other than CR LF")
        elif len(line) > MAX_COLUMNS:
            problems.append(f"{name} line {number}: {len(line)} columns, more than {MAX_COLUMNS}")
        if re.search(rb"[^\x20-\x7e\r\n]", line):
            problems.append(f"{name} line {number}: not printable ASCII: {line!r}")
    if f"Version {version}\r\n".encode() not in data:
        problems.append(f"{name}: no line 'Version {version}'")
    text = words(data)
    for message in messages:
        if words(message) not in text:
            problems.append(f"{name}: does not show the message {message.decode()!r}")
    return problems


def check_package(cpack, config, version, platform, files, text_name, messages, run_unpacked,
                  folder):
    """The whole test of one platform's zip: made, read, its text checked,
    and the program run from it by `run_unpacked(files, directory)` in a
    scratch `folder`. Prints the problems; returns the exit status."""
    with tempfile.TemporaryDirectory(prefix=f"vorlaset-{platform}-zip-") as name:
        scratch = Path(name)
        path = make_zip(cpack, config, version, platform, scratch / "package")
        unpacked, problems = read_zip(path, files)
        if unpacked is not None:
            problems += check_text(text_name, unpacked[text_name], version, messages)
            problems += run_unpacked(unpacked, scratch / folder)
    for problem in problems:
        print(f"FAIL  {problem}")
    print(f"{path.name}: {'ok' if not problems else 'FAILED'}")
    return 1 if problems else 0
