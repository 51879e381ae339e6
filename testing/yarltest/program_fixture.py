"""The whole program under test: copies of the real executable, each in a
folder of its own with the build's resources and (when asked) the
test-feature key beside it, run in namespaces of their own.

The program's fixed system folders are not redirected inside it: instead
the test process moves into a mount namespace and a PID namespace of its
own (testing/yarltest/staging.py: `unshare --pid --mount`, with `--map-root-user`
for an ordinary user), where it is PID 1, so that however the test ends,
SIGKILL included, the kernel ends every program it started.  Each test
binds folders of its own over "/tmp" (the channel folders and the work
folders), over /etc/passwd (the program, as root, takes its home from the
account database: root's home is the test's) and over /etc/resolv.conf
(names resolve only on loopback, never through the network).  Programs
started by the test see the same folders, so a second copy finds the first
one's channels, as a second start by the same user would.  The temporary
folders lie outside "/tmp", under the folder given.  URLs are opened by
the real xdg-open, which hands them to the recording browser
(testing/yarltest/fake_browser.py) from private XDG folders.

Every wait polls with a deadline (yarltest/bounds.py); nothing sleeps for
a fixed time.
"""

import contextlib
import os
import shutil
import signal
import socket
import struct
import subprocess
import threading

from yarltest import bounds
from yarltest import mui_client
from yarltest import staging
from yarltest import xdisplay

APP = staging.APP
# The per-user channel folder of root inside the namespace.
CHANNELS = "/tmp/.yarl-0"
SETUP_COMMS = os.path.join(CHANNELS, APP + ".SetupComms")
VERSION_WORD = bytes.fromhex("5e7cbc03")
SCHEME = staging.URL_SCHEME
# The bound of a wait for one step of the program (a log line, its end,
# its automation socket, a page): only a hang reaches it.  The tests name
# it as either.
DEADLINE = PAGE_DEADLINE = bounds.STEP
_MARK = "YARL_PRIVATE_MOUNTS"


def enter_private_namespace():
    """Runs the rest of the test in namespaces of its own: the process
    starts itself again under unshare (same arguments)."""
    staging.exec_in_namespace(_MARK)


def wait_until(predicate, deadline=DEADLINE, what="condition"):
    """Polls until predicate() answers something true, and answers it."""
    return staging.wait_until(predicate, deadline, what)


def element_centre(ui, window, dialog, path):
    """The root position of the middle of a dialog's element in its window
    (an X window with .x and .y), from the automation socket's answers
    (mui_client.element_rect): "SetupDlg", "error.retry" or "messagebox",
    "main.buttons.ok"."""
    return mui_client.centre(mui_client.element_rect(ui.command, dialog, path, (window.x, window.y)))


def _mount_bind(source, target):
    subprocess.run(["mount", "--bind", source, target], check=True)


def _umount(target):
    subprocess.run(["umount", "-l", target], check=False)


class Program:
    """One started copy: its process, its output files and a client of its
    automation socket."""

    def __init__(self, setup, args, env, name):
        self.setup = setup
        self.out_path = os.path.join(setup.root, name + ".out")
        self.err_path = os.path.join(setup.root, name + ".err")
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=out, stderr=err, env=env)
        self.pid = self.process.pid
        self._ui = []

    def ui(self, deadline=DEADLINE, timeout=DEADLINE):
        """A client of the copy's automation socket, once it appears within
        `deadline`; a reply that takes longer than `timeout` seconds raises
        socket.timeout."""
        client = mui_client.MuiClient.for_pid(self.pid, CHANNELS, deadline=deadline, prefix=APP,
                                                         timeout=timeout)
        client.wait_deadline = PAGE_DEADLINE
        self._ui.append(client)
        return client

    def wait(self, timeout=DEADLINE):
        return self.process.wait(timeout=timeout)

    def stderr(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stdout(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait_for_log(self, text, deadline=DEADLINE):
        wait_until(lambda: text in self.stderr(), deadline, repr(text) + " in the log")

    def signal(self, sig):
        self.process.send_signal(sig)

    def stop(self):
        for client in self._ui:
            client.close()
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


class Setup:
    """The folders of one test and the copy of the program in them."""

    # Put before the program's path in every command line (a subclass runs
    # its copies in a root of their own).
    launcher = ()
    # The X display the copies are started on (DISPLAY); none by default,
    # whatever the test's own environment says.
    display = None

    def __init__(self, build, scratch, key_dir, with_key=True):
        build = os.path.abspath(build)
        # The test's own folder goes over "/tmp", which would hide a build
        # (and these folders) lying under it.
        for folder in (build, os.path.abspath(scratch)):
            if os.path.commonpath([folder, "/tmp"]) == "/tmp":
                raise RuntimeError("the whole-program tests hide /tmp: build outside it, not in " + folder)
        self.build = build
        # Variables a test adds to the copies' environment.
        self.environment = {}
        self.root = staging.private_folder(scratch, "program-")
        self._mounts = []
        self._programs = []
        self._servers = []
        for sub in ("bin", "tmp", "home", "logs"):
            os.makedirs(os.path.join(self.root, sub))
        os.chmod(os.path.join(self.root, "tmp"), 0o1777)
        self.bin = os.path.join(self.root, "bin")
        self.exe = os.path.join(self.bin, APP)
        staging.place_program(build, os.path.join(key_dir, staging.KEY_NAME) if with_key else None, self._link,
                              lambda source, name: os.symlink(source, os.path.join(self.bin, name)))
        self.logs = os.path.join(self.root, "logs")
        # The browser, handed every URL by xdg-open, writes it down.
        self.xdg = staging.xdg_folders(os.path.join(self.root, "xdg"))
        self.browser = staging.copy_file(staging.BROWSER, os.path.join(self.root, "browser"), 0o755)
        self.browser_settings = os.path.join(self.root, "browser.json")
        self.opened = os.path.join(self.root, "opened.jsonl")
        staging.write_browser_settings(self.browser_settings, self.opened)
        self.resolv = staging.write_file(os.path.join(self.root, "resolv.conf"), staging.LOOPBACK_RESOLV)
        # Root's home is this test's: the account database says so.
        self.passwd = os.path.join(self.root, "passwd")
        with open("/etc/passwd") as f, open(self.passwd, "w") as out:
            for line in f:
                fields = line.rstrip("\n").split(":")
                if len(fields) >= 7 and fields[2] == "0":
                    fields[5] = os.path.join(self.root, "home")
                out.write(":".join(fields) + "\n")
        self._bind(os.path.join(self.root, "tmp"), "/tmp")
        self._bind(self.passwd, "/etc/passwd")
        self._bind(self.resolv, "/etc/resolv.conf")

    def _link(self, source, name):
        target = os.path.join(self.bin, name)
        try:
            os.link(source, target)
        except OSError:
            shutil.copy2(source, target)

    def _bind(self, source, target):
        _mount_bind(source, target)
        self._mounts.append(target)

    def env(self):
        env = dict(self.environment)
        env.update({
            "PATH": "/usr/bin:/bin",
            "LANG": "C.UTF-8",
            # glib allocates through malloc, so the leak checker sees what
            # the text renderer's libraries keep.
            "G_SLICE": "always-malloc",
            "BROWSER": self.browser,
            staging.BROWSER_SETTINGS_VARIABLE: self.browser_settings,
        })
        env.update(self.xdg)
        env.update(staging.sanitizer_options())
        if self.display:
            env["DISPLAY"] = self.display
        return env

    def start(self, *args, log="*:stderr:100,*:file:100", name=None):
        """Starts a copy with the arguments, logging (unless log is None) to
        its stderr and to its log file, which lies in a folder of the
        test's own."""
        argv = list(self.launcher) + [self.exe] + list(args)
        if log is not None:
            argv.append("Log=" + log)
        argv.append("LogDir=" + self.logs)
        program = Program(self, argv, self.env(), name or "program%d" % len(self._programs))
        self._programs.append(program)
        return program

    def run(self, *args, timeout=DEADLINE):
        """Runs a copy with exactly these arguments to its end: (status,
        stdout, stderr)."""
        result = subprocess.run(list(self.launcher) + [self.exe] + list(args), stdin=subprocess.DEVNULL,
                                capture_output=True, env=self.env(), timeout=timeout)
        return result.returncode, result.stdout.decode("utf-8", "replace"), result.stderr.decode("utf-8", "replace")

    def start_display(self, **screen):
        """Starts an X server of the test's own (xdisplay.Xvfb with the
        screen's arguments) and makes it the display the copies start on;
        answers the server, which `close` stops.  The X socket lives in
        /tmp, the folder this set-up bound over it."""
        server = xdisplay.Xvfb(**screen)
        self._servers.append(server)
        self.display = server.display
        return server

    def fail_opens(self, status=3):
        """Binds an opener of the test's own over xdg-open, which ends at
        once with `status` (3: xdg-open's "no method available", as on a
        desktop without a browser): the real one takes seconds to find no
        browser on a loaded machine, and one still running at the end of
        the program's wait counts as having opened the URL."""
        script = staging.write_file(os.path.join(self.root, "failing-opener"), "#!/bin/sh\nexit %d\n" % status, 0o755)
        self._bind(script, "/usr/bin/xdg-open")

    def opened_urls(self):
        """The URLs the browser was handed, in order."""
        return [entry["url"] for entry in staging.read_json_lines(self.opened) if "url" in entry]

    def close(self):
        for program in self._programs:
            program.stop()
        for server in self._servers:
            server.stop()
        for target in reversed(self._mounts):
            _umount(target)
        shutil.rmtree(self.root, ignore_errors=True)


class SetupCommsPeer:
    """A raw client of the wizard's "SetupComms" socket: reads the version
    word and sends named messages in frames."""

    def __init__(self, path=SETUP_COMMS, timeout=DEADLINE):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.sock.connect(path)
        word = b""
        while len(word) < 4:
            data = self.sock.recv(4 - len(word))
            if not data:
                raise ConnectionError("no version word")
            word += data
        self.version = word

    def send(self, name, body=b""):
        message = bytes([len(name)]) + name.encode() + body
        frames = b""
        while True:
            part, message = message[:32766], message[32766:]
            last = 0x8000 if not message else 0
            frames += struct.pack(">H", last | len(part)) + part
            if not message:
                break
        self.sock.sendall(frames)

    def send_uri(self, uri):
        data = uri.encode() if isinstance(uri, str) else uri
        self.send("uri", struct.pack(">I", len(data)) + data)

    def close(self):
        self.sock.close()


@contextlib.contextmanager
def listening_socket(path, version=None):
    """A listener at path that accepts every connection and sends it
    `version`, or nothing at all, while the block runs."""
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
    with contextlib.suppress(FileNotFoundError):
        os.unlink(path)
    server.bind(path)
    server.listen(8)
    held = []

    def serve():
        while True:
            try:
                conn, _ = server.accept()
            except OSError:
                return
            held.append(conn)
            if version is not None:
                with contextlib.suppress(OSError):
                    conn.sendall(version)

    thread = threading.Thread(target=serve, daemon=True)
    thread.start()
    try:
        yield held
    finally:
        server.shutdown(socket.SHUT_RDWR)
        server.close()
        thread.join()
        for conn in held:
            conn.close()


def stale_socket(path):
    """A socket file with nobody listening."""
    os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(path)
    s.close()


SIGNALS = {"SIGINT": signal.SIGINT, "SIGTERM": signal.SIGTERM}
