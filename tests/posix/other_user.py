"""Our programs run as another user, wherever the checkout lies.

The checkout may stand where other users may not enter (Debian's /root is
0700), so a program that another user runs is first copied into a scratch
directory of its own under the temporary directory, which every user may
reach; the copy goes when the test process ends. The tests never assume
that another user can read the checkout.
"""

import atexit
import os
import pwd
import shutil
import tempfile

_COPIES = {}


def reachable(program):
    """A copy of `program` that every user may run: made once a process."""
    if program not in _COPIES:
        folder = tempfile.mkdtemp(prefix="vorlaset-program-")
        atexit.register(shutil.rmtree, folder, True)
        os.chmod(folder, 0o755)
        copy = os.path.join(folder, os.path.basename(program))
        shutil.copyfile(program, copy)
        os.chmod(copy, 0o755)
        _COPIES[program] = copy
    return _COPIES[program]


def as_user(name):
    """A function for a child before it runs the program: it becomes the
    user `name`, with that user's group and no other."""
    user = pwd.getpwnam(name)

    def become():
        os.setgroups([])
        os.setgid(user.pw_gid)
        os.setuid(user.pw_uid)
    return become
