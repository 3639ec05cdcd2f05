#!/usr/bin/env python3
"""What a run leaves on the disk, and the rights it gives the new file.

    durability_test.py PATH/TO/vorlaset [unittest arguments]

SyncOrder: from strace, the new file is synced before it takes its name,
and the directory after the run's last name change.
PowerCut: on ext4, xfs and btrfs loop images, a run ends with status 0, the
file system commits its metadata, and the image is copied as the disk then
stands: the copy must hold the rebuild and the original. Needs root and a
loop device; says so when it skips.
Rights: the new file has exactly the rights of the file it stands for
(owner, group, mode with set-ID bits, access ACL, extended attributes,
capabilities, inode flags, these on an ext4 loop image too), or the run
fails with the files as they were; a mode change that fails, or says yes
and changes nothing, fails the run, and so does a flag refused; on FAT
through FUSE, which keeps no modes, runs work as anywhere.
"""

import fcntl
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import robustness_test as robust
from robustness_test import (BACKUP, COMPANION, NO_STRACE, NO_UNNAMED_FILES, ScratchTest,
                             describe, have_strace, make_companion, read, rebuilt,
                             small_companion, write_companion)

sys.dont_write_bytecode = True


def run(directory, keys, strace=None):
    return robust.run(directory, keys, strace=strace)


# --- the order of the calls -----------------------------------------------

def traced_calls(directory, key, strace_options):
    """The run's system calls, with descriptors shown as paths (strace -y)."""
    with tempfile.NamedTemporaryFile(prefix="vorlaset-trace-") as trace:
        result = subprocess.run(["strace", "-f", "-qq", "-y", "-o", trace.name]
                                + strace_options + [robust.PROGRAM], cwd=directory,
                                input=key, capture_output=True, timeout=60,
                                preexec_fn=robust.reset_signals,
                                env=robust.program_environment("dumb"))
        with open(trace.name, encoding="utf-8", errors="replace") as text:
            lines = text.read().splitlines()
    calls = []
    for line in lines:
        match = robust.CALL.match(line)
        if match:
            calls.append((match.group(1), match.group(2)))
    return result, calls


def descriptor(argument):
    """'4</tmp/x/#123 (deleted)>...' -> ('4', '/tmp/x/#123 (deleted)')."""
    match = re.match(r"\s*(\d+)<([^>]*)>", argument)
    return (match.group(1), match.group(2)) if match else (None, None)


NAME_CHANGES = ("rename", "renameat", "renameat2", "linkat", "unlink", "unlinkat")
SYNCS = ("fsync", "fdatasync")


def gives_the_name(name, arguments):
    """Whether the call puts a file under the name VORLA.EXE."""
    if name in ("renameat", "renameat2", "linkat"):
        return '"%s"' % COMPANION in arguments.split(",", 3)[3]
    return name == "rename" and arguments.split(",")[1].strip() == '"%s"' % COMPANION


@unittest.skipUnless(have_strace(), NO_STRACE + "cannot see the order of the calls")
class SyncOrder(ScratchTest):
    FULL_DISK = ["-e", "inject=copy_file_range:error=ENOSPC:when=2+"]
    # name, earlier runs' keys, traced key, strace options, whether it succeeds
    CASES = [
        ("first run", [], b"1", [], True),
        ("rerun", [b"2"], b"1", [], True),
        ("first run, named temporary file", [], b"2", NO_UNNAMED_FILES, True),
        ("rerun, named temporary file", [b"1"], b"2", NO_UNNAMED_FILES, True),
        ("first run that fails and renames back", [], b"2", FULL_DISK, False),
    ]

    def test_file_before_its_name_directory_after_the_last_change(self):
        original = small_companion()
        for name, earlier, key, options, succeeds in self.CASES:
            with self.subTest(name):
                directory = os.path.realpath(self.scratch())
                write_companion(directory, original)
                for step in earlier:
                    self.assertEqual(run(directory, step).returncode, 0)
                result, calls = traced_calls(directory, key, options)
                self.assertEqual(result.returncode == 0, succeeds, describe(result))
                self.check_order(directory, calls, succeeds)

    def check_order(self, directory, calls, succeeds):
        changes = [i for i, (name, arguments) in enumerate(calls)
                   if name in NAME_CHANGES and "= -1" not in arguments]
        self.assertTrue(changes, "no name changed")
        directory_synced = [i for i, (name, arguments) in enumerate(calls)
                            if name in SYNCS and descriptor(arguments.split(",")[0])[1] == directory]
        self.assertTrue(directory_synced and directory_synced[-1] > changes[-1],
                        "the directory is not synced after the last name change: %s"
                        % [calls[i] for i in changes[-1:]])
        if not succeeds:
            return
        named = [i for i in changes if gives_the_name(*calls[i])]
        self.assertTrue(named, "nothing took the name %s" % COMPANION)
        # The descriptor the new file's bytes went to, synced before its name.
        written = {descriptor(arguments.split(",")[2])[0] for name, arguments in calls
                   if name == "copy_file_range"}
        file_synced = [i for i, (name, arguments) in enumerate(calls)
                       if name in SYNCS and descriptor(arguments.split(",")[0])[0] in written
                       and descriptor(arguments.split(",")[0])[1] != directory]
        self.assertTrue(file_synced and file_synced[0] < named[-1],
                        "the new file is not synced before it takes its name")


# --- another program at work on VORLA.EXE meanwhile ------------------------

# x86-64 system call numbers; the exchange is renameat2 with RENAME_EXCHANGE.
FSYNC, EXCHANGE = (74,), (316, "0x2")


@unittest.skipUnless(have_strace(), NO_STRACE + "cannot hold a run inside its window")
@unittest.skipUnless(os.uname().machine == "x86_64", "system call numbers of x86-64")
class ChangedMeanwhile(ScratchTest):
    """A rerun held between its check and its commit, or inside the
    exchange, while another program changes VORLA.EXE: refused, and that
    program's file kept."""
    CHANGED = (b"VORLASET: VORLA.EXE: changed by another program while VORLASET was at "
               b"work; left as it is\n")

    @staticmethod
    def write_in_place(path):
        with open(path, "r+b") as file:
            file.seek(100)
            file.write(b"their settings")

    @staticmethod
    def write_anew(path):
        data = read(path)
        os.unlink(path)
        with open(path, "wb") as file:
            file.write(data[:100] + b"their settings" + data[114:])

    # name, the call the run is held in, what the other program does
    CASES = [
        ("written in place before the commit", FSYNC, "fsync:when=1", write_in_place),
        ("deleted and written anew before the commit", FSYNC, "fsync:when=1", write_anew),
        # The second renameat2 of a rerun: the first is the REN's, which
        # finds the backup there and renames nothing.
        ("written in place just before the exchange", EXCHANGE, "renameat2:when=2",
         write_in_place),
        ("deleted and written anew just before the exchange", EXCHANGE, "renameat2:when=2",
         write_anew),
    ]

    def test_the_other_programs_file_is_kept(self):
        original = small_companion()
        for name, number, call, change in self.CASES:
            with self.subTest(name):
                directory = self.scratch()
                write_companion(directory, original)
                self.assertEqual(run(directory, b"1").returncode, 0)
                companion = os.path.join(directory, COMPANION)
                syscall, when = call.split(":")
                hold = ["-e", "inject=%s:delay_enter=3000000:%s" % (syscall, when)]
                keys = os.path.join(self.scratch(), "keys")
                with open(keys, "wb") as file:
                    file.write(b"2")
                with open(keys, "rb") as stdin:
                    process = subprocess.Popen(
                        ["strace", "-f", "-qq", "-o", os.devnull] + hold + [robust.PROGRAM],
                        cwd=directory, stdin=stdin, stdout=subprocess.PIPE,
                        stderr=subprocess.PIPE, preexec_fn=robust.reset_signals,
                        env=robust.program_environment("dumb"))
                self.assertTrue(robust.held_at(process.pid, number),
                                "the run never reached %s" % call)
                change(companion)
                theirs = read(companion)
                out, err = process.communicate(timeout=60)
                self.assertEqual(process.returncode, 1, (out[-200:], err))
                self.assertEqual(err, self.CHANGED)
                self.assertEqual(read(companion), theirs, "the other program's file is gone")
                self.assertEqual(read(os.path.join(directory, BACKUP)), original)
                self.assertEqual(sorted(os.listdir(directory)), [COMPANION, BACKUP])


# --- a power cut after the run --------------------------------------------

def command(*arguments):
    return subprocess.run(arguments, capture_output=True, text=True)


def need(condition, why):
    if not condition:
        raise unittest.SkipTest(why)


class LoopImage:
    """A file system of its own on a loop device, mounted at `mount`."""

    def __init__(self, test, kind):
        self.test, self.kind = test, kind
        self.folder = test.scratch()
        self.image = os.path.join(self.folder, "disk.img")
        self.mount = os.path.join(self.folder, "mnt")
        os.mkdir(self.mount)
        with open(self.image, "wb") as image:
            image.truncate(320 << 20)  # xfs needs 300 MiB
        made = command("mkfs." + kind, *({"ext4": ["-q", "-F"], "xfs": ["-q", "-f"],
                                         "btrfs": ["-q", "-f"]}[kind]), self.image)
        need(made.returncode == 0, "mkfs.%s failed: %s" % (kind, made.stderr.strip()))
        self.device = None
        self.attach(self.image, ["-o", "commit=2"] if kind == "btrfs" else [])

    def attach(self, image, options):
        attached = command("losetup", "--find", "--show", image)
        need(attached.returncode == 0, "no loop device: " + attached.stderr.strip())
        self.device = attached.stdout.strip()
        mounted = command("mount", *options, self.device, self.mount)
        if mounted.returncode != 0:
            command("losetup", "-d", self.device)
            self.device = None
            need(False, "cannot mount %s: %s" % (self.kind, mounted.stderr.strip()))

    def detach(self):
        if self.device is not None:
            command("umount", self.mount)
            command("losetup", "-d", self.device)
            self.device = None

    def commit_metadata(self):
        """The file system commits what it has promised, and writes back no
        more data than that: the next journal commit, forced by an fsync of
        an unrelated new file, or on btrfs the next timed commit."""
        if self.kind == "btrfs":
            time.sleep(3)
            return
        descriptor_ = os.open(os.path.join(self.mount, "unrelated"), os.O_CREAT | os.O_WRONLY)
        os.write(descriptor_, b"x")
        os.fsync(descriptor_)
        os.close(descriptor_)

    def cut_power(self):
        """Copies the image as the disk now stands, drops the running file
        system, and mounts the copy in its place."""
        copy = os.path.join(self.folder, "after-the-cut.img")
        shutil.copyfile(self.image, copy)
        self.detach()
        self.attach(copy, [])


@unittest.skipUnless(os.geteuid() == 0, "needs root for loop devices and mounts")
class PowerCut(ScratchTest):
    # The port name five bytes before a 4 KiB boundary, in the last piece.
    LENGTH = 3_000_000
    NAME_AT = 489 * 4096 - 5
    CASES = [("first run", [], b"2"), ("rerun", [b"1"], b"2")]

    def power_cut_after(self, kind):
        need(shutil.which("mkfs." + kind) is not None, "mkfs.%s is not installed" % kind)
        original = make_companion(self.LENGTH, self.NAME_AT)
        for name, earlier, key in self.CASES:
            with self.subTest(kind=kind, case=name):
                disk = LoopImage(self, kind)
                try:
                    directory = os.path.join(disk.mount, "vorla")
                    os.mkdir(directory)
                    write_companion(directory, original)
                    for step in earlier:
                        self.assertEqual(run(directory, step).returncode, 0)
                    os.sync()  # all that came before the run is on the disk
                    result = run(directory, key)
                    self.assertEqual(result.returncode, 0, describe(result))
                    disk.commit_metadata()
                    disk.cut_power()
                    self.assertEqual(sorted(os.listdir(directory)), [COMPANION, BACKUP])
                    self.assertEqual(read(os.path.join(directory, BACKUP)), original,
                                     "%s is not the original after the cut" % BACKUP)
                    after = read(os.path.join(directory, COMPANION))
                    self.assertTrue(after == rebuilt(original, key[0] - ord("0")),
                                    "%s is not the rebuild after the cut: %d bytes, %d zero"
                                    % (COMPANION, len(after), after.count(0)))
                finally:
                    disk.detach()

    def test_ext4(self):
        self.power_cut_after("ext4")

    def test_xfs(self):
        self.power_cut_after("xfs")

    def test_btrfs(self):
        self.power_cut_after("btrfs")


# --- the new file's rights ------------------------------------------------

NOBODY = 65534


FS_IOC_GETFLAGS = 0x80086601


def flags_of(path):
    """The inode flags lsattr shows, or None where the file system keeps none."""
    descriptor_ = os.open(path, os.O_RDONLY | os.O_NOFOLLOW)
    try:
        return int.from_bytes(fcntl.ioctl(descriptor_, FS_IOC_GETFLAGS, bytes(8))[:4],
                              sys.byteorder)
    except OSError:
        return None
    finally:
        os.close(descriptor_)


def rights_of(path):
    """Owner, group, mode, every extended attribute of a file, the access
    ACL among them, and its inode flags."""
    status = os.lstat(path)
    attributes = {name: os.getxattr(path, name, follow_symlinks=False)
                  for name in os.listxattr(path, follow_symlinks=False)}
    return (status.st_uid, status.st_gid, status.st_mode & 0o7777, attributes, flags_of(path))


def tool(*arguments):
    """Runs one of the acl, attr or libcap tools; the test fails if it does."""
    result = command(*arguments)
    if result.returncode != 0:
        raise AssertionError("%s: %s" % (" ".join(arguments), result.stderr.strip()))


def has_flags(directory, letters):
    """lsattr shows each of `letters` on VORLA.EXE; the test fails if not."""
    shown = command("lsattr", os.path.join(directory, COMPANION)).stdout.split()
    if not shown or not all(letter in shown[0] for letter in letters):
        raise AssertionError("lsattr shows %r, not the flags %s" % (shown, letters))


def nobodys(directory):
    """The directory and VORLA.EXE handed to the user nobody."""
    os.chown(directory, NOBODY, NOBODY)
    os.chown(os.path.join(directory, COMPANION), NOBODY, NOBODY)


class Rights(ScratchTest):
    RIGHTS_LINE = (b"VORLASET: VORLA.EXE: the new file's access rights could not be set\n")
    # name, what is done to the directory before the first run (as root),
    # whether the run is a rerun (what is done between the runs), whether
    # nobody runs it, the line when the run is refused, and the file system
    # of a loop image it runs on, where not the temporary directory's
    KEEPS = [
        ("an access ACL", lambda d: tool("setfacl", "-m", "u:nobody:rw",
                                         os.path.join(d, COMPANION)), None, False, None),
        ("an access ACL, on a rerun", lambda d: None,
         lambda d: tool("setfacl", "-m", "u:nobody:rw,g::r", os.path.join(d, COMPANION)),
         False, None),
        ("no ACL where the directory has a default one",
         lambda d: tool("setfacl", "-d", "-m", "u:nobody:rwx", d), None, False, None),
        ("set-ID bits for an owner who is not root",
         lambda d: (nobodys(d), os.chmod(os.path.join(d, COMPANION), 0o6755)), None, True, None),
        ("set-ID bits for an owner who is not root, on a rerun", nobodys,
         lambda d: os.chmod(os.path.join(d, COMPANION), 0o6755), True, None),
        ("a user attribute", lambda d: tool("setfattr", "-n", "user.origin", "-v", "test",
                                            os.path.join(d, COMPANION)), None, False, None),
        ("a capability", lambda d: tool("setcap", "cap_net_raw+ep", os.path.join(d, COMPANION)),
         None, False, None),
        ("the replaced file's mode, on a rerun", lambda d: None,
         lambda d: os.chmod(os.path.join(d, COMPANION), 0o600), False, None),
        ("a capability a user may not set",
         lambda d: (nobodys(d), tool("setcap", "cap_net_raw+ep", os.path.join(d, COMPANION))),
         None, True,
         b"VORLASET: VORLA.EXE: the new file could not be given its extended attribute"
         b" security.capability: Operation not permitted\n"),
        ("an owner the user cannot keep",
         lambda d: (os.chown(d, NOBODY, NOBODY), os.chmod(os.path.join(d, COMPANION), 0o755)),
         None, True,
         b"VORLASET: VORLA.EXE: owned by user 0, group 0, which this user cannot give a new"
         b" file; run VORLASET as user 0 in group 0, or as root\n"),
        ("the flags no dump and no atime updates",
         lambda d: tool("chattr", "+d", "+A", os.path.join(d, COMPANION)), None, False, None,
         "ext4"),
        ("the flags no dump and no atime updates, on a rerun",
         lambda d: tool("chattr", "+d", "+A", os.path.join(d, COMPANION)),
         lambda d: has_flags(d, "dA"), False, None, "ext4"),
    ]

    @unittest.skipUnless(os.geteuid() == 0, "needs root, to own files as another user")
    def test_every_right_kept_or_the_run_refused(self):
        need(shutil.which("setfacl") and shutil.which("setfattr") and shutil.which("setcap"),
             "acl, attr or libcap2-bin is not installed")
        original = small_companion()
        for name, before, between, by_nobody, refusal, *where in self.KEEPS:
            with self.subTest(name):
                directory = self.place(*where)
                write_companion(directory, original)
                before(directory)
                if between is not None:
                    self.assertEqual(run(directory, b"1").returncode, 0)
                    between(directory)
                model = rights_of(os.path.join(directory, COMPANION))
                files = robust.snapshot(directory)
                result = robust.run(directory, b"2", user="nobody" if by_nobody else None)
                if refusal is not None:
                    self.assertEqual((result.returncode, result.stderr), (1, refusal))
                    self.assertEqual(robust.snapshot(directory), files)
                else:
                    self.assertEqual(result.returncode, 0, describe(result))
                    self.assertEqual(read(os.path.join(directory, COMPANION)),
                                     rebuilt(original, 2))
                self.assertEqual(rights_of(os.path.join(directory, COMPANION)), model)
    def place(self, kind=None):
        """A directory of its own: in the temporary directory, or on a
        loop image of that file system, one a test."""
        if kind is None:
            return self.scratch()
        need(shutil.which("mkfs." + kind) and shutil.which("chattr") and shutil.which("lsattr"),
             "mkfs.%s or e2fsprogs' chattr and lsattr is not installed" % kind)
        if kind not in self.images:
            disk = LoopImage(self, kind)
            self.addCleanup(disk.detach)
            self.images[kind] = disk
        return tempfile.mkdtemp(dir=self.images[kind].mount)

    def setUp(self):
        self.images = {}

    # name, the mode change as the file system answers it
    CASES = [
        ("refused", ["-e", "inject=fchmod:error=EPERM"]),
        ("an I/O error", ["-e", "inject=fchmod:error=EIO"]),
        ("a yes that changes nothing", ["-e", "inject=fchmod:retval=0"]),
    ]

    @unittest.skipUnless(have_strace(), NO_STRACE + "cannot make fchmod fail")
    def test_mode_not_given_fails_the_run_and_keeps_the_files(self):
        original = small_companion()
        for name, options in self.CASES:
            for earlier in ([], [b"1"]):
                with self.subTest(name, rerun=bool(earlier)):
                    directory = self.scratch()
                    write_companion(directory, original)
                    for step in earlier:
                        self.assertEqual(run(directory, step).returncode, 0)
                    before = robust.snapshot(directory)
                    result = run(directory, b"2", strace=options)
                    self.assertEqual(result.returncode, 1, describe(result))
                    self.assertEqual(result.stderr, self.RIGHTS_LINE)
                    self.assertEqual(robust.snapshot(directory), before)

    @unittest.skipUnless(have_strace(), NO_STRACE + "cannot make fchmod fail")
    def test_mode_of_a_file_that_keeps_it_already(self):
        # The new file is made with mode 0600: a 0600 companion needs no change.
        original = small_companion()
        directory = self.scratch()
        write_companion(directory, original, mode=0o600)
        result = run(directory, b"2", strace=self.CASES[0][1])
        self.assertEqual(result.returncode, 0, describe(result))
        self.assert_done(directory, original, 2, "mode 0600", mode=0o600)

    FLAG_REFUSED = (b"VORLASET: VORLA.EXE: the new file could not be given its flag no dump"
                    b" (chattr +d): Operation not permitted\n")

    def flagged(self, original, earlier):
        """A directory on an ext4 image with VORLA.EXE flagged no dump and
        no atime updates, and the earlier runs taken."""
        directory = self.place("ext4")
        write_companion(directory, original)
        tool("chattr", "+d", "+A", os.path.join(directory, COMPANION))
        for step in earlier:
            self.assertEqual(run(directory, step).returncode, 0)
        return directory

    @staticmethod
    def first_flags_set(directory):
        """Which of the run's ioctl calls is its first FS_IOC_SETFLAGS,
        counted from 1 as strace's injection counts them."""
        with tempfile.NamedTemporaryFile(prefix="vorlaset-trace-") as trace:
            subprocess.run(["strace", "-f", "-qq", "-e", "trace=ioctl", "-o", trace.name,
                            robust.PROGRAM], cwd=directory, input=b"2", capture_output=True,
                           timeout=60, preexec_fn=robust.reset_signals,
                           env=robust.program_environment("dumb"))
            with open(trace.name, encoding="utf-8", errors="replace") as text:
                calls = [line for line in text.read().splitlines() if " ioctl(" in line]
        setting = [at for at, line in enumerate(calls, 1) if "FS_IOC_SETFLAGS" in line]
        if not setting:
            raise AssertionError("no FS_IOC_SETFLAGS among %r" % calls)
        return setting[0]

    @unittest.skipUnless(os.geteuid() == 0 and have_strace(),
                         "needs root for a loop image, and strace to refuse a flag")
    def test_a_flag_refused_fails_the_run_and_keeps_the_files(self):
        # The first FS_IOC_SETFLAGS and every ioctl after it refused, as a
        # file system refuses a flag: counted in a directory made alike.
        original = small_companion()
        for earlier in ([], [b"1"]):
            with self.subTest(rerun=bool(earlier)):
                at = self.first_flags_set(self.flagged(original, earlier))
                directory = self.flagged(original, earlier)
                before = robust.snapshot(directory)
                flags = {name: flags_of(os.path.join(directory, name)) for name in before}
                result = run(directory, b"2",
                             strace=["-e", "inject=ioctl:error=EPERM:when=%d+" % at])
                self.assertEqual((result.returncode, result.stderr), (1, self.FLAG_REFUSED))
                self.assertEqual(robust.snapshot(directory), before)
                self.assertEqual({name: flags_of(os.path.join(directory, name))
                                  for name in before}, flags)


@unittest.skipUnless(os.geteuid() == 0, "needs root to mount FAT through FUSE")
class FatThroughFuse(ScratchTest):
    def test_first_run_and_rerun(self):
        need(shutil.which("fusefat") and shutil.which("mkfs.fat"),
             "fusefat or mkfs.fat is not installed")
        folder = self.scratch()
        image, mount = os.path.join(folder, "fat.img"), os.path.join(folder, "mnt")
        os.mkdir(mount)
        with open(image, "wb") as file:
            file.truncate(20 << 20)
        self.assertEqual(command("mkfs.fat", image).returncode, 0)
        mounted = command("fusefat", "-o", "rw+", image, mount)
        need(mounted.returncode == 0, "cannot mount through FUSE: " + mounted.stderr.strip())
        try:
            original = small_companion()
            with open(os.path.join(mount, COMPANION), "wb") as file:
                file.write(original)
            mode = os.stat(os.path.join(mount, COMPANION)).st_mode & 0o7777
            for key in (b"2", b"1"):
                result = run(mount, key)
                self.assertEqual(result.returncode, 0, describe(result))
                self.assert_done(mount, original, key[0] - ord("0"), "FAT", mode=mode)
        finally:
            command("umount", mount)


if __name__ == "__main__":
    robust.main(__doc__)
