"""A client of the program's UI automation socket (standard library only).

The program listens, while its test-feature switch is on, on the Unix
socket "<channel folder>/<prefix>.MuiComms.<pid>", where the channel folder
is "<temporary folder>/.<path component>-<effective uid>" and the prefix is
the application name.  Each command is one line; the server answers it with
zero or more reply lines and one empty line.  Failure is the single line
"0".

Reading the reply exactly: "dialogs", "listitems" and "checklayout" answer
an empty list with one empty line before the terminating one, so for those
three a reply that starts with the empty line has a second empty line,
which is read too.  Every other reply ends at its first empty line ("lists"
of an element without named descendants is the terminating line alone).

A command whose action opens a modal window (a click on a button that
shows a message box) is answered only once that window ends: the server
handles it inside the action.  Meanwhile the server answers other
connections, so a driver sends such a command, drives the window through a
second client and then reads the first reply.

    with MuiClient.for_pid(pid, channel_folder("yarl", tmp)) as ui:
        ui.command("click wizard.body.next")
        ui.wait_for("state wizard.body.pages", lambda lines: "page 1" in lines)

From a shell, one command against the running setup wizard:

    python3 testing/yarltest/mui_client.py [--pid N] COMMAND...

finds the wizard's socket in the user's channel folder (the only running
wizard, or the one of process N), sends the words as one line and prints
the reply's lines; the status is 1 when the reply is failure ("0"), 2
when no wizard is found.
"""

import collections
import os
import socket
import sys
import time

try:
    from yarltest import bounds
except ImportError:
    # Run from a shell as a script, with its own folder on the path.
    import bounds

CHANNEL = "MuiComms"
# Commands whose empty list is an empty line of its own.
_EMPTY_LIST_LINE = frozenset({"dialogs", "listitems", "checklayout"})


def channel_folder(path_component, temp_dir="/tmp", uid=None):
    """The per-user folder of the program's local sockets."""
    return os.path.join(temp_dir, ".%s-%d" % (path_component, os.geteuid() if uid is None else uid))


def socket_for_pid(pid, folder, prefix=None):
    """The automation socket of process `pid` in `folder`, or None.

    Without a prefix any application name matches."""
    suffix = ".%s.%d" % (CHANNEL, pid)
    if prefix is not None:
        path = os.path.join(folder, prefix + suffix)
        return path if os.path.exists(path) else None
    try:
        names = sorted(os.listdir(folder))
    except FileNotFoundError:
        return None
    for name in names:
        if name.endswith(suffix) and len(name) > len(suffix):
            return os.path.join(folder, name)
    return None


# ---- Reading a "state" reply ----
#
# An element's state is its lines "shown", "enabled", "locked", "pos x,y"
# (in its parent) and "size w,h", then "label <text>" when it has one (the
# text may take several lines), then "element <kind>" and the kind's own
# lines ("value ..." among them).


def shown(lines):
    """Whether the state says the element is shown."""
    return lines[:1] == ["shown 1"]


def pair(lines, key):
    """The two numbers of the state's "pos" or "size" line, as (x, y);
    KeyError when it has none (a failure's "0", an element gone)."""
    line = next((line for line in lines if line.startswith(key + " ")), None)
    if line is None:
        raise KeyError("no %r line in %r" % (key, lines))
    x, y = line[len(key) + 1:].split(",")
    return int(x), int(y)


def label(lines):
    """The text of the state's label, its lines joined by line feeds
    (those up to the element's own lines); "" without one."""
    for i, line in enumerate(lines):
        if line.startswith("label "):
            text = [line[len("label "):]]
            for more in lines[i + 1:]:
                if more.startswith("element "):
                    break
                text.append(more)
            return "\n".join(text)
    return ""


def value(lines, key="value"):
    """What follows `key` on the state's first line that starts with it
    ("value" of a control by default); None without one."""
    return next((line[len(key) + 1:] for line in lines if line.startswith(key + " ")), None)


# ---- Where an element lies ----

# The setup wizard's dialog: its pages lie in its pager, an element without
# a name, below the banner and inside the dialog's margin, which is the
# same on every side.
WIZARD_DIALOG = "SetupDlg"


def element_rect(ask, dialog, path, origin=(0, 0), scale=1):
    """A dialog's element's rectangle (x, y, width, height) in pixels, x and
    y counted from `origin` (the window's top-left corner on the screen, or
    by default the window's own), read from the automation's replies:
    `ask` sends a command and answers its reply lines (MuiClient.command).

    Each position is the element's within its parent, in points: the
    positions of the named elements along the path add up, the first's
    within the window's content; a page of the wizard is placed in the
    pager from the dialog's and the page's sizes.  Points become pixels at
    `scale` (the wizard's DisplayScale).  Only named elements answer, so an
    element in a container without a name (a frame) comes out as though
    that container lay at its parent's origin.  A reply without a position
    or a size (an element gone) raises KeyError, as `pair` does."""
    names = path.split(".")
    states = [ask("state %s.%s" % (dialog, ".".join(names[:depth]))) for depth in range(1, len(names) + 1)]
    places = [pair(state, "pos") for state in states]
    if dialog == WIZARD_DIALOG:
        width, height = pair(ask("state " + dialog), "size")
        page_width, page_height = pair(states[0], "size")
        margin = (width - page_width) // 2
        places[0] = (margin, height - page_height - margin)
    w, h = pair(states[-1], "size")
    x, y = sum(place[0] for place in places), sum(place[1] for place in places)
    return origin[0] + x * scale, origin[1] + y * scale, w * scale, h * scale


def centre(rect):
    """The middle of a rectangle (x, y, width, height), where a click aims."""
    x, y, w, h = rect
    return x + w // 2, y + h // 2


class ReplyError(Exception):
    """The connection ended or broke the framing before a whole reply."""


class MuiClient:
    """One connection to the automation server."""

    # How long `wait_for` waits unless told (the bound of a step,
    # yarltest/bounds.py): a client may set its own.
    wait_deadline = bounds.STEP

    def __init__(self, path, timeout=bounds.STEP):
        self._sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            self._sock.settimeout(timeout)
            self._sock.connect(path)
        except BaseException:
            self._sock.close()
            raise
        self._buffer = b""
        # The command words of the lines sent and not yet answered.
        self._pending = collections.deque()

    @classmethod
    def for_pid(cls, pid, folder, deadline=bounds.STEP, prefix=None, timeout=bounds.STEP):
        """Connects to the socket of process `pid`, waiting up to `deadline`
        seconds for it to appear."""
        end = time.monotonic() + deadline
        while True:
            path = socket_for_pid(pid, folder, prefix)
            if path:
                try:
                    return cls(path, timeout)
                except (ConnectionRefusedError, FileNotFoundError):
                    pass
            if time.monotonic() >= end:
                raise TimeoutError("no automation socket for process %d in %s" % (pid, folder))
            time.sleep(0.05)

    def close(self):
        self._sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def send(self, line):
        """Sends one command line without waiting for its reply."""
        data = line.encode("utf-8") if isinstance(line, str) else bytes(line)
        if b"\n" in data:
            raise ValueError("a command is one line")
        self._sock.sendall(data + b"\n")
        words = data.split(None, 1)
        self._pending.append(words[0].decode("utf-8", "replace") if words else "")

    def reply(self):
        """The reply to the oldest unanswered line, exactly as the server
        wrote it (the terminating empty line included)."""
        if not self._pending:
            raise ReplyError("no command waits for a reply")
        command = self._pending.popleft()
        first = self._line()
        if first == b"\n":
            if command in _EMPTY_LIST_LINE:
                second = self._line()
                if second != b"\n":
                    raise ReplyError("an empty list must end with an empty line, got %r" % second)
                return "\n\n"
            return "\n"
        lines = [first]
        while lines[-1] != b"\n":
            lines.append(self._line())
        return b"".join(lines).decode("utf-8", "surrogateescape")

    def ask(self, line):
        """Sends a line and answers its exact reply."""
        self.send(line)
        return self.reply()

    def command(self, line):
        """Sends a line and answers its reply lines, without the framing
        (an empty list is []; failure is ["0"])."""
        text = self.ask(line)
        if text in ("\n", "\n\n"):
            return []
        return text[:-2].split("\n")

    def wait_for(self, command, predicate, deadline=None, interval=0.05):
        """Repeats `command` until `predicate` holds for its reply lines;
        answers those lines.  Raises TimeoutError, with the last reply, when
        `deadline` seconds (by default `wait_deadline`) pass first."""
        end = time.monotonic() + (self.wait_deadline if deadline is None else deadline)
        while True:
            lines = self.command(command)
            if predicate(lines):
                return lines
            if time.monotonic() >= end:
                raise TimeoutError("%r still answers %r" % (command, lines))
            time.sleep(interval)

    def _line(self):
        while b"\n" not in self._buffer:
            data = self._sock.recv(4096)
            if not data:
                raise ReplyError("the server closed the connection")
            self._buffer += data
        line, _, self._buffer = self._buffer.partition(b"\n")
        return line + b"\n"


# The setup wizard's application name and path component.
WIZARD = "vuzovuvivovevada"
WIZARD_PATH_COMPONENT = "yarl"


def running_wizards(folder):
    """The process ids of the wizards whose automation socket is in
    `folder` and whose process runs."""
    prefix = WIZARD + "." + CHANNEL + "."
    pids = []
    try:
        names = os.listdir(folder)
    except FileNotFoundError:
        return pids
    for name in sorted(names):
        if not name.startswith(prefix) or not name[len(prefix):].isdigit():
            continue
        pid = int(name[len(prefix):])
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            continue
        except PermissionError:
            pass
        pids.append(pid)
    return pids


def main(argv):
    words = list(argv)
    pid = None
    if words[:1] == ["--pid"] and len(words) >= 2 and words[1].isdigit():
        pid = int(words[1])
        words = words[2:]
    if not words or words[0].startswith("-"):
        sys.stderr.write("usage: mui_client.py [--pid N] COMMAND...\n")
        return 2
    folder = channel_folder(WIZARD_PATH_COMPONENT)
    if pid is None:
        pids = running_wizards(folder)
        if len(pids) != 1:
            sys.stderr.write("%s running wizards in %s%s\n" % (
                "no" if not pids else len(pids), folder, "" if not pids else ": give --pid N"))
            return 2
        pid = pids[0]
    path = socket_for_pid(pid, folder, WIZARD)
    if not path:
        sys.stderr.write("no automation socket of process %d in %s\n" % (pid, folder))
        return 2
    with MuiClient(path) as client:
        lines = client.command(" ".join(words))
    for line in lines:
        print(line)
    return 1 if lines == ["0"] else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
