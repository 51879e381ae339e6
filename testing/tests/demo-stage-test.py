#!/usr/bin/env python3
"""demo-stage-test.py --build <folder> --source <folder>

The demo's stage is closed (testing/yarltest/demo_stage.py, scripts/demo.sh):

- the stage has a network namespace of its own: the world's mock cloud and
  proxy answer on the stage's loopback, while from outside the stage their
  ports cannot be reached; the X display reaches the stage through its one
  socket, bound read-only: a process of the stage's user connects to the
  server through it, nothing inside changes the socket's owner or mode,
  and no other socket of the machine's folder is shown.  So it is for the
  tests' bounded runs and for the demo's run attached to a terminal;
- the display's socket is taken only when its folder is root's with the
  sticky bit (not a link to one) and it is a socket (not a link to one)
  owned by the user its server runs as, that user root or the caller;
  anything else is refused with its reason;
- a display whose server asks for no cookie is carried without one; one
  that asks for a cookie the caller lacks is refused saying which;
- the demo's lines: after a refused address its advice names only a link
  the page has, and what the stage's browser did comes in the order it
  happened among the pages, the browser writing its callback down as it
  makes it.

It runs as root, as CI does, in a mount namespace of its own with a /tmp
of its own: the X servers it starts put their sockets there alone.
"""

import contextlib
import errno
import io
import json
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

from yarltest import arguments
from yarltest import bounds
from yarltest import demo_stage
from yarltest import stage as S
from yarltest import staging
from yarltest import wizard_stage as W
from yarltest import xdisplay

ARGS = arguments.parse("build", "source")
BUILD, SOURCE = ARGS.build, ARGS.source
SELF = [os.path.abspath(__file__)] + ARGS.named
DEMO_STAGE = os.path.join(SOURCE, "testing", "yarltest", "demo_stage.py")
REPORT_VARIABLE = "YARL_DEMO_STAGE_REPORT"
PRIVATE_MARK = "YARL_DEMO_STAGE_PRIVATE"
NOBODY = 65534
# A process's start or end, a listener's answer: one step.
DEADLINE = bounds.STEP
# A staged world is built within this, on a loaded two-core machine: its
# peers' starts, more than one step.
WORLD_DEADLINE = 2 * bounds.STEP


def attempt(action):
    """"done", or the name of the error the action raised."""
    try:
        action()
    except OSError as e:
        return errno.errorcode.get(e.errno, str(e.errno))
    return "done"


def as_user(account, action):
    """The status `action()` answers in a child process of the account's
    user (255 when it raises)."""
    pid = os.fork()
    if pid == 0:
        status = 255
        try:
            os.setgroups([])
            os.setgid(account.pw_gid)
            os.setuid(account.pw_uid)
            status = action()
        finally:
            os._exit(status)
    return os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])


def closed_world(stage):
    """Inside the stage's namespaces: the world without the program, on the
    display that DISPLAY names, with the proxy; writes what it found as one
    line of JSON to $YARL_DEMO_STAGE_REPORT and waits to be killed."""
    try:
        # Opened before the chroot, which hides this side's folders.
        report = open(os.environ[REPORT_VARIABLE], "w")
        server = staging.open_display_socket(os.environ["DISPLAY"], os.geteuid())
        try:
            world = W.build_world(stage, BUILD, SOURCE, x11_socket=server, program=False)
        finally:
            server.close()
        ports = [world.port, int(world.start_proxy().rsplit(":", 1)[1])]
        path = os.path.join(staging.X_SOCKETS, server.name)
        facts = dict(staging.namespace_ids(), mount=stage.mount, ports=ports,
                     inside=[W.accepts(port) for port in ports], sockets=sorted(os.listdir(staging.X_SOCKETS)),
                     user=as_user(world.account, lambda: staging.x_setup_status(path)),
                     chmod=attempt(lambda: os.chmod(path, 0o700)),
                     chown=attempt(lambda: os.chown(path, world.account.pw_uid, -1)))
        report.write(json.dumps(facts) + "\n")
        report.close()
        S.wait_until(lambda: False, 600, "being killed")
    finally:
        stage.close()
    return 0


def remove_empty_folder(path):
    """Removes a stage's mount point left behind by a killed run (an empty
    folder here: its tmpfs lay in the stage's mount namespace alone)."""
    with contextlib.suppress(OSError):
        os.rmdir(path)


class ClosedStageTest(unittest.TestCase):
    def test_the_stage_alone_reaches_its_cloud_and_proxy_and_the_display_through_its_one_socket(self):
        server = xdisplay.Xvfb()
        self.addCleanup(server.stop)
        # Another display of the machine, whose socket the stage must not
        # show.
        other = xdisplay.Xvfb()
        self.addCleanup(other.stop)
        os.environ["DISPLAY"] = server.display
        path = os.path.join(staging.X_SOCKETS, "X%d" % server.number)
        before = os.lstat(path)
        # The tests run a stage bounded; the demo attached to a terminal,
        # where Ctrl-C reaches it (a process group of its own, SIGINT not
        # ignored).
        cases = [("bounded", "--world", {}),
                 ("attached", "--world-attached", dict(start_new_session=True, preexec_fn=lambda: signal.signal(
                     signal.SIGINT, signal.SIG_DFL)))]
        for what, scenario, popen_args in cases:
            with self.subTest(what):
                folder = tempfile.mkdtemp(prefix="demo-stage-")
                self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
                process, facts = staging.start_reporting([sys.executable] + SELF + [scenario], REPORT_VARIABLE,
                                                         folder, WORLD_DEADLINE, **popen_args)
                self.addCleanup(remove_empty_folder, facts["mount"])
                self.addCleanup(lambda p=process: p.poll() is None and (p.kill(), p.wait()))
                self.assertEqual(facts["inside"], [True, True], "the cloud and the proxy from inside the stage")
                self.assertEqual([W.accepts(port) for port in facts["ports"]], [False, False],
                                 "the cloud and the proxy from outside the stage")
                self.assertEqual(facts["sockets"], ["X%d" % server.number])
                self.assertEqual(facts["user"], staging.X_SETUP_SUCCESS)
                self.assertEqual((facts["chmod"], facts["chown"]), ("EROFS", "EROFS"))
                staging.kill_staging(process, facts, init=False)
        after = os.lstat(path)
        self.assertEqual((after.st_mode, after.st_uid, after.st_gid), (before.st_mode, before.st_uid, before.st_gid))


class Listener:
    """A Unix socket listening at `path`, bound by a process of the user
    `uid`; ended with close()."""

    def __init__(self, path, uid):
        code = ("import socket, sys\ns = socket.socket(socket.AF_UNIX)\ns.bind(sys.argv[1])\ns.listen()\n"
                "print('ready', flush=True)\nsys.stdin.read()\n")
        self.process = subprocess.Popen(["setpriv", "--reuid", str(uid), "--regid", str(uid), "--clear-groups",
                                         sys.executable, "-c", code, path], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        if not select.select([self.process.stdout], [], [], DEADLINE)[0] or \
                self.process.stdout.readline() != "ready\n":
            self.close()
            raise RuntimeError("no listener at %s within %d s" % (path, DEADLINE))

    def close(self):
        self.process.stdin.close()
        try:
            self.process.wait(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()


class DisplaySocketTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = xdisplay.Xvfb()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def folder(self, mode=0o1777, uid=0):
        """A folder for the display's socket, as /tmp/.X11-unix is one."""
        path = tempfile.mkdtemp(prefix="x-sockets-")
        self.addCleanup(shutil.rmtree, path, ignore_errors=True)
        os.chown(path, uid, -1)
        os.chmod(path, mode)
        return path

    def listen(self, path, uid):
        self.addCleanup(Listener(path, uid).close)

    def test_the_display_s_socket_is_taken_only_from_a_sticky_folder_of_root_s_and_its_server_s_user(self):
        number = self.server.number
        name = "X%d" % number
        own = os.path.join(staging.X_SOCKETS, name)

        def linked(folder):
            os.link(own, os.path.join(folder, name))

        def symbolic(folder):
            os.symlink(own, os.path.join(folder, name))

        def regular(folder):
            open(os.path.join(folder, name), "w").close()

        def other_owner(folder):
            self.listen(os.path.join(folder, name), 0)
            os.chown(os.path.join(folder, name), NOBODY, -1)

        def stale(folder):
            with socket.socket(socket.AF_UNIX) as s:
                s.bind(os.path.join(folder, name))

        def link_to_folder(folder):
            linked(folder)
            link = folder + "-link"
            os.symlink(folder, link)
            self.addCleanup(os.remove, link)
            return link

        # (what, the folder's mode and owner, what goes there, the refusal
        # or None); `{f}` is the folder, `{s}` the socket's path.
        cases = [
            ("the server's own socket", 0o1777, 0, linked, None),
            ("a symbolic link to it", 0o1777, 0, symbolic, "{s} is a symbolic link, not the X server's socket"),
            ("a file", 0o1777, 0, regular, "{s} is no socket"),
            ("a socket of another owner than its server's", 0o1777, 0, other_owner,
             "{s} is owned by user %d, not by the user its X server runs as (0)" % NOBODY),
            ("a server of another user", 0o1777, 0, lambda f: self.listen(os.path.join(f, name), NOBODY),
             "the X server on {s} runs as user %d, neither root nor the caller (user 0)" % NOBODY),
            ("a socket no server listens on", 0o1777, 0, stale, "the X socket {s}: no X server listens on it"),
            ("no socket", 0o1777, 0, lambda f: None,
             "the X server of display :%d has no socket {s} (one listening on an abstract socket alone cannot be "
             "reached from the stage's network namespace)" % number),
            ("a folder without the sticky bit", 0o777, 0, linked,
             "{f} is not a folder of root's with the sticky bit (owner 0, mode 0777): another user could have put "
             "the display's socket there"),
            ("a folder of another user", 0o1777, NOBODY, linked,
             "{f} is not a folder of root's with the sticky bit (owner %d, mode 1777): another user could have put "
             "the display's socket there" % NOBODY),
            ("a symbolic link to a folder", 0o1777, 0, link_to_folder,
             "{f} is a symbolic link, not the folder of the X sockets"),
        ]
        for what, mode, uid, put, refusal in cases:
            with self.subTest(what):
                folder = self.folder(mode, uid)
                folder = put(folder) or folder
                socket_path = os.path.join(folder, name)
                try:
                    found = staging.open_display_socket(":%d" % number, 0, folder)
                except staging.DisplayError as e:
                    self.assertEqual(str(e), (refusal or "taken").format(f=folder, s=socket_path))
                    continue
                self.addCleanup(found.close)
                self.assertIsNone(refusal, "taken")
                self.assertEqual((found.number, found.server_uid, found.name), (number, 0, name))
                self.assertEqual(staging.x_setup_status(found.address), staging.X_SETUP_SUCCESS)

    def test_a_display_that_asks_for_no_cookie_is_carried_without_one(self):
        folder = self.folder(0o755)
        cookie = os.urandom(16)

        def authority(name, number, data):
            path = os.path.join(folder, name)
            with open(path, "wb") as f:
                f.write(xdisplay.xauthority_bytes([(xdisplay.XAUTH_FAMILY_LOCAL, socket.gethostname().encode(),
                                                    number, xdisplay.XAUTH_COOKIE_NAME, data)]))
            return path

        server_auth = os.path.join(folder, "server")
        with open(server_auth, "wb") as f:
            f.write(xdisplay.xauthority_bytes([(xdisplay.XAUTH_FAMILY_WILD, b"", b"", xdisplay.XAUTH_COOKIE_NAME,
                                                cookie)]))
        with xdisplay.Xvfb(auth=server_auth) as asking:
            missing = os.path.join(folder, "no-such-file")
            other = str(asking.number + 1).encode()
            # (what, the display, the caller's Xauthority file, the refusal
            # or None): through the check scripts/demo.sh runs first.
            cases = [
                ("no cookie asked, no file", self.server, missing, None),
                ("no cookie asked, none for it", self.server, authority("other-free", other, cookie), None),
                ("a cookie asked, no file", asking, missing,
                 "demo: no X authority cookie: cannot read %s (No such file or directory)\n" % missing),
                ("a cookie asked, none for it", asking, authority("other", other, cookie),
                 "demo: no X authority cookie for display :%d of %s in %s\n" % (
                     asking.number, socket.gethostname(), os.path.join(folder, "other"))),
                ("a cookie asked, its cookie", asking, authority("right", str(asking.number).encode(), cookie), None),
            ]
            for what, server, xauthority, refusal in cases:
                with self.subTest(what):
                    env = {name: value for name, value in os.environ.items() if name != "SUDO_USER"}
                    env.update(DISPLAY=server.display, XAUTHORITY=xauthority)
                    done = subprocess.run([sys.executable, DEMO_STAGE, "check"], env=env, stdin=subprocess.DEVNULL,
                                          capture_output=True, text=True, timeout=DEADLINE)
                    self.assertEqual((done.returncode, done.stdout, done.stderr),
                                     (1 if refusal else 0, "", refusal or ""))


class ScriptedRun:
    """The wizard, its automation socket and the stage's world as the
    demo's `follow` sees them, one look after another: each look a page
    shown and the browser's record so far.  Every element but a page is
    shown and labelled with its own name."""

    BASE = "https://127.0.0.1:4433"
    pid = 1

    def __init__(self, looks):
        self.looks = looks
        self.at = -1

    def poll(self):
        self.at += 1
        return None if self.at < len(self.looks) else 0

    def wait(self):
        return 0

    def ui(self, pid):
        return self

    def close(self):
        pass

    def command(self, line):
        path = line.split()[1].split(".", 1)[1]
        if "." in path:
            return ["shown 1", "label " + path.rsplit(".", 1)[1]]
        return ["shown %d" % (path == self.looks[self.at][0])]

    def browser_record(self):
        return list(self.looks[self.at][1])

    def portal(self, sign_up=False):
        return self.BASE + (W.SIGN_UP_PORTAL if sign_up else W.SIGN_IN_PORTAL)


class DemoLinesTest(unittest.TestCase):
    def test_the_advice_after_a_refused_address_names_only_a_link_the_page_has(self):
        world = ScriptedRun([])
        licence = "https://www.example.com/legal/#eulas"
        other = world.portal(True) + "?state=abc"
        refused = ("The stage's browser was given %s and refused it: it answers only the sign-in portal.  The wizard "
                   "says in a box that it could not open the address; ")
        # (what, the address; the line), the road signing in: a page's
        # link goes on on its page, and only the signing-in page, which
        # opened the portal, has the link back, which it names as the page
        # does.
        cases = [
            ("a link of a page", licence, refused % licence + "\"OK\" closes it, and the page is as it was."),
            ("the other portal", other, refused % ("the sign-up portal (%s)" % world.portal(True)) +
             "after \"OK\", \"goback\" leads back."),
        ]
        for what, url, line in cases:
            with self.subTest(what):
                entry = {"url": url, "refused": True}
                self.assertEqual(demo_stage.browser_line(world, world, W.Road(), entry, None), line)

    def test_what_the_browser_did_comes_between_the_pages_in_the_order_it_happened(self):
        portal = ScriptedRun.BASE + W.SIGN_IN_PORTAL
        callback = W.URL_SCHEME + ":///install?state=abc&server=" + W.TICKET
        given = {"url": portal + "?state=abc", "refused": False}
        calling = {"calling": callback}
        called = {"callback": callback, "xdgOpen": 0}
        lines = ["[signInChoose]", "[signingIn]",
                 "The stage's browser was given the sign-in portal (%s) and answers it at once, as if you had "
                 "signed in there." % portal,
                 "The stage's browser calls the wizard back (%s)." % callback,
                 "[applyToken]", "[settings]"]
        # The looks of the demo: what the browser did may come to light in
        # the same look as the page before it or the page after it.
        cases = [
            ("the address found with the page that opened it, the callback with the page it brought",
             [("signInChoose", []), ("signingIn", [given]), ("applyToken", [given, calling]),
              ("settings", [given, calling, called])]),
            ("the address and the callback found with the page that opened the address",
             [("signInChoose", []), ("signingIn", [given, calling]), ("applyToken", [given, calling]),
              ("applyToken", [given, calling, called]), ("settings", [given, calling, called])]),
        ]
        for what, looks in cases:
            with self.subTest(what):
                out = io.StringIO()
                with mock.patch.object(demo_stage, "POLL_INTERVAL", 0), contextlib.redirect_stdout(out):
                    run = ScriptedRun(looks)
                    self.assertEqual(demo_stage.follow(run, run, W.Road(), None), 0)
                said = [line.strip() for line in out.getvalue().splitlines() if line.strip()]
                self.assertEqual([line.split("]")[0] + "]" if line.startswith("[") else line for line in said], lines)

    def test_the_browser_writes_its_callback_down_before_it_calls_back(self):
        folder = tempfile.mkdtemp(prefix="demo-browser-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        record, seen = os.path.join(folder, "record"), os.path.join(folder, "seen")
        portal = ScriptedRun.BASE + W.SIGN_IN_PORTAL
        settings = staging.write_file(os.path.join(folder, "browser.json"), json.dumps(
            {"portal": portal, "scheme": W.URL_SCHEME, "ticket": W.TICKET, "record": record,
             "deadline": bounds.STEP}))
        # xdg-open as the browser finds it: keeps the record as it stands
        # when the callback is opened.
        staging.write_file(os.path.join(folder, "bin", "xdg-open"), "#!/bin/sh\ncp %s %s\n" % (record, seen), 0o755)
        env = dict(os.environ, PATH=os.path.join(folder, "bin") + ":" + os.environ["PATH"])
        env[staging.BROWSER_SETTINGS_VARIABLE] = settings
        done = subprocess.run([sys.executable, staging.BROWSER, portal + "?state=abc"], env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=DEADLINE)
        self.assertEqual(done.returncode, 0, done.stderr)
        callback = W.URL_SCHEME + ":///install?state=abc&server=" + W.TICKET
        given, calling = {"url": portal + "?state=abc", "refused": False}, {"calling": callback}
        self.assertEqual(staging.read_json_lines(seen), [given, calling])
        self.assertEqual(staging.read_json_lines(record), [given, calling, {"callback": callback, "xdgOpen": 0}])


def private_tmp():
    """Runs the rest of this test in a mount namespace of its own, with a
    /tmp of its own."""
    if os.geteuid() != 0:
        sys.exit("demo-stage-test.py: the stage needs root (namespaces, mounts, chroot); run it as root, as CI does")
    if os.environ.get(PRIVATE_MARK) != "1":
        # Does not return: the same test again, inside.
        sys.argv = SELF + sys.argv[1:]
        staging.exec_in_namespace(PRIVATE_MARK)
    staging.run_tool(["mount", "-t", "tmpfs", "-o", "mode=1777", "demo-stage-tmp", "/tmp"], "mounting /tmp")


if __name__ == "__main__":
    scenarios = {"--world": False, "--world-attached": True}
    if len(sys.argv) == 2 and sys.argv[1] in scenarios:
        attached = scenarios[sys.argv[1]]
        sys.argv = SELF + sys.argv[1:]
        # The test kills the stage once it has looked; the bound is for a
        # stage that the test, itself killed, left behind.
        sys.exit(S.main(closed_world, timeout=None if attached else 300, attached=attached))
    private_tmp()
    unittest.main()
