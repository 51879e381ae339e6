#!/usr/bin/env python3
"""xdisplay-test.py --xinput <xinput> --fixture <x_window_fixture>

The X helpers of the tests in Python against a real X server: Xvfb on a
display of its own, ended by its process id, also when the test process
is killed, and serving on when the thread that started it ends (the
spawner they are forked from: a child starts with its caller's signal
mask, and a forked test process starts a spawner of its own); the xinput
tool finding the fixture window (title and class),
driving it with real input that arrives exactly as sent, reading its
place and pixels, and closing it as a window manager would; every
refusal of the tool a message of its own, with nothing sent; and
Xauthority files written and read in their format.
"""

import os
import select
import signal
import struct
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest
import zlib

from yarltest import arguments
from yarltest import bounds
from yarltest import spawner
from yarltest import xdisplay

ARGS = arguments.parse("xinput", "fixture")
XINPUT, FIXTURE = ARGS.xinput, ARGS.fixture

# Generous: only a hang reaches it on a loaded machine.
DEADLINE = bounds.STEP
# The fixture window's lifetime, in seconds: the test's CTest time-out, so
# that it outlives every step of a run however loaded the machine (one
# took over 60 s to reach its last), and still ends by itself should the
# test be killed.
FIXTURE_LIFETIME = 300


read_png = xdisplay.read_png


def write_png(path, width, height, colour):
    """An 8-bit RGB PNG whose pixel (x, y) is colour(x, y)."""
    raw = b"".join(b"\0" + b"".join(bytes(colour(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def assert_a_killed_test_process_leaves_nothing(test, what, body, *args):
    """Runs `body` in a test process of its own (xdisplay and spawner
    loaded, sys.argv its `args`), which prints the pid of the process
    `what` it started and then sleeps; kills that test process and asserts
    that `what` ran until then and ends too."""
    script = textwrap.dedent("""
        import sys, time
        from yarltest import spawner
        from yarltest import xdisplay
        """) + textwrap.dedent(body) + "time.sleep(600)\n"
    starter = subprocess.Popen([sys.executable, "-c", script, *args], stdout=subprocess.PIPE, text=True)
    try:
        ready = select.select([starter.stdout], [], [], DEADLINE)[0]
        test.assertTrue(ready, "the test process named no %s" % what)
        line = starter.stdout.readline()
        test.assertTrue(line, "the test process named no %s (status %s)" % (what, starter.poll()))
        pid = int(line)
        # Opened while it runs: its number cannot be another's.
        ended = os.pidfd_open(pid)
    finally:
        starter.kill()
        starter.wait()
        starter.stdout.close()
    try:
        test.assertTrue(select.select([ended], [], [], DEADLINE)[0], "%s %d still runs" % (what, pid))
    finally:
        os.close(ended)


def read_refusals():
    """The refused starts both Xvfb starters share
    (data/xvfb-refusals.txt): [(kind, what, message)]."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "xvfb-refusals.txt")
    refusals = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            kind, rest = line.split(" | ", 1)
            what, message = rest.rsplit(" | ", 1)
            refusals.append((kind, what, message.replace("\\n", "\n")))
    return refusals


def children():
    """The processes this one has started and not reaped."""
    found = set()
    for task in os.listdir("/proc/self/task"):
        with open("/proc/self/task/%s/children" % task) as f:
            found.update(f.read().split())
    return found


class WindowFixture:
    """The fixture window and the lines it writes, read with a deadline."""

    def __init__(self, display, title, x, y, width, height, colour):
        self.process = subprocess.Popen([FIXTURE, "--display", display, title, str(x), str(y), str(width), str(height),
                                         colour, str(FIXTURE_LIFETIME)], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self._buffer = b""
        ready = self.lines(1)[0]
        assert ready.startswith("READY 0x"), ready
        self.id = int(ready.split()[1], 16)

    def lines(self, count):
        end = time.monotonic() + DEADLINE
        fd = self.process.stdout.fileno()
        while self._buffer.count(b"\n") < count:
            left = end - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                raise TimeoutError("the fixture wrote %r, not %d lines" % (self._buffer, count))
            chunk = os.read(fd, 4096)
            if not chunk:
                raise EOFError("the fixture ended after %r (status %s)" % (self._buffer, self.process.poll()))
            self._buffer += chunk
        lines = self._buffer.split(b"\n")
        self._buffer = b"\n".join(lines[count:])
        return [line.decode() for line in lines[:count]]

    def rest(self):
        """Everything it writes until it ends."""
        self.process.wait(timeout=DEADLINE)
        self._buffer += self.process.stdout.read()
        return self._buffer.decode().splitlines()

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.process.stdout.close()


class XvfbTest(unittest.TestCase):
    def test_servers_get_displays_of_their_own_and_end_by_pid(self):
        with xdisplay.Xvfb(width=640, height=480) as first, xdisplay.Xvfb(dpi=96) as second:
            self.assertRegex(first.display, r"^:[0-9]+$")
            self.assertNotEqual(first.display, second.display)
            self.assertTrue(first.running() and second.running())
            pid = first.pid
            # A client of the first server learns that it ended.  A new
            # connection to its display number would prove nothing: another
            # test's server may take the number as soon as it is free.
            with xdisplay.XInputSession(XINPUT, first.display) as client:
                client.move(1, 1)
                # Xvfb ends on SIGTERM through its own handler.
                self.assertIn(first.stop(), (0, -signal.SIGTERM))
                self.assertFalse(first.running())
                with self.assertRaises(ProcessLookupError):
                    os.kill(pid, 0)
                with self.assertRaisesRegex(xdisplay.XInputError, "X display " + first.display + ": .*the connection broke"):
                    client.windows("no such window")
            xdisplay.XInput(XINPUT, second.display).move(1, 1)

    def test_a_server_with_a_cookie_admits_only_clients_that_present_it(self):
        folder = tempfile.mkdtemp(prefix="xdisplay-auth-")
        self.addCleanup(lambda: [os.remove(os.path.join(folder, n)) for n in os.listdir(folder)] + [os.rmdir(folder)])
        cookie = os.urandom(16)

        def authority(name, number, data):
            # An Xauthority entry for any address.
            path = os.path.join(folder, name)
            with open(path, "wb") as f:
                f.write(xdisplay.xauthority_bytes([(xdisplay.XAUTH_FAMILY_WILD, b"", number, xdisplay.XAUTH_COOKIE_NAME,
                                                    data)]))
            return path

        with xdisplay.Xvfb(auth=authority("server", b"", cookie)) as server:
            number = str(server.number).encode()
            saved = os.environ.get("XAUTHORITY")
            self.addCleanup(lambda: os.environ.update(XAUTHORITY=saved) if saved is not None
                            else os.environ.pop("XAUTHORITY", None))
            cases = [("its cookie", authority("right", number, cookie), True),
                     ("another cookie", authority("wrong", number, os.urandom(16)), False),
                     ("its cookie for another display", authority("other", number + b"0", cookie), False),
                     ("no file", os.path.join(folder, "none"), False)]
            for what, path, admitted in cases:
                with self.subTest(what):
                    os.environ["XAUTHORITY"] = path
                    x = xdisplay.XInput(XINPUT, server.display)
                    if admitted:
                        x.move(1, 1)
                    else:
                        with self.assertRaisesRegex(xdisplay.XInputError, "refused the connection"):
                            x.move(1, 1)

    def test_a_stopped_server_keeps_no_descriptor_open_and_still_tells_its_output(self):
        before = sorted(os.listdir("/proc/self/fd"))
        server = xdisplay.Xvfb()
        self.addCleanup(server.stop)
        server.stop()
        self.assertEqual(sorted(os.listdir("/proc/self/fd")), before)
        self.assertIsInstance(server.log(), str)

    def test_a_server_started_on_a_thread_that_ends_keeps_serving(self):
        server = spawner.on_a_thread_that_ends(xdisplay.Xvfb)
        self.addCleanup(server.stop)
        # A round trip after the thread's end: a server killed then
        # answers none.
        xdisplay.XInput(XINPUT, server.display).move(1, 1)
        # Ended by stop(), not by a signal of the kernel's.
        self.assertIn(server.stop(), (0, -signal.SIGTERM))

    def test_a_killed_test_process_leaves_no_server(self):
        # Started on the test process's own thread, or on one that ended
        # before the kill.
        cases = [("its own thread", "server = xdisplay.Xvfb()"),
                 ("a thread that ended", "server = spawner.on_a_thread_that_ends(xdisplay.Xvfb)")]
        for what, start in cases:
            with self.subTest(what):
                assert_a_killed_test_process_leaves_nothing(self, "Xvfb", start + textwrap.dedent("""
                    # It still answers: it names itself only once it has
                    # outlived the thread that started it.
                    xdisplay.XInput(sys.argv[1], server.display).move(1, 1)
                    print(server.pid, flush=True)
                    """), XINPUT)

    def test_a_refused_start_says_why_and_leaves_nothing(self):
        # The table the C++ starter's test reads too.
        refusals = read_refusals()
        self.assertGreaterEqual(len(refusals), 10)
        saved_path = os.environ.get("PATH", "")
        self.addCleanup(os.environ.__setitem__, "PATH", saved_path)
        with tempfile.TemporaryDirectory() as folder:
            for kind, what, message in refusals:
                with self.subTest(kind=kind, what=what):
                    screen = {}
                    if kind == "screen":
                        screen = dict(zip(("width", "height", "depth", "dpi"), map(int, what.split())))
                    elif kind == "script":
                        # PATH holds the script's folder alone.
                        os.environ["PATH"] = folder
                        with open(os.path.join(folder, "Xvfb"), "w") as f:
                            f.write("#!/bin/sh\n" + what + "\n")
                        os.chmod(os.path.join(folder, "Xvfb"), 0o755)
                    elif kind == "missing":
                        os.environ["PATH"] = folder
                    else:
                        self.fail("no kind of case %s" % kind)
                    before = children()
                    try:
                        with self.assertRaises(xdisplay.XvfbError) as raised:
                            # The table's rule: 0.5 s where only waiting out
                            # the limit refuses, the bound of a step otherwise.
                            waits = "within" in message or "closed its display descriptor" in message
                            xdisplay.Xvfb(deadline=0.5 if waits else DEADLINE, **screen)
                    finally:
                        os.environ["PATH"] = saved_path
                        if os.path.exists(os.path.join(folder, "Xvfb")):
                            os.remove(os.path.join(folder, "Xvfb"))
                    self.assertIn(message, str(raised.exception))
                    # Nothing of the start is left, not even a child to
                    # reap.
                    self.assertEqual(children(), before)


class SpawnerTest(unittest.TestCase):
    def test_a_child_starts_with_the_signal_mask_of_the_thread_that_asked(self):
        # Not the spawner's, which blocks every signal: blocked signals
        # survive exec.
        for blocked in (set(), {signal.SIGUSR1, signal.SIGTERM}):
            with self.subTest(blocked=sorted(blocked)):
                def start():
                    signal.pthread_sigmask(signal.SIG_SETMASK, blocked)
                    return spawner.popen(["grep", "^SigBlk:", "/proc/self/status"], stdin=subprocess.DEVNULL,
                                         stdout=subprocess.PIPE, text=True)

                process = spawner.on_a_thread_that_ends(start)
                out, _ = process.communicate(timeout=DEADLINE)
                self.assertEqual(process.returncode, 0)
                self.assertEqual(int(out.split()[1], 16), sum(1 << (s - 1) for s in blocked), out)

    def test_a_forked_test_process_starts_a_spawner_of_its_own(self):
        # This process's spawner runs; the fork has no copy of its thread.
        self.assertEqual(spawner.popen(["true"]).wait(timeout=DEADLINE), 0)
        pid = os.fork()
        if pid == 0:
            try:
                os._exit(spawner.popen(["true"]).wait(timeout=DEADLINE))
            finally:
                os._exit(2)
        ended = os.pidfd_open(pid)
        try:
            if not select.select([ended], [], [], DEADLINE)[0]:
                os.kill(pid, signal.SIGKILL)
            self.assertEqual(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]), 0)
        finally:
            os.close(ended)


class XauthorityTest(unittest.TestCase):
    def test_entries_are_written_and_read_in_the_files_format(self):
        # Each entry: the family in two bytes, then the address, the
        # display number, the cookie's name and the cookie, each after its
        # length in two bytes, big-endian.
        entries = [(xdisplay.XAUTH_FAMILY_WILD, b"", b"", b"MIT-MAGIC-COOKIE-1", b"\x01\x02"),
                   (xdisplay.XAUTH_FAMILY_LOCAL, b"host", b"12", b"MIT-MAGIC-COOKIE-1", bytes(range(16)))]
        data = (b"\xff\xff" + b"\0\0" + b"\0\0" + b"\0\x12MIT-MAGIC-COOKIE-1" + b"\0\x02\x01\x02" +
                b"\x01\0" + b"\0\x04host" + b"\0\x0212" + b"\0\x12MIT-MAGIC-COOKIE-1" + b"\0\x10" + bytes(range(16)))
        self.assertEqual(xdisplay.xauthority_bytes(entries), data)
        self.assertEqual(xdisplay.read_xauthority(data), entries)
        self.assertEqual(xdisplay.read_xauthority(b""), [])
        cases = [(data[:1], "an entry is cut short at byte 0"), (data[:3], "an entry is cut short at byte 2"),
                 (data[:-1], "a field of 16 bytes runs past the end at byte %d" % (len(data) - 18))]
        for cut, message in cases:
            with self.subTest(cut=cut):
                with self.assertRaisesRegex(ValueError, message):
                    xdisplay.read_xauthority(cut)


class XInputTest(unittest.TestCase):
    def setUp(self):
        self.server = xdisplay.Xvfb()
        self.addCleanup(self.server.__exit__)
        self.x = xdisplay.XInput(XINPUT, self.server.display)
        self.fixture = WindowFixture(self.server.display, "Fixture Window", 40, 30, 120, 90, "336699")
        self.addCleanup(self.fixture.stop)

    def test_drives_and_reads_the_window_as_a_person_and_a_window_manager_would(self):
        fixture, x = self.fixture, self.x
        window = xdisplay.Window(fixture.id, 40, 30, 120, 90)
        self.assertEqual(x.wait_window("Fixture Window"), window)
        self.assertEqual(x.wait_window("XWindowFixture"), window)
        self.assertEqual(x.geometry(fixture.id), (40, 30, 120, 90))
        self.assertEqual(x.windows("XWindowFixture"), [(window, True)])
        self.assertEqual(x.windows("Nothing"), [])
        # Each input and the lines the window writes for it; a line too
        # many shows in the next comparison, the last one at the end.
        cases = [
            (lambda: x.click(50, 40), ["motion 10 10", "press 1 10 10", "release 1 10 10"]),
            (lambda: x.click(159, 119, 3), ["motion 119 89", "press 3 119 89", "release 3 119 89"]),
            (lambda: x.move(45, 31), ["motion 5 1"]),
            (lambda: x.key("a", ["control"]),
             ["key-press Control_L 0", "key-press a 4", "key-release a 4", "key-release Control_L 4"]),
            (lambda: x.key("Return"), ["key-press Return 0", "key-release Return 0"]),
            (lambda: x.type("Hi"),
             ["key-press Shift_L 0", "key-press H 1", "key-release H 1", "key-release Shift_L 1", "key-press i 0",
              "key-release i 0"]),
            # Several commands on one connection, in order.
            (lambda: x.run("move", 41, 31, "click", 42, 32),
             ["motion 1 1", "motion 2 2", "press 1 2 2", "release 1 2 2"]),
            # A drag: the button held over moves.
            (lambda: x.run("move", 41, 31, "press", 1, "move", 45, 35, "release", 1),
             ["motion 1 1", "press 1 1 1", "motion 5 5", "release 1 5 5"]),
        ]
        for action, lines in cases:
            with self.subTest(lines=lines):
                action()
                self.assertEqual(fixture.lines(len(lines)), lines)

        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "shot.png")
            x.screenshot(fixture.id, path)
            width, height, rows = read_png(path)
            self.assertEqual((width, height), (120, 90))
            wrong = [(px, py) for py, row in enumerate(rows) for px, pixel in enumerate(row)
                     if pixel != (0x33, 0x66, 0x99, 0xFF)]
            self.assertEqual(wrong, [])
            # Compared with an image by the tool: the pixels that differ
            # beyond the tolerance, and the rectangle around them.
            cases = [
                ({}, (0, None)),
                # Within the tolerance: the same.
                ({(0, 0): (0x33 + 24, 0x66, 0x99)}, (0, None)),
                ({(5, 7): (0, 0, 0), (9, 8): (0x33, 0x66 - 25, 0x99), (6, 20): (255, 255, 255)}, (3, (5, 7, 9, 20))),
            ]
            for changed, expected in cases:
                with self.subTest(changed=changed):
                    image = os.path.join(folder, "image.png")
                    write_png(image, 120, 90, lambda px, py: changed.get((px, py), (0x33, 0x66, 0x99)))
                    self.assertEqual(x.differences(fixture.id, image), expected)
            write_png(image, 119, 90, lambda px, py: (0x33, 0x66, 0x99))
            with self.assertRaises(xdisplay.XInputError) as raised:
                x.differences(fixture.id, image)
            self.assertIn("the window is 120x90, the image 119x90", str(raised.exception))

        # The focus taken away and given back, as another client or a
        # window manager would; "own" lasts as long as the tool runs.
        x.move(60, 50)
        self.assertEqual(fixture.lines(1), ["motion 20 20"])
        cases = [
            ("root", ["focus-out Ancestor"]),
            (fixture.id, ["focus-out Pointer", "focus-in Ancestor"]),
            ("none", ["focus-out Nonlinear"]),
            ("pointer", ["focus-in Pointer"]),
            ("own", ["focus-out Pointer", "focus-in Pointer"]),
        ]
        for target, lines in cases:
            with self.subTest(focus=target):
                x.focus(target)
                self.assertEqual(fixture.lines(len(lines)), lines)

        x.close(fixture.id)
        self.assertEqual(fixture.rest(), ["delete"])
        self.assertEqual(fixture.process.returncode, 0)

    def test_every_refusal_says_why_and_sends_nothing(self):
        cases = [
            ((), "usage: xinput --display :N"),
            (("jump",), "\"jump\" is no command"),
            (("click", 10), "click needs 2 arguments"),
            (("click", "1e3", 5), "x \"1e3\" is not a whole number"),
            (("click", 50, 40, 0), "the button \"0\" is not a whole number from 1 to 255"),
            (("press", 256), "the button \"256\" is not a whole number from 1 to 255"),
            (("release",), "release needs 1 argument"),
            (("move", 50, 40, "move", 99999, 0), "x \"99999\" is not a whole number"),
            (("key", "NoSuchKey"), "\"NoSuchKey\" is no keysym name"),
            (("key", "a", "alt"), "\"alt\" is no modifier"),
            (("close", "0x0"), "\"0x0\" is not a window id"),
            (("focus", "everyone"), "\"everyone\" is not a window id"),
            (("grab", 10, "0x1"), "grab takes a window to move with its place, or none"),
            (("type", "\u4e2d"), "no key of the server's keyboard types U+4e2d"),
            (("close", hex(self.x.wait_window("Fixture Window").id + 1)), "X error"),
            (("wait-window", "Nothing", 200), "no top-level window with title or class \"Nothing\" within 200 ms"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                with self.assertRaises(xdisplay.XInputError) as raised:
                    self.x.run(*args)
                self.assertIn(message, str(raised.exception))
        # Nothing of the above reached the window: the first line it writes
        # now is this key's.
        self.x.key("b")
        self.assertEqual(self.fixture.lines(2), ["key-press b 0", "key-release b 0"])

    def test_a_session_runs_each_line_as_the_tool_would_and_goes_on_after_a_refusal(self):
        with xdisplay.XInputSession(XINPUT, self.server.display) as session:
            window = session.wait_window("Fixture Window")
            self.assertEqual(window, xdisplay.Window(self.fixture.id, 40, 30, 120, 90))
            cases = [
                (lambda: session.click(50, 40), ["motion 10 10", "press 1 10 10", "release 1 10 10"]),
                (lambda: session.type("a b"),
                 ["key-press a 0", "key-release a 0", "key-press space 0", "key-release space 0", "key-press b 0",
                  "key-release b 0"]),
                (lambda: self.assertRaisesRegex(xdisplay.XInputError, "\"jump\" is no command", session.run, "jump"),
                 []),
                # A line refused whole: its first command is not sent.
                (lambda: self.assertRaisesRegex(xdisplay.XInputError, "x \"99999\" is not a whole number",
                                                session.run, "move", 45, 31, "move", 99999, 0), []),
                (lambda: self.assertRaisesRegex(xdisplay.XInputError, "hold no tab", session.type, "a\tb"), []),
                (lambda: session.key("Return"), ["key-press Return 0", "key-release Return 0"]),
            ]
            for action, lines in cases:
                with self.subTest(lines=lines):
                    action()
                    if lines:
                        self.assertEqual(self.fixture.lines(len(lines)), lines)
            self.assertEqual(session.windows("Fixture Window"), [(window, True)])
            session.close(window.id)
            self.assertEqual(self.fixture.rest(), ["delete"])
        self.assertEqual(session.process.returncode, 0)

    def test_a_session_whose_call_has_no_end_kills_the_tool_and_refuses_every_later_call(self):
        with xdisplay.XInputSession(XINPUT, self.server.display) as session:
            # The tool would end this wait itself well before the session's
            # own limit (60 s) on ending it: only a kill ends it sooner.
            with self.assertRaisesRegex(xdisplay.XInputError, "wait-window Nothing 30000: no end within the limit"):
                session.run("wait-window", "Nothing", 30000, timeout=1)
            self.assertEqual(session.process.returncode, -signal.SIGKILL)
            for call in (lambda: session.move(1, 1), lambda: session.run("move", 2, 2)):
                with self.assertRaisesRegex(xdisplay.XInputError, "the session has ended .*no end within the limit"):
                    call()
        self.assertEqual(session.process.returncode, -signal.SIGKILL)

    def test_a_killed_test_process_leaves_no_session_tool_busy_with_a_command(self):
        assert_a_killed_test_process_leaves_nothing(self, "xinput", """
            session = xdisplay.XInputSession(sys.argv[1], sys.argv[2])
            # Busy for ten minutes: its input closing would go unread.
            session.process.stdin.write(b"wait-window\\tNothing\\t600000\\n")
            session.process.stdin.flush()
            print(session.process.pid, flush=True)
            """, XINPUT, self.server.display)


if __name__ == "__main__":
    unittest.main()
