#!/usr/bin/env python3
"""demo-refusal-test.py --source <folder>

scripts/demo.sh refuses before it builds anything, with status 1 and a
message that says why: run by an ordinary user it says how to run it
(through sudo, keeping DISPLAY and XAUTHORITY); as root it needs a display
of this machine's own, not one over TCP, which the stage's network
namespace cannot reach (the display's socket and cookie are checked by
demo-stage-test.py, against X servers of its own).  Each case runs the
script with a build folder that must not come into being.  The ordinary
user is "nobody" when this runs as root, as CI does, and this test's own
user otherwise; root is this test's user when it is root, and otherwise root of
a user namespace of its own (unshare --map-root-user).
"""

import os
import shutil
import socket
import subprocess
import tempfile
import unittest

from yarltest import arguments
from yarltest import bounds
from yarltest import xdisplay

SOURCE = arguments.parse("source").source

DEMO = os.path.join(SOURCE, "scripts", "demo.sh")
NOBODY = 65534
# The script's refusal: one step.
DEADLINE = bounds.STEP
HOW = "sudo --preserve-env=DISPLAY,XAUTHORITY scripts/demo.sh"


def as_ordinary_user():
    if os.geteuid() != 0:
        return []
    return ["setpriv", "--reuid", str(NOBODY), "--regid", str(NOBODY), "--clear-groups"]


def as_root():
    return [] if os.geteuid() == 0 else ["unshare", "--map-root-user"]


class DemoRefusalTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="demo-refusal-")
        os.chmod(self.folder, 0o755)
        self.addCleanup(shutil.rmtree, self.folder)
        self.build = os.path.join(self.folder, "build")

    def cookie_file(self, number):
        path = os.path.join(self.folder, "Xauthority")
        with open(path, "wb") as f:
            f.write(xdisplay.xauthority_bytes([(xdisplay.XAUTH_FAMILY_LOCAL, socket.gethostname().encode(),
                                                str(number).encode(), xdisplay.XAUTH_COOKIE_NAME, os.urandom(16))]))
        return path

    def test_the_demo_refuses_without_root_or_a_display_of_this_machine_s_own(self):
        # Each refusal is all the script writes.
        cases = [
            ("an ordinary user", as_ordinary_user(), {"DISPLAY": ":5", "XAUTHORITY": self.cookie_file(5)},
             "demo.sh: the stage needs root (namespaces, mounts, chroot and a user of its own); run it as\n"
             "  %s\n" % HOW),
            ("no display", as_root(), {},
             "demo: no X display: DISPLAY is not set (run it from a desktop session, with "
             "sudo --preserve-env=DISPLAY,XAUTHORITY)\n"),
        ] + [("a display over TCP (%s)" % display, as_root(), {"DISPLAY": display},
              "demo: DISPLAY=%s reaches its X server over TCP (as ssh forwards a display), which the stage's "
              "network namespace cannot reach: it takes a display of this machine's own (:N) through its socket "
              "in /tmp/.X11-unix\n" % display)
             for display in ("elsewhere:0", "localhost:10.0")]
        for what, prefix, variables, refusal in cases:
            with self.subTest(what):
                env = {name: value for name, value in os.environ.items()
                       if name not in ("DISPLAY", "XAUTHORITY", "SUDO_USER")}
                env.update(variables, YARL_BUILD_DIR=self.build)
                done = subprocess.run(prefix + [DEMO], env=env, cwd=SOURCE, stdin=subprocess.DEVNULL,
                                      capture_output=True, text=True, timeout=DEADLINE)
                self.assertEqual((done.returncode, done.stdout, done.stderr), (1, "", refusal))
                self.assertFalse(os.path.exists(self.build), "it built before it refused")


if __name__ == "__main__":
    unittest.main()
