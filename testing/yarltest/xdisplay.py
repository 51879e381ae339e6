"""X displays for the tests in Python: a real X server without a screen
(Xvfb), started by the test itself, and the xinput tool
(testing/XInputTool.cpp) that finds, reads and drives the windows on it
with real input, injected through the server's XTEST extension; and the
Xauthority files that hold the cookies a server admits and its clients
present.

    with xdisplay.Xvfb() as server:
        x = xdisplay.XInput(xinput_tool, server.display)
        window = x.wait_window("Setup", 30000)
        x.click(window.x + 10, window.y + 10)

The server picks a free display itself (-displayfd), so tests running side
by side never race for a number, and listens on no TCP port.  It is ended
by its process id however the test ends: stop() (or the end of the with
block), an exit hook, and, when the test process is killed outright, the
kernel.  It is forked from the process's spawner (yarltest/spawner.py),
not from the thread at hand, so a thread that starts it may end before it.
The X socket lives in /tmp: a test that binds a /tmp of its own starts the
server after that.

Every wait has a deadline, by default the bound of a step (yarltest/bounds.py);
nothing sleeps for a fixed time.
"""

import atexit
import collections
import contextlib
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import zlib

from yarltest import bounds
from yarltest import spawner

# "65535\n" and then some: a server that writes more before its line feed
# is not naming a display.
_DISPLAY_LINE_MAX = 16
_LOG_TAIL = 4096
# How often a wait looks again.
_POLL = 0.05

Window = collections.namedtuple("Window", "id x y width height")


class XvfbError(RuntimeError):
    pass


class XInputError(RuntimeError):
    pass


class ImageMismatch(AssertionError):
    """A window that does not show its image: a test's failure."""


def _child_setup():
    """Runs in the forked child before exec: it starts with the signals as
    a fresh process has them (an X server that finds SIGUSR1 ignored
    signals its parent with it)."""
    signal.pthread_sigmask(signal.SIG_SETMASK, [])
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGUSR1, signal.SIGUSR2):
        signal.signal(sig, signal.SIG_DFL)


def _check_screen(width, height, depth, dpi):
    """The screens Xvfb itself would refuse, refused before it is
    started."""
    if not (1 <= width <= 32767 and 1 <= height <= 32767):
        raise XvfbError("Xvfb: a screen of %d x %d pixels is outside what X coordinates reach" % (width, height))
    if depth not in (8, 16, 24, 30, 32):
        raise XvfbError("Xvfb: no screen depth %d" % depth)
    if dpi is not None and dpi < 0:
        raise XvfbError("Xvfb: a negative resolution")


def _describe_status(returncode):
    """A server's end as Popen reports it (negative: the signal)."""
    if returncode < 0:
        return "signal " + signal.Signals(-returncode).name[len("SIG"):]
    return "exit status %d" % returncode


class Xvfb:
    """One X server; `display` is ":N", `pid` its process id.  With `auth`,
    an Xauthority file, it admits only clients that present one of its
    cookies, as a desktop's server does.

    It mirrors the C++ starter (testing/Xvfb.cpp, yarl_test::Xvfb): the
    same arguments, the same end with the test process (not with the
    thread that started it), and the same refusals with the same reasons
    (XvfbError), which both starters' tests read from one table
    (testing/tests/data/xvfb-refusals.txt): a screen no X server has, no
    Xvfb on PATH, a server that ends, closes its descriptor or says
    nothing within `deadline` seconds, or names its display in anything
    but a decimal number and a line feed."""

    def __init__(self, width=1280, height=800, depth=24, dpi=None, deadline=bounds.STEP, auth=None):
        _check_screen(width, height, depth, dpi)
        executable = shutil.which("Xvfb")
        if executable is None:
            raise XvfbError("Xvfb: not found on PATH (scripts/deps.sh installs the package xvfb)")
        read_fd, write_fd = os.pipe()
        self._log = tempfile.TemporaryFile()
        # The end of the log once the server is stopped and its file closed.
        self._final_log = None
        args = [executable, "-displayfd", str(write_fd), "-nolisten", "tcp",
                # A server that resets when its last client leaves forgets
                # atoms and the keyboard between two xinput calls.
                "-noreset", "-screen", "0", "%dx%dx%d" % (width, height, depth)]
        if dpi:
            args += ["-dpi", str(dpi)]
        if auth:
            args += ["-auth", auth]
        try:
            self.process = spawner.popen(args, stdin=subprocess.DEVNULL, stdout=self._log, stderr=subprocess.STDOUT,
                                         pass_fds=(write_fd,), preexec_fn=_child_setup)
        except BaseException:
            os.close(read_fd)
            self._log.close()
            raise
        finally:
            os.close(write_fd)
        self.pid = self.process.pid
        atexit.register(self.stop)
        try:
            self.number = self._read_display(read_fd, deadline)
        except BaseException:
            self.stop()
            raise
        finally:
            os.close(read_fd)
        self.display = ":%d" % self.number

    def _fail(self, what):
        raise XvfbError("Xvfb: %s; its output:\n%s" % (what, self.log()))

    def _read_display(self, fd, deadline):
        end = time.monotonic() + deadline
        line = b""
        poller = select.poll()
        poller.register(fd, select.POLLIN)
        while b"\n" not in line:
            if len(line) >= _DISPLAY_LINE_MAX:
                self._fail("named its display in more than %d bytes" % _DISPLAY_LINE_MAX)
            left = end - time.monotonic()
            if left <= 0:
                self._fail("named no display within %d ms" % round(deadline * 1000))
            if not poller.poll(left * 1000):
                continue
            chunk = os.read(fd, _DISPLAY_LINE_MAX - len(line))
            if not chunk:
                # It closed the descriptor without a number: it has ended,
                # or is about to.
                try:
                    status = self.process.wait(timeout=max(end - time.monotonic(), 0))
                except subprocess.TimeoutExpired:
                    self._fail("closed its display descriptor without naming a display")
                self._fail("ended (%s) before naming its display" % _describe_status(status))
            line += chunk
        return self._display_number(line)

    def _display_number(self, line):
        """The display named: a decimal number of at most five digits and a
        line feed, no higher than any X display."""
        match = re.fullmatch(rb"([0-9]{1,5})\n", line)
        if not match:
            self._fail('named its display as "%s", not a number' % line[:-1].decode("utf-8", "replace"))
        number = int(match.group(1))
        if number > 65535:
            self._fail("named display %d, beyond any X display" % number)
        return number

    def running(self):
        return self.process.poll() is None

    def stop(self, deadline=bounds.STEP):
        """Ends the server by its process id: SIGTERM, and SIGKILL when it
        has not ended within `deadline` seconds.  Answers its return code
        (negative: the signal that ended it).  The server writes nothing
        more, so the end of its output is kept and its file closed."""
        atexit.unregister(self.stop)
        if self.process.poll() is None:
            os.kill(self.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=deadline)
            except subprocess.TimeoutExpired:
                os.kill(self.pid, signal.SIGKILL)
                self.process.wait()
        if self._final_log is None:
            self._final_log = self.log()
            self._log.close()
        return self.process.returncode

    def log(self):
        """The end of what the server wrote (also once it is stopped)."""
        if self._final_log is not None:
            return self._final_log
        self._log.seek(0, os.SEEK_END)
        size = self._log.tell()
        self._log.seek(max(size - _LOG_TAIL, 0))
        return self._log.read().decode("utf-8", "replace")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class XRelay:
    """The tool's relay while its block runs (XInput.relay): the display
    its clients connect to, and its answers."""

    def __init__(self, process, display, timeout):
        self.process = process
        self.display = display
        self.timeout = timeout

    def _ask(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        ready, _, _ = select.select([self.process.stdout], [], [], self.timeout)
        if not ready:
            raise XInputError("xinput relay: no answer to %r" % line)
        return self.process.stdout.readline().strip()

    def cut(self):
        """Whether the reply was cut."""
        return self._ask("cut") == "yes"

    def resume(self):
        """Sends what was held; whether it was still held."""
        return self._ask("resume") == "held"


class XInput:
    """The xinput tool on one display.  Window ids go in and come out as
    integers; every call raises XInputError with the tool's message when
    it fails."""

    def __init__(self, tool, display, timeout=bounds.STEP):
        self.tool = tool
        self.display = display
        self.timeout = timeout

    def run(self, *args, timeout=None):
        """Runs the tool with the commands given (several run in order on
        one connection) and answers its output lines."""
        try:
            done = subprocess.run([self.tool, "--display", self.display] + [str(a) for a in args],
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                  timeout=timeout or self.timeout)
        except subprocess.TimeoutExpired:
            raise XInputError("xinput %s: no end within %g s" % (" ".join(map(str, args)), timeout or self.timeout))
        if done.returncode != 0:
            raise XInputError(done.stderr.strip() or "xinput: exit status %d" % done.returncode)
        return done.stdout.splitlines()

    @contextlib.contextmanager
    def grab(self, ms, move=None, release=False):
        """Another client holds the server for `ms` milliseconds from the
        block's start, sliding a window of its own across the screen (the
        tool's "grab"), having moved the window `move` names, (id, x, y),
        as a window manager would; the block runs meanwhile, and its end
        waits for the grab's, or with `release` ends it (the tool is
        ended: the server lets go as its connection closes).  The block
        is given a check that the grab still holds."""
        moved = [hex(move[0]), str(move[1]), str(move[2])] if move else []
        process = subprocess.Popen([self.tool, "--display", self.display, "grab", str(ms)] + moved,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            line = process.stdout.readline()
            if line != "grabbed\n":
                raise XInputError("xinput grab: %s" % (line.strip() or process.stderr.read().strip()))
            yield lambda: process.poll() is None
            if release and process.poll() is None:
                return
            try:
                status = process.wait(ms / 1000.0 + self.timeout)
            except subprocess.TimeoutExpired:
                raise XInputError("xinput grab %d: no end" % ms)
            if status != 0:
                raise XInputError("xinput grab: %s" % process.stderr.read().strip())
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            process.stdout.close()
            process.stderr.close()

    @contextlib.contextmanager
    def _for_the_block(self, name, args, started):
        """Runs the tool's command `name` with `args` for the block: its
        first line must satisfy `started`, and is given to the block; the
        end of the block closes its standard input, which ends it."""
        process = subprocess.Popen([self.tool, "--display", self.display, name] + [str(a) for a in args],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            line = process.stdout.readline()
            if not started(line):
                raise XInputError("xinput %s: %s" % (name, line.strip() or process.stderr.read().strip()))
            yield process, line.strip()
            process.stdin.close()
            try:
                status = process.wait(self.timeout)
            except subprocess.TimeoutExpired:
                raise XInputError("xinput %s: no end" % name)
            if status != 0:
                raise XInputError("xinput %s: %s" % (name, process.stderr.read().strip()))
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            for stream in (process.stdin, process.stdout, process.stderr):
                if not stream.closed:
                    stream.close()

    @contextlib.contextmanager
    def hold_pointer(self):
        """Another client holds the pointer for the block (the tool's
        "hold-pointer"), as another program's open menu does."""
        with self._for_the_block("hold-pointer", [], lambda line: line == "held\n"):
            yield

    @contextlib.contextmanager
    def relay(self, connection, request, reply_bytes, hold_ms=600000, refuse=()):
        """A relay of the tool's (its "relay") between this display and the
        clients that connect to the relay's own: of the reply to the
        `connection`th connection's first request named `request` that is
        longer than `reply_bytes`, only that many bytes are relayed, the
        rest held for at most `hold_ms`, as from a server stopped in the
        middle of its answer; the connections numbered in `refuse` are
        closed as they come.  The block is given the relay (XRelay)."""
        refused = [word for number in refuse for word in ("refuse", number)]
        with self._for_the_block("relay", [connection, request, reply_bytes, hold_ms] + refused,
                                 lambda line: line.startswith(":")) as (process, display):
            yield XRelay(process, display, self.timeout)

    @staticmethod
    def _numbers(line, count, what):
        fields = line.split()
        if len(fields) != count:
            raise XInputError("xinput answered %r for %s" % (line, what))
        try:
            return [int(f, 0) for f in fields]
        except ValueError:
            raise XInputError("xinput answered %r for %s" % (line, what))

    def _one_line(self, lines, what):
        if len(lines) != 1:
            raise XInputError("xinput answered %d lines for %s" % (len(lines), what))
        return lines[0]

    def wait_window(self, name, ms=bounds.ms(bounds.STEP)):
        """Waits until a top-level window whose title or class is `name`
        is shown; answers its Window (id, root x, y, width, height)."""
        line = self._one_line(self.run("wait-window", name, ms, timeout=ms / 1000 + self.timeout), "wait-window")
        return Window(*self._numbers(line, 5, "wait-window"))

    def geometry(self, window_id):
        line = self._one_line(self.run("geometry", hex(window_id)), "geometry")
        return tuple(self._numbers(line, 4, "geometry"))

    def windows(self, name):
        """Every top-level window whose title or class is `name`, bottom
        first: [(Window, viewable)]."""
        return [(Window(*numbers[:5]), numbers[5] == 1)
                for numbers in (self._numbers(line, 6, "windows") for line in self.run("windows", name))]

    def click(self, x, y, button=1):
        self.run("click", x, y, button)

    def move(self, x, y):
        self.run("move", x, y)

    def key(self, name, mods=()):
        """A key by its keysym name ("Return", "a", "Tab"), inside presses of
        the modifiers named ("shift", "control")."""
        self.run("key", name, *(["+".join(mods)] if mods else []))

    def bind(self, keysym_name):
        """Puts the sign on a spare key (the tool's "bind"): a change of
        keymap that every client is told of."""
        self.run("bind", keysym_name)

    def type(self, text):
        self.run("type", text)

    def close(self, window_id):
        """Asks the window to close as a window manager's close button
        does (WM_DELETE_WINDOW)."""
        self.run("close", hex(window_id))

    def destroy(self, window_id):
        """Destroys the window, another client's, as a window manager's
        kill of it does."""
        self.run("destroy", hex(window_id))

    def focus(self, target):
        """Gives the keyboard focus to a window (an id), or to "root",
        "none", "pointer" (the window the pointer is in) or "own" (a window
        of the tool's own for as long as it runs: the others lose the
        focus, and the pointer's window gets it back)."""
        self.run("focus", hex(target) if isinstance(target, int) else target)

    def screenshot(self, window_id, path):
        self.run("screenshot", hex(window_id), path)

    def differences(self, window_id, image):
        """(how many pixels differ, the rectangle (left, top, right, bottom,
        inclusive) around them or None) between what the window shows and
        the PNG file `image`, within the page images' tolerance; compared
        by the tool, so that nothing is read back in Python."""
        numbers = [int(n) for n in self._one_line(self.run("differences", hex(window_id), image),
                                                  "differences").split()]
        if numbers == [0]:
            return 0, None
        if len(numbers) != 5:
            raise XInputError("xinput answered %r for differences" % numbers)
        return numbers[0], tuple(numbers[1:])

    def wait_for_image(self, window_id, image, shot, deadline=bounds.STEP):
        """Waits until the window shows the PNG file `image` within the page
        images' tolerance (compared by the tool), while the window is
        still being drawn or laid out.  When `deadline` seconds pass
        first, what it shows is written to `shot` for a reviewer and
        ImageMismatch says how far it is from the image."""
        want = png_size(image)
        # One left by an earlier run would pass for this one's.
        with contextlib.suppress(FileNotFoundError):
            os.remove(shot)
        end = time.monotonic() + deadline
        while True:
            size = self.geometry(window_id)[2:]
            far = "the window is %dx%d, the image %dx%d" % (size + want)
            if size == want:
                try:
                    count, box = self.differences(window_id, image)
                except XInputError:
                    # Resized between the two looks: another try.
                    if self.geometry(window_id)[2:] == want:
                        raise
                else:
                    if count <= ALLOWED_PIXELS:
                        return
                    far = "%d pixels differ (more than %d), within %s" % (count, ALLOWED_PIXELS, box)
            if time.monotonic() >= end:
                try:
                    self.screenshot(window_id, shot)
                    kept = "it shows " + shot
                except XInputError as e:
                    kept = "no screenshot: %s" % e
                raise ImageMismatch("after %g s the window does not show %s: %s; %s" % (deadline, image, far, kept))
            time.sleep(_POLL)

    def dialog_state(self, window_id):
        """(the id of the window it is transient for, or 0; whether its
        state says modal) of a window."""
        lines = self.run("dialog-state", hex(window_id))
        fields = dict(line.split(" ", 1) for line in lines)
        try:
            return int(fields["transient-for"], 0), fields["modal"] == "1"
        except (KeyError, ValueError):
            raise XInputError("xinput answered %r for dialog-state" % lines)


# The page images' tolerance (testing/GoldenImage.h): a channel may differ
# by this much, and this many pixels may differ more.
CHANNEL_TOLERANCE = 24
ALLOWED_PIXELS = 2


class XInputSession(XInput):
    """The xinput tool kept running on one display (`xinput --display :N
    -`): each call is a line to it, with no process started per input.
    The same calls as XInput; a refused one raises XInputError and the
    session goes on.  A call with no answer within its limit ends the
    session (the tool is killed: its late answer would be taken for the
    next call's), and every later call raises XInputError.  It ends with
    end() (or the with block), or when the test process ends (its
    standard input closes; and the kernel kills it, as it does the
    server, when it is busy with a command then), not with the thread
    that started it (it is forked from the spawner too)."""

    def __init__(self, tool, display, timeout=bounds.STEP):
        super().__init__(tool, display, timeout)
        self.process = spawner.popen([tool, "--display", display, "-"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, preexec_fn=_child_setup)
        self._buffer = b""
        # Why the session no longer takes calls, once it does not.
        self._ended = None

    def run(self, *args, timeout=None):
        words = [str(a) for a in args]
        if any("\t" in w or "\n" in w for w in words):
            raise XInputError("xinput: a session's words hold no tab or line feed: %r" % (words,))
        if self._ended:
            raise XInputError("xinput %s: the session has ended (%s)" % (" ".join(words), self._ended))
        limit = timeout or self.timeout
        try:
            self.process.stdin.write(("\t".join(words) + "\n").encode())
            self.process.stdin.flush()
        except OSError:
            self._stop("its input broke")
            raise XInputError("xinput session ended (status %s)" % self.process.returncode)
        end = time.monotonic() + limit
        lines = []
        while True:
            line = self._line(end, words)
            if line == "ok":
                return lines
            if line.startswith("error "):
                raise XInputError("xinput: " + line[len("error "):])
            lines.append(line)

    def _line(self, end, words):
        fd = self.process.stdout.fileno()
        while b"\n" not in self._buffer:
            left = end - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                # The answer would come after the next line's: the tool,
                # stuck on this one, is killed, not waited for.
                self._stop("%s had no end within the limit" % " ".join(words), kill=True)
                raise XInputError("xinput %s: no end within the limit" % " ".join(words))
            chunk = os.read(fd, 4096)
            if not chunk:
                self._stop("its output ended")
                raise XInputError("xinput session ended (status %s)" % self.process.returncode)
            self._buffer += chunk
        line, _, self._buffer = self._buffer.partition(b"\n")
        return line.decode("utf-8", "replace")

    def _stop(self, why, kill=False):
        """Ends the tool: at once with `kill`, else once it has read the end
        of its input (killed when that takes longer than the session's
        limit)."""
        self._ended = self._ended or why
        if self.process.poll() is None:
            if kill:
                self.process.kill()
            with contextlib.suppress(OSError):
                self.process.stdin.close()
            try:
                self.process.wait(timeout=self.timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        with contextlib.suppress(OSError):
            self.process.stdin.close()
        self.process.stdout.close()

    def end(self):
        self._stop("ended")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.end()


def png_size(path):
    """(width, height) of a PNG file, from its header."""
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise XInputError("%s is no PNG file" % path)
    return struct.unpack(">II", head[16:24])


def read_png(path):
    """(width, height, rows of (r, g, b, a)) of an 8-bit, non-interlaced
    RGB or RGBA PNG, as the screenshots are written."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, header, idat = 8, None, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (2, 6) and interlace == 0, header
    channels = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            up_left = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else up_left)) & 0xFF
        rows.append([tuple(line[x * channels:(x + 1) * channels]) + ((255,) if channels == 3 else ())
                     for x in range(width)])
        previous = line
    return width, height, rows


# ---- Xauthority files ----
#
# The format of libXau, read and written without the xauth tool: the
# cookies an X server admits (Xvfb's `auth`) and its clients present.

XAUTH_FAMILY_LOCAL = 256
XAUTH_FAMILY_WILD = 65535
XAUTH_COOKIE_NAME = b"MIT-MAGIC-COOKIE-1"


def read_xauthority(data):
    """The entries of an Xauthority file's bytes: a list of (family,
    address, number, name, data), each a byte string but the family.  Every
    field is a big-endian length of two bytes and that many bytes, the
    family only its two bytes."""
    entries, pos = [], 0
    while pos < len(data):
        if pos + 2 > len(data):
            raise ValueError("an entry is cut short at byte %d" % pos)
        (family,) = struct.unpack_from(">H", data, pos)
        pos += 2
        fields = []
        for _ in range(4):
            if pos + 2 > len(data):
                raise ValueError("an entry is cut short at byte %d" % pos)
            (length,) = struct.unpack_from(">H", data, pos)
            if pos + 2 + length > len(data):
                raise ValueError("a field of %d bytes runs past the end at byte %d" % (length, pos))
            fields.append(data[pos + 2:pos + 2 + length])
            pos += 2 + length
        entries.append((family,) + tuple(fields))
    return entries


def xauthority_bytes(entries):
    """The file of `read_xauthority`'s entries."""
    out = b""
    for family, *fields in entries:
        out += struct.pack(">H", family)
        for field in fields:
            out += struct.pack(">H", len(field)) + field
    return out
