"""What the stagings of the whole-program tests share (standard library only).

Two stagings run the real program from outside, each with its own
strength:

- program_fixture.py: many set-ups in one test process, as root or as an
  ordinary user, each a folder of its own with a copy of the program
  beside the build's resources (the build tree stays in place, as the
  README's walk needs it);
- stage.py with wizard_stage.py: one chroot per run, with a real user and
  the real sudo.

Both build on this module:

- `namespace_command`: a mount namespace and a PID namespace of their own,
  the staged script being PID 1 of its PID namespace.  However the test
  ends, SIGKILL included, the kernel then ends every process of it (the
  wizard, sudo with the admin helper as root, the mock cloud, tinyproxy),
  and the mounts go with the namespace's last process.  The stage
  (`start_in_namespace`) has a network namespace of its own besides, whose
  loopback (`loopback_up`) only its own processes reach;
- `wait_until`: every wait polls with a deadline (yarltest/bounds.py);
- `LOOPBACK_RESOLV`: names resolve on loopback only, never through the
  network;
- `OverlayRoot`: a root folder mirroring the machine's, writable in memory,
  with a /tmp of its own;
- `place_program`: the program with its Resources and the test-feature key;
- `xdg_folders` and `BROWSER`: the URL opener is the real xdg-open, which
  hands URLs to the recording browser (fake_browser.py), with private XDG
  folders where the program registers its URL scheme;
- `MockCloud`: the mock cloud (mock_cloud.py) with the fixture tool's files;
- `open_display_socket`, `display_cookie` and `write_xauthority`: an X
  display carried to another user in another network namespace: the one
  socket the display names, checked and held open for binding
  (`OverlayRoot.bind_socket`), and the display's authority cookie read from
  an Xauthority file (xdisplay.py reads and writes the format) and written
  to a file of that user's.
"""

import contextlib
import ctypes
import errno
import fcntl
import json
import os
import re
import selectors
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import time

from yarltest import bounds
from yarltest import spawner
from yarltest import xdisplay

PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))
MOCK_CLOUD = os.path.join(PACKAGE_DIR, "mock_cloud.py")
BROWSER = os.path.join(PACKAGE_DIR, "fake_browser.py")
# Where the recording browser reads its settings when the variable is unset.
BROWSER_SETTINGS_VARIABLE = "YARL_BROWSER_SETTINGS"

APP = "vuzovuvivovevada"
URL_SCHEME = "example.corvane." + APP
KEY_NAME = "TestFeaturesEnableKey"
LOOPBACK_RESOLV = "nameserver 127.0.0.1\n"
SANITIZER_VARIABLES = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")
POLL_INTERVAL = 0.02


def wait_until(predicate, deadline, what, error=TimeoutError):
    """Polls `predicate` until it answers a true value, which it answers;
    raises `error` naming `what` once `deadline` seconds have passed."""
    end = time.monotonic() + deadline
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= end:
            raise error("gave up after %g s waiting for %s" % (deadline, what))
        time.sleep(POLL_INTERVAL)


# ---- The namespaces ----


def namespace_command(map_root=False, network=False):
    """unshare(1) running its command as PID 1 of a new PID namespace, with
    a private mount namespace and a /proc of that PID namespace, and with
    `network` a network namespace of its own, whose loopback is down until
    `loopback_up`.  When unshare ends, its child is killed (--kill-child),
    and with PID 1 the kernel kills every other process of the
    namespace."""
    command = ["unshare", "--pid", "--fork", "--kill-child", "--mount", "--mount-proc", "--propagation", "private"]
    if network:
        command.append("--net")
    if map_root:
        command.append("--map-root-user")
    return command


def exec_in_namespace(marker):
    """Runs the rest of this script in namespaces of its own (see
    `namespace_command`): it starts itself again under unshare, in its own
    place, so that the process its runner knows is unshare.  The environment
    variable `marker` tells the second run that it is inside."""
    if os.environ.get(marker) == "1":
        return
    os.environ[marker] = "1"
    command = namespace_command(map_root=os.geteuid() != 0)
    os.execvp(command[0], command + [sys.executable] + sys.argv)


def start_in_namespace(argv, **popen_args):
    """Starts argv in namespaces of its own (see `namespace_command`), a
    network namespace among them, as a child of this process: what listens
    on its loopback is reached from inside alone, not by every user of the
    machine.  When this process ends, even by SIGKILL, its unshare gets
    SIGKILL and everything inside ends; not before, whichever thread
    started it (it is forked from the spawner, yarltest/spawner.py)."""
    return spawner.popen(namespace_command(network=True) + list(argv), **popen_args)


# From <linux/sockios.h> and <net/if.h>: an interface's flags, in a struct
# ifreq of 40 bytes (the name in its first 16).
_SIOCGIFFLAGS = 0x8913
_SIOCSIFFLAGS = 0x8914
_IFF_UP = 0x1
_IFREQ = struct.Struct("16sH22x")


def loopback_up():
    """Brings the loopback interface of this process's network namespace up
    (a new namespace's is down): 127.0.0.1 and ::1 then work inside."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        _, flags = _IFREQ.unpack(fcntl.ioctl(s, _SIOCGIFFLAGS, _IFREQ.pack(b"lo", 0)))
        if not flags & _IFF_UP:
            fcntl.ioctl(s, _SIOCSIFFLAGS, _IFREQ.pack(b"lo", flags | _IFF_UP))


def init_of(process):
    """The process id, as this process sees it, of PID 1 of the namespace
    that `start_in_namespace` started (None before it is forked or after
    it has gone)."""
    try:
        with open("/proc/%d/task/%d/children" % (process.pid, process.pid)) as f:
            children = f.read().split()
    except OSError:
        return None
    return int(children[0]) if children else None


def stop_namespace(process, grace, signalled=False, error=TimeoutError):
    """Ends a namespace that `start_in_namespace` started: SIGTERM to its
    PID 1 (which may clean up and report), and after `grace` seconds
    SIGKILL to its unshare, which takes everything inside with it.  One
    already `signalled` (Ctrl-C reaches the namespace with its runner) is
    first given `grace` seconds to end by itself.  Returns once no process
    of the namespace is left (`error` when one outlives another `grace`
    seconds): unshare may be reaped while the processes its end killed are
    still dying."""
    with contextlib.ExitStack() as held:
        ids = None
        init = init_of(process)
        if init:
            with contextlib.suppress(OSError):
                ids = held.enter_context(holding_namespaces(init))
        if signalled:
            with contextlib.suppress(subprocess.TimeoutExpired):
                process.wait(timeout=grace)
        if process.poll() is None:
            # Read again: PID 1 may have ended meanwhile.
            init = init_of(process)
            if init:
                with contextlib.suppress(ProcessLookupError):
                    os.kill(init, signal.SIGTERM)
            try:
                process.wait(timeout=grace)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        if ids:
            wait_until(lambda: not processes_in(ids), grace, "every process of the namespace to end", error)


@contextlib.contextmanager
def holding_namespaces(pid):
    """The PID and mount namespaces of a process (`namespace_ids`), held
    open meanwhile: the kernel gives a freed namespace's inode number to
    the next new one, so that after its end `processes_in` might find
    another staging's processes; a held namespace keeps its number.  (A
    held mount namespace keeps its mounts: hold it only while waiting for
    its processes.)"""
    fds = []
    try:
        for kind in ("pid", "mnt"):
            fds.append(os.open("/proc/%s/ns/%s" % (pid, kind), os.O_RDONLY | os.O_CLOEXEC))
        yield {kind: os.fstat(fd).st_ino for kind, fd in zip(("pid", "mnt"), fds)}
    finally:
        for fd in fds:
            os.close(fd)


def namespace_ids(pid="self"):
    """The PID and mount namespaces of a process: {"pid": inode, "mnt":
    inode}."""
    return {kind: os.stat("/proc/%s/ns/%s" % (pid, kind)).st_ino for kind in ("pid", "mnt")}


def processes_in(ids):
    """The ids of the processes of this machine (as this process sees them)
    that are in the PID or the mount namespace of `ids`: none once a
    staging has ended, its mounts gone with the last of them."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            mine = namespace_ids(name)
        except OSError:
            continue
        if mine["pid"] == ids["pid"] or mine["mnt"] == ids["mnt"]:
            found.append(int(name))
    return found


def init_of_namespace(ids):
    """The process (as this one sees it) that is PID 1 of the PID namespace
    of `ids`, or None."""
    for pid in processes_in(ids):
        nspid = [line.split()[1:] for line in read_text("/proc/%d/status" % pid).splitlines()
                 if line.startswith("NSpid:")]
        try:
            inside = namespace_ids(pid)["pid"] == ids["pid"]
        except OSError:
            continue
        if nspid and nspid[0][-1] == "1" and inside:
            return pid
    return None


def start_reporting(argv, variable, folder, deadline, **popen_args):
    """Starts argv, a staging that writes one line of JSON, holding at
    least its namespaces' ids, to the file named by the environment
    variable `variable` (in `folder`) once it runs, and waits for that
    line; answers the process and the line's value.  Its output goes to
    "output" in `folder`; `popen_args` go to subprocess.Popen besides."""
    report = os.path.join(folder, "report.json")
    output = os.path.join(folder, "output")
    with open(output, "w") as out:
        process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                   env=dict(os.environ, **{variable: report}), **popen_args)
    try:
        wait_until(lambda: read_text(report).endswith("\n") or process.poll() is not None, deadline, "the staging")
        if process.poll() is not None:
            raise RuntimeError("the staging ended with %d before it reported:\n%s" % (process.returncode,
                                                                                     read_text(output)))
        return process, json.loads(read_text(report))
    except BaseException:
        if process.poll() is None:
            process.kill()
            process.wait()
        raise


def kill_staging(process, ids, init, deadline=bounds.STEP):
    """SIGKILL to a staging that `start_reporting` started: to the process
    itself or, with `init`, to PID 1 of its PID namespace; then waits until
    no process of its namespaces is left, and with them none of its
    mounts."""
    first = init_of_namespace(ids)
    if first is None:
        raise RuntimeError("no PID 1 in the staging's namespace")
    with holding_namespaces(first) as held:
        if any(held[kind] != ids[kind] for kind in held):
            raise RuntimeError("the staging's PID 1 has gone")
        os.kill(first if init else process.pid, signal.SIGKILL)
        process.wait(timeout=deadline)
        wait_until(lambda: not processes_in(ids), deadline, "every process of the staging's namespaces to end")


# ---- The files ----


def run_tool(args, what, error=RuntimeError, timeout=bounds.STEP, **kwargs):
    """Runs a tool to its end; `error` saying `what` failed and why unless
    it ends with 0.  Answers its standard output."""
    try:
        done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=timeout,
                              **kwargs)
    except (OSError, subprocess.TimeoutExpired) as e:
        raise error("%s: %s" % (what, e))
    if done.returncode != 0:
        raise error("%s: %s exited with %d: %s" % (what, " ".join(args), done.returncode,
                                                   (done.stderr or done.stdout).strip()))
    return done.stdout


def write_file(path, text, mode=0o644):
    """Writes a text file (folders made) with that mode; answers its path.
    Every staging writes its files through this and `copy_file`."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(path, mode)
    return path


class OverlayRoot:
    """A root folder mirroring the machine's, writable in memory: a tmpfs on
    the folder `mount`, in it an overlay whose lower layer is the host's "/"
    (its root file system only: other mounts, a build tree on another disk
    among them, are empty folders there; `bind` shows them) and whose upper
    layer and work folder lie in the tmpfs; /proc, /dev and /sys are bound
    in recursively, and /tmp is a tmpfs of its own or the folder `tmp`.
    Only in a private mount namespace: nothing of it reaches the machine.
    `path` is where the root lies."""

    def __init__(self, mount, tmp=None, error=RuntimeError):
        self.mount = mount
        self.path = os.path.join(mount, "root")
        self.error = error
        self._run(["mount", "-t", "tmpfs", "-o", "mode=0755", "yarl-stage", mount], "mounting the root's tmpfs")
        upper, work = os.path.join(mount, "upper"), os.path.join(mount, "work")
        for folder in (upper, work, self.path):
            os.mkdir(folder)
        self._run(["mount", "-t", "overlay", "yarl-stage", "-o", "lowerdir=/,upperdir=%s,workdir=%s" % (upper, work),
                   self.path], "mounting an overlay over the host's '/' (the kernel may refuse overlays here)")
        for folder in ("proc", "dev", "sys"):
            self._run(["mount", "--rbind", "/" + folder, self.inside("/" + folder)], "binding /" + folder)
        if tmp is None:
            self._run(["mount", "-t", "tmpfs", "-o", "mode=1777", "yarl-stage-tmp", self.inside("/tmp")],
                      "mounting the root's /tmp")
        else:
            self.bind(tmp, "/tmp")

    def inside(self, path):
        """Where the root's absolute path lies from outside."""
        if not os.path.isabs(path):
            raise ValueError("not an absolute path: %s" % path)
        return self.path + path

    def bind(self, source, path=None):
        """Shows a folder or file of this namespace at the root's `path` (by
        default its own)."""
        target = self.inside(path or source)
        if os.path.isdir(source):
            os.makedirs(target, exist_ok=True)
        else:
            os.makedirs(os.path.dirname(target), exist_ok=True)
            if not os.path.exists(target):
                open(target, "w").close()
        self._run(["mount", "--bind", source, target], "binding " + source)

    def bind_socket(self, display_socket, path):
        """Shows the checked socket of a display (`open_display_socket`) at
        the root's `path`, read-only, in a folder of root's with the sticky
        bit as an X server's is: bound through the descriptor held since
        the checks, so that nothing put in its place meanwhile is shown,
        and nothing inside can change the socket's owner or mode."""
        target = self.inside(path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        os.chmod(os.path.dirname(target), 0o1777)
        os.close(os.open(target, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0))
        for source, flags, what in ((display_socket.address, _MS_BIND, "binding"),
                                    (None, _MS_REMOUNT | _MS_BIND | _MS_RDONLY, "making read-only")):
            if _libc.mount(source and source.encode(), target.encode(), None, flags, None) != 0:
                raise self.error("%s the socket of display :%d at %s: %s" % (
                    what, display_socket.number, path, os.strerror(ctypes.get_errno())))

    def write(self, path, text, mode=0o644):
        """Writes a file of the root (folders made) with that mode; a link
        there is replaced, not followed."""
        target = self.inside(path)
        if os.path.islink(target):
            os.remove(target)
        write_file(target, text, mode)
        return path

    def close(self):
        """Detaches the whole tree (lazily: a process still inside keeps
        what it holds) and removes the mount point."""
        subprocess.run(["umount", "-l", self.mount], check=False)
        try:
            os.rmdir(self.mount)
        except OSError:
            pass

    def _run(self, args, what):
        run_tool(args, what, self.error)


def place_program(build, key_file, put_file, put_folder):
    """Puts the program beside its Resources folder and, unless `key_file`
    is None, the test-feature key, through `put_file(source, name)` and
    `put_folder(source, name)`, where `name` is the name in the program's
    folder."""
    put_file(os.path.join(build, APP), APP)
    put_folder(os.path.join(build, "Resources"), "Resources")
    if key_file is not None:
        put_file(key_file, KEY_NAME)


def xdg_folders(base):
    """The private XDG folders under `base` (made), as the variables the
    program and xdg-open read: the program registers its URL scheme there
    and xdg-open looks nowhere else."""
    folders = {
        "XDG_DATA_HOME": os.path.join(base, "data"),
        "XDG_CONFIG_HOME": os.path.join(base, "config"),
        "XDG_DATA_DIRS": os.path.join(base, "system-data"),
        "XDG_CONFIG_DIRS": os.path.join(base, "system-config"),
        "XDG_CACHE_HOME": os.path.join(base, "cache"),
    }
    for folder in folders.values():
        os.makedirs(folder, exist_ok=True)
    return folders


def write_browser_settings(path, record, portal=None, scheme=URL_SCHEME, ticket=None, callback="none", hold=None):
    """The recording browser's settings (fake_browser.py): without a portal it
    takes every URL it is given, writes it down and calls nothing back."""
    settings = {"record": record, "scheme": scheme, "callback": callback, "deadline": bounds.STEP}
    if portal is not None:
        settings["portal"] = portal
    if ticket is not None:
        settings["ticket"] = ticket
    if hold is not None:
        settings["hold"] = hold
    write_file(path, json.dumps(settings))


def read_json_lines(path):
    try:
        with open(path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]
    except FileNotFoundError:
        return []


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def sanitizer_options():
    """The sanitizer variables of this process."""
    return {name: os.environ[name] for name in SANITIZER_VARIABLES if name in os.environ}


# ---- The mock cloud ----


class MockCloud:
    """The mock cloud (mock_cloud.py) serving the folder `folder`, with the
    files that `cloud_fixture mock-cloud` makes for its port: TLS by the test
    PKI, signed bootstrap documents and "CloudConfig.pkg" naming it.  Files
    of its "www" folder are served.  `start` starts its process (a stage's,
    which kills what it started); the mock stops by itself after `lifetime`
    seconds in any case."""

    def __init__(self, folder, fixture, pki, script=None, record=None, output=None, lifetime=300,
                 max_requests=200, start=subprocess.Popen, mock=MOCK_CLOUD, error=RuntimeError, deadline=bounds.STEP):
        self.folder = folder
        self.record_path = record or os.path.join(folder, "record.jsonl")
        os.makedirs(os.path.join(folder, "www"), exist_ok=True)
        script_path = write_file(os.path.join(folder, "script.json"), json.dumps(script or {}))
        self._output = open(output or os.path.join(folder, "mock.err"), "w")
        try:
            self.process = start([sys.executable, mock, "--dir", folder, "--io-timeout", str(bounds.STEP), "--script",
                                  script_path, "--record", self.record_path, "--max-requests", str(max_requests),
                                  "--lifetime", str(lifetime)],
                                 stdout=subprocess.PIPE, stderr=self._output, text=True)
        finally:
            self._output.close()
        try:
            self.port = self._read_port(deadline, error)
            self.base = "https://127.0.0.1:%d" % self.port
            run_tool([fixture, "mock-cloud", folder, str(self.port)], "making the mock cloud's files", error,
                     env=dict(os.environ, YARL_TEST_PKI=pki))
        except BaseException:
            self.stop()
            raise

    def _read_port(self, deadline, error):
        """The port it announces as the first line of its output."""
        selector = selectors.DefaultSelector()
        selector.register(self.process.stdout, selectors.EVENT_READ)
        try:
            if not selector.select(deadline):
                raise error("the mock cloud announced no port within %g s" % deadline)
        finally:
            selector.close()
        line = self.process.stdout.readline()
        if not line.startswith("PORT "):
            raise error("the mock cloud did not announce its port: %r" % line)
        return int(line.split()[1])

    def serve(self, path, data):
        """Serves the bytes for GET `path`."""
        target = os.path.join(self.folder, "www", path.lstrip("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(data)
        return target

    def config_package(self):
        return os.path.join(self.folder, "CloudConfig.pkg")

    def record(self):
        return read_json_lines(self.record_path)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.process.stdout.close()


def private_folder(parent, prefix):
    """A new folder of this test's own under `parent`."""
    os.makedirs(parent, exist_ok=True)
    return tempfile.mkdtemp(prefix=prefix, dir=parent)


def copy_file(source, target, mode=None):
    """Copies a file (folders made) with the mode given or the source's;
    answers the target."""
    os.makedirs(os.path.dirname(target), exist_ok=True)
    shutil.copy2(source, target)
    if mode is not None:
        os.chmod(target, mode)
    return target


# ---- An X display carried to another user ----

# Where a local X server's sockets lie.
X_SOCKETS = "/tmp/.X11-unix"
# A display on this machine's sockets: ":N", "unix:N", either with ".S".
LOCAL_DISPLAY = re.compile(r"(?:unix)?:([0-9]{1,5})(?:\.[0-9]+)?")
# A display on a host's TCP port: "host:N", "localhost:10.0" as ssh
# forwards one, "tcp/host:N".
TCP_DISPLAY = re.compile(r"(?:tcp/)?[^:/]+:[0-9]{1,5}(?:\.[0-9]+)?")
# How long an X server may take to accept a connection and answer it: one
# step.
X_ANSWER_DEADLINE = bounds.STEP
# From <sys/mount.h>.
_MS_RDONLY = 1
_MS_REMOUNT = 32
_MS_BIND = 4096
_libc = ctypes.CDLL(None, use_errno=True)


class DisplayError(Exception):
    """The display cannot be carried; the message says why."""


class NoCookieError(DisplayError):
    """The caller holds no cookie for the display: no Xauthority file, or
    no entry for the display in it."""


def local_display_number(display):
    """The number of a local display (":0", "unix:1.0"), or None."""
    match = LOCAL_DISPLAY.fullmatch(display or "")
    return int(match.group(1)) if match else None


class DisplaySocket:
    """The socket of a local display, checked (`open_display_socket`) and
    held open without being opened as a socket (O_PATH): `address` reaches
    that very socket, whatever is renamed meanwhile."""

    def __init__(self, number, fd, server_uid):
        self.number = number
        self.fd = fd
        self.server_uid = server_uid

    @property
    def address(self):
        return "/proc/self/fd/%d" % self.fd

    @property
    def name(self):
        return "X%d" % self.number

    def close(self):
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1


def _connect(address, deadline, error):
    """A stream connection to the Unix socket at `address` within
    `deadline` seconds; `error` says why not."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM | socket.SOCK_CLOEXEC)
    s.settimeout(deadline)
    try:
        s.connect(address)
    except BaseException as e:
        s.close()
        if isinstance(e, socket.timeout):
            raise error("does not answer within %g s" % deadline)
        if isinstance(e, OSError):
            raise error(e.strerror if e.errno != errno.ECONNREFUSED else "no X server listens on it")
        raise
    return s


def _open_in_sticky_folder(folder, number):
    """The socket file "X<number>" in `folder`, opened without being
    connected to (O_PATH), once `folder` is known to be a folder (not a
    link to one) of root's with the sticky bit, so that no other user can
    have put it there.  Raises DisplayError saying why not."""
    no_socket = DisplayError("the X server of display :%d has no socket %s (one listening on an abstract socket "
                             "alone cannot be reached from the stage's network namespace)" % (
                                 number, os.path.join(folder, "X%d" % number)))
    if os.path.islink(folder):
        raise DisplayError("%s is a symbolic link, not the folder of the X sockets" % folder)
    try:
        folder_fd = os.open(folder, os.O_PATH | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC)
    except FileNotFoundError:
        raise no_socket
    except OSError as e:
        raise DisplayError("%s, the folder of the X sockets: %s" % (folder, e.strerror))
    try:
        st = os.fstat(folder_fd)
        if st.st_uid != 0 or not st.st_mode & stat.S_ISVTX:
            raise DisplayError("%s is not a folder of root's with the sticky bit (owner %d, mode %04o): another user "
                               "could have put the display's socket there" % (folder, st.st_uid,
                                                                              stat.S_IMODE(st.st_mode)))
        try:
            return os.open("X%d" % number, os.O_PATH | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=folder_fd)
        except FileNotFoundError:
            raise no_socket
    finally:
        os.close(folder_fd)


def open_display_socket(display, caller_uid, folder=X_SOCKETS):
    """The socket of the local display `display` (":N") in `folder`, as a
    DisplaySocket, once it is known to be the display's own: `folder` is a
    folder (not a link to one) of root's with the sticky bit, so that no
    other user can have replaced the socket; the socket is one (not a link
    to one), owned by the user its X server runs as, and that user is root
    or the caller.  A stage in a network namespace of its own reaches the
    server through this socket alone: a display over TCP, and a server on
    an abstract socket alone, are beyond it.  Raises DisplayError saying
    why not."""
    number = local_display_number(display)
    if number is None:
        if TCP_DISPLAY.fullmatch(display or ""):
            raise DisplayError("DISPLAY=%s reaches its X server over TCP (as ssh forwards a display), which the "
                               "stage's network namespace cannot reach: it takes a display of this machine's own "
                               "(:N) through its socket in %s" % (display, folder))
        raise DisplayError("DISPLAY=%s is no display of this machine's own (:N): the stage reaches local X servers "
                           "through their sockets in %s only" % (display, folder))
    path = os.path.join(folder, "X%d" % number)
    found = DisplaySocket(number, _open_in_sticky_folder(folder, number), None)
    try:
        st = os.fstat(found.fd)
        if stat.S_ISLNK(st.st_mode):
            raise DisplayError("%s is a symbolic link, not the X server's socket" % path)
        if not stat.S_ISSOCK(st.st_mode):
            raise DisplayError("%s is no socket" % path)

        def refused(why):
            return DisplayError("the X socket %s: %s" % (path, why))

        with _connect(found.address, X_ANSWER_DEADLINE, refused) as s:
            _, found.server_uid, _ = struct.unpack("3i", s.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED,
                                                                      struct.calcsize("3i")))
        if st.st_uid != found.server_uid:
            raise DisplayError("%s is owned by user %d, not by the user its X server runs as (%d)" % (
                path, st.st_uid, found.server_uid))
        if found.server_uid not in (0, caller_uid):
            raise DisplayError("the X server on %s runs as user %d, neither root nor the caller (user %d)" % (
                path, found.server_uid, caller_uid))
        return found
    except BaseException:
        found.close()
        raise


# The X protocol's connection set-up without a cookie, little-endian
# ("l"): protocol 11.0, no authorisation name or data.
_X_SETUP = struct.pack("<BxHHHHxx", ord("l"), 11, 0, 0, 0)
X_SETUP_FAILED, X_SETUP_SUCCESS, X_SETUP_AUTHENTICATE = 0, 1, 2


def x_setup_status(address, deadline=X_ANSWER_DEADLINE):
    """The first byte of the X server's answer at the Unix socket `address`
    to a client that presents no cookie: X_SETUP_SUCCESS when the server
    asks for none.  Raises DisplayError when it does not answer."""

    def refused(why):
        return DisplayError("the X socket %s: %s" % (address, why))

    with _connect(address, deadline, refused) as s:
        try:
            s.sendall(_X_SETUP)
            first = s.recv(1)
        except socket.timeout:
            raise refused("no answer within %g s" % deadline)
        except OSError as e:
            raise refused(e.strerror)
    if not first:
        raise refused("the server closed the connection without an answer")
    return first[0]


def asks_for_cookie(display_socket, deadline=X_ANSWER_DEADLINE):
    """Whether the display's X server refuses a client without a cookie."""
    return x_setup_status(display_socket.address, deadline) != X_SETUP_SUCCESS


def caller_xauthority(environ, home):
    """The Xauthority file of the caller: $XAUTHORITY, else ~/.Xauthority
    of `home`."""
    return environ.get("XAUTHORITY") or os.path.join(home, ".Xauthority")


def display_cookie(display, path, hostname):
    """The MIT-MAGIC-COOKIE-1 of the local display `display` in the
    Xauthority file `path`, as X clients on this machine `hostname` choose
    it: an entry for this machine's local sockets or for any address, for
    the display's number or for any.  Raises NoCookieError when the file or
    the entry is missing, DisplayError when it is no Xauthority file."""
    number = local_display_number(display)
    if number is None:
        raise DisplayError("DISPLAY=%s is no display of this machine's own (:N): the stage reaches local X "
                           "servers only" % display)
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise NoCookieError("no X authority cookie: cannot read %s (%s)" % (path, e.strerror))
    try:
        entries = xdisplay.read_xauthority(data)
    except ValueError as e:
        raise DisplayError("%s is no Xauthority file: %s" % (path, e))
    for family, address, entry_number, name, cookie in entries:
        local = family == xdisplay.XAUTH_FAMILY_WILD or (family == xdisplay.XAUTH_FAMILY_LOCAL and
                                                         address == hostname.encode())
        if local and entry_number in (b"", str(number).encode()) and name == xdisplay.XAUTH_COOKIE_NAME and cookie:
            return cookie
    raise NoCookieError("no X authority cookie for display :%d of %s in %s" % (number, hostname, path))


def write_xauthority(path, display, cookie, uid, gid):
    """Writes a new Xauthority file holding the cookie for the local
    display, for any address, owned by uid:gid with mode 0600 from its
    creation on."""
    number = local_display_number(display)
    entry = (xdisplay.XAUTH_FAMILY_WILD, b"", str(number).encode(), xdisplay.XAUTH_COOKIE_NAME, cookie)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o600)
    try:
        os.fchown(fd, uid, gid)
        os.fchmod(fd, 0o600)
        os.write(fd, xdisplay.xauthority_bytes([entry]))
    finally:
        os.close(fd)
    return path
