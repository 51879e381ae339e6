#!/usr/bin/env python3
"""program-roles-test.py --build <folder> --scratch <folder> --key-dir <folder> [unittest arguments]

The program's roles and its single-instance channel, driven from outside
as a user (and the browser) would: copies of the real executable in a
private mount namespace (program_fixture.py).  A second start raises the
running wizard and ends, or, when the start that holds the wizard lock
never listens, ends with 1 after its bound; "-uri" hands the callback URL to the running
wizard or explains why it cannot; a stale socket, a silent listener or one
that sends another version word make the new copy the wizard, as does one
that never makes room in its queue (after the time-out), and another
user's listener is sent nothing; peers that leave before their version
word cost the wizard nothing, and a storm of refused callbacks costs the
log file a few lines; copies started together all end; closing,
SIGINT and SIGTERM end the wizard with 0 after its teardown, which takes
its sockets; a bad argument ends the program with 1; `_SvrUri` on the
command line counts only with test features.
"""

import contextlib
import fcntl
import os
import pwd
import re
import signal
import socket
import unittest

from yarltest import arguments
from yarltest import mui_client
from yarltest import program_fixture as pf

pf.enter_private_namespace()
ARGS = arguments.parse("build", "scratch", "key_dir")
BUILD, SCRATCH, KEY_DIR = ARGS.build, ARGS.scratch, ARGS.key_dir

CALLBACK = pf.SCHEME + ":///install?state=abc&server=unredeemed-ticket"
# As the wizard logs it: the values (a ticket among them) stay out.
CALLBACK_LOGGED = pf.SCHEME + ":///install?state=\u2026&server=\u2026"

@contextlib.contextmanager
def foreign_listener(path):
    """A listener of the user nobody at path: root binds the socket, a
    forked child that has become nobody listens on it (a peer's
    credentials are those of the listening process), sends the version word
    to the one connection it accepts and reports what came before that peer
    closed.  The block gets a function that answers those bytes."""
    nobody = pwd.getpwnam("nobody")
    os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.bind(path)
    report_r, report_w = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            os.close(report_r)
            os.setgroups([])
            os.setgid(nobody.pw_gid)
            os.setuid(nobody.pw_uid)
            sock.listen(4)
            os.write(report_w, b"ready\n")
            sock.settimeout(pf.DEADLINE)
            conn, _ = sock.accept()
            conn.settimeout(pf.DEADLINE)
            conn.sendall(pf.VERSION_WORD)
            data = b""
            while True:
                chunk = conn.recv(65536)
                if not chunk:
                    break
                data += chunk
            os.write(report_w, b"received " + data.hex().encode() + b"\n")
        except BaseException as e:
            os.write(report_w, ("failed %r\n" % e).encode())
        finally:
            os._exit(0)
    sock.close()
    os.close(report_w)
    report = os.fdopen(report_r, "rb")
    try:
        line = report.readline()
        if line != b"ready\n":
            raise RuntimeError("the listener of nobody: %r" % line)

        def received():
            words = report.readline().decode().split()
            if words[:1] != ["received"]:
                raise RuntimeError("the listener of nobody: %r" % words)
            return bytes.fromhex(words[1] if len(words) > 1 else "")

        yield received
    finally:
        with contextlib.suppress(ProcessLookupError):
            os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        report.close()


@contextlib.contextmanager
def busy_listener(path):
    """A listener at path that accepts nobody and whose queue is full, so
    that a further connect finds no room, while the block runs."""
    os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
    with contextlib.suppress(FileNotFoundError):
        os.unlink(path)
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(0)
    queued = []
    try:
        while True:
            peer = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            peer.setblocking(False)
            try:
                peer.connect(path)
            except BlockingIOError:
                peer.close()
                break
            queued.append(peer)
        yield
    finally:
        for peer in queued:
            peer.close()
        server.close()


class RolesTest(unittest.TestCase):
    def setup(self, with_key=True):
        setup = pf.Setup(BUILD, SCRATCH, KEY_DIR, with_key)
        self.addCleanup(setup.close)
        return setup

    def start_wizard(self, setup, *args):
        wizard = setup.start(*args, name="wizard")
        ui = wizard.ui()
        ui.wait_for("state SetupDlg.initial", mui_client.shown)
        return wizard, ui

    def test_a_second_start_raises_the_running_wizard_and_ends_with_0(self):
        setup = self.setup()
        wizard, ui = self.start_wizard(setup)
        second = setup.start(name="second")
        self.assertEqual(second.wait(), 0, second.stderr())
        # It never became a wizard: no automation socket, no listener.
        self.assertNotIn("Listening on", second.stderr())
        self.assertIsNone(mui_client.socket_for_pid(second.pid, pf.CHANNELS))
        # The running one is untouched and still serves.
        self.assertEqual(ui.command("state SetupDlg.initial")[:1], ["shown 1"])
        self.assertIsNone(wizard.process.poll())

    def test_uri_with_a_running_wizard_is_forwarded_and_ends_with_0(self):
        setup = self.setup()
        wizard, ui = self.start_wizard(setup)
        status, out, err = setup.run("-uri", CALLBACK)
        self.assertEqual(status, 0, err)
        # Outside the signing-in page the wizard refuses it and stays.
        wizard.wait_for_log(
            "Error handling URI '%s': URI received when not showing SigningInPage" % CALLBACK_LOGGED)
        self.assertEqual(ui.command("state SetupDlg.initial")[:1], ["shown 1"])
        self.assertNotIn("unredeemed-ticket", wizard.stderr())

    def test_uri_refusals_end_with_1_and_say_why(self):
        setup = self.setup()
        cases = [
            # No wizard runs.
            ([CALLBACK], "Error contacting Corvane Server Setup"),
            # Another scheme, and no URL at all (an empty scheme).
            (["https://www.example.com/install"], "Details: Unsupported URI scheme https"),
            ([], "Details: Unsupported URI scheme \n"),
        ]
        for args, expected in cases:
            status, out, err = setup.run("-uri", *args)
            self.assertEqual(status, 1, args)
            self.assertIn(expected, err, args)
        status, out, err = setup.run("-uri", CALLBACK)
        self.assertIn("Details: connect", err)

    def test_a_foreign_scheme_is_refused_also_while_a_wizard_runs(self):
        setup = self.setup()
        wizard, ui = self.start_wizard(setup)
        status, out, err = setup.run("-uri", "other.scheme:///install?state=abc&server=t1")
        self.assertEqual(status, 1)
        self.assertIn("Unsupported URI scheme other.scheme", err)
        self.assertNotIn("Error handling URI", wizard.stderr())

    def test_a_uri_over_8192_bytes_is_logged_and_the_page_stays(self):
        setup = self.setup()
        wizard, ui = self.start_wizard(setup)
        peer = pf.SetupCommsPeer()
        self.addCleanup(peer.close)
        self.assertEqual(peer.version, pf.VERSION_WORD)
        peer.send_uri(pf.SCHEME + ":///install?x=" + "a" * 8193)
        wizard.wait_for_log("Bad URI message: [StringTooLongException] String exceeds maximum length")
        # The connection stays: the next message on it is served.
        peer.send_uri(pf.SCHEME + ":///" + "b" * (8192 - len(pf.SCHEME) - 4))
        wizard.wait_for_log("Error handling URI '%s:///bbb" % pf.SCHEME)
        self.assertEqual(ui.command("state SetupDlg.initial")[:1], ["shown 1"])
        self.assertEqual(ui.command("lists SetupDlg")[0], "initial (layout)")

    def test_only_the_latest_client_is_served(self):
        setup = self.setup()
        wizard, ui = self.start_wizard(setup)
        first = pf.SetupCommsPeer()
        self.addCleanup(first.close)
        second = pf.SetupCommsPeer()
        self.addCleanup(second.close)
        second.send_uri(pf.SCHEME + ":///second")
        wizard.wait_for_log("Error handling URI '%s:///second'" % pf.SCHEME)
        # The first connection was dropped when the second came.
        first.sock.settimeout(pf.DEADLINE)
        self.assertEqual(first.sock.recv(1), b"")
        self.assertEqual(ui.command("state SetupDlg.initial")[:1], ["shown 1"])

    def test_peers_that_leave_before_their_version_word_cost_only_their_connection(self):
        setup = self.setup()
        wizard, ui = self.start_wizard(setup)
        served = pf.SetupCommsPeer()
        self.addCleanup(served.close)

        def failures():
            return wizard.stderr().count("SetupComms: [System-")

        # Peers gone before the wizard accepts them: each version word finds
        # a broken pipe.  In batches the listen queue holds; 30 in all.
        for batch in range(6):
            wizard.signal(signal.SIGSTOP)
            try:
                for _ in range(5):
                    peer = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                    peer.settimeout(pf.DEADLINE)
                    peer.connect(pf.SETUP_COMMS)
                    peer.close()
            finally:
                wizard.signal(signal.SIGCONT)
            pf.wait_until(lambda: failures() >= 5 * (batch + 1), what="the failed connections' lines")
            self.assertEqual([line for line in ui.command("dialogs") if line.endswith(" messagebox")], [])
        self.assertEqual(failures(), 30)
        self.assertIn("write: Broken pipe", wizard.stderr())
        self.assertEqual(ui.command("state SetupDlg.initial")[:1], ["shown 1"])
        # The client served before is still served, and a new one is too.
        served.send_uri(pf.SCHEME + ":///served")
        wizard.wait_for_log("Error handling URI '%s:///served'" % pf.SCHEME)
        fresh = pf.SetupCommsPeer()
        self.addCleanup(fresh.close)
        self.assertEqual(fresh.version, pf.VERSION_WORD)
        fresh.send_uri(pf.SCHEME + ":///fresh")
        wizard.wait_for_log("Error handling URI '%s:///fresh'" % pf.SCHEME)
        self.assertEqual(ui.command("close SetupDlg"), ["1"])
        self.assertEqual(wizard.wait(), 0, wizard.stderr())
        self.assertNotIn("Sanitizer", wizard.stderr())

    def test_copies_started_together_all_end_with_0_and_the_wizard_still_answers(self):
        setup = self.setup()
        wizard, ui = self.start_wizard(setup)
        copies = [setup.start(name="copy%d" % i) for i in range(10)]
        for copy in copies:
            # Each copy ends, or becomes a wizard of its own.
            pf.wait_until(lambda: copy.process.poll() is not None or "Listening on" in copy.stderr(), 4 * pf.DEADLINE,
                          "copy %d to end" % copy.pid)
        self.assertEqual([i for i, copy in enumerate(copies) if "Listening on" in copy.stderr()], [])
        self.assertEqual([copy.wait() for copy in copies], [0] * len(copies))
        # The socket is still the first wizard's: "-uri" reaches it.
        status, out, err = setup.run("-uri", CALLBACK)
        self.assertEqual(status, 0, err)
        wizard.wait_for_log("Error handling URI '%s'" % CALLBACK_LOGGED)
        self.assertEqual(ui.command("state SetupDlg.initial")[:1], ["shown 1"])

    def test_a_listener_of_another_user_at_the_socket_is_sent_nothing(self):
        # "-uri" refuses it; a second start becomes the wizard and takes
        # the socket over.
        for role in ("-uri", "second start"):
            with self.subTest(role):
                setup = self.setup()
                with foreign_listener(pf.SETUP_COMMS) as received:
                    if role == "-uri":
                        status, out, err = setup.run("-uri", CALLBACK)
                        self.assertEqual(status, 1)
                        self.assertIn("Details: namedPipeCredCheck: uid mismatch", err)
                    else:
                        wizard, ui = self.start_wizard(setup)
                    self.assertEqual(received(), b"")
                if role != "-uri":
                    wizard.wait_for_log("Listening on " + pf.SETUP_COMMS)
                    self.assertEqual(ui.command("close SetupDlg"), ["1"])
                    self.assertEqual(wizard.wait(), 0, wizard.stderr())

    def test_a_storm_of_10000_refused_callbacks_keeps_the_log_file_under_a_bound(self):
        # One line 10,000 times (a peer repeating a callback the wizard
        # refuses, as another client tearing at a window would make one):
        # the default log file counts it rather than writing it each time.
        # Written out, that is about 1.7 MB.
        setup = self.setup()
        wizard = setup.start(name="wizard", log=None)
        ui = wizard.ui()
        ui.wait_for("state SetupDlg.initial", mui_client.shown)
        log_path = os.path.join(setup.logs, pf.APP + ".log")

        def log():
            with open(log_path, errors="replace") as f:
                return f.read()

        peer = pf.SetupCommsPeer()
        self.addCleanup(peer.close)
        storm = pf.SCHEME + ":///storm"
        for _ in range(10000):
            peer.send_uri(storm)
        # Messages on one connection are handled in order: once the next
        # one's line is written, every one of the storm's has been.
        peer.send_uri(pf.SCHEME + ":///after-the-storm")
        pf.wait_until(lambda: ":///after-the-storm'" in log(), what="the line after the storm")
        storm_lines = [line for line in log().splitlines() if "Error handling URI '%s'" % storm in line]
        # Once, then at 2, 4, 8, ... times: at most 15 lines for each minute
        # the storm lasted (it takes seconds).
        counts = [int(m.group(1)) for m in map(re.compile(r"\[(\d+) times so far\]$").search, storm_lines) if m]
        self.assertGreaterEqual(max(counts, default=0), 1024, "%d lines of the storm" % len(storm_lines))
        self.assertLess(len(storm_lines), 50)
        self.assertLess(os.path.getsize(log_path), 32768)
        self.assertEqual(ui.command("state SetupDlg.initial")[:1], ["shown 1"])

    def test_a_stale_socket_or_a_listener_without_the_version_word_makes_this_copy_the_wizard(self):
        cases = [("stale", None), ("other version", bytes.fromhex("5e7cbc04")), ("silent", b"")]
        for name, version in cases:
            with self.subTest(name):
                setup = self.setup()
                if version is None:
                    pf.stale_socket(pf.SETUP_COMMS)
                    wizard, ui = self.start_wizard(setup)
                else:
                    with pf.listening_socket(pf.SETUP_COMMS, version or None) as held:
                        # A silent peer is waited for 10 s.
                        wizard = setup.start(name="wizard")
                        ui = wizard.ui(deadline=10 + pf.DEADLINE)
                        ui.wait_for("state SetupDlg.initial", mui_client.shown)
                        self.assertEqual(len(held), 1)
                wizard.wait_for_log("Listening on " + pf.SETUP_COMMS)
                # The socket is the new wizard's now.
                peer = pf.SetupCommsPeer()
                self.assertEqual(peer.version, pf.VERSION_WORD)
                peer.close()
                self.assertEqual(ui.command("close SetupDlg"), ["1"])
                self.assertEqual(wizard.wait(), 0, wizard.stderr())

    def test_a_listener_that_never_makes_room_is_given_up_after_the_time_out(self):
        # Connecting waits for room no longer than the version word would
        # be waited for (10 s): "-uri" then says why, a second start
        # becomes the wizard.
        for role in ("-uri", "second start"):
            with self.subTest(role):
                setup = self.setup()
                with busy_listener(pf.SETUP_COMMS):
                    if role == "-uri":
                        status, out, err = setup.run("-uri", CALLBACK)
                        self.assertEqual(status, 1)
                        self.assertIn("Details: connect", err)
                        continue
                    wizard = setup.start(name="wizard")
                    ui = wizard.ui(deadline=10 + pf.DEADLINE)
                    ui.wait_for("state SetupDlg.initial", mui_client.shown)
                wizard.wait_for_log("Listening on " + pf.SETUP_COMMS)
                self.assertEqual(ui.command("close SetupDlg"), ["1"])
                self.assertEqual(wizard.wait(), 0, wizard.stderr())

    def test_a_start_that_finds_the_lock_held_and_no_wizard_ends_with_1_after_its_bound(self):
        # Another start holds the wizard lock and never listens (stuck on
        # its way up): this start waits for it as long as `_WizardStartWait`
        # says, then ends with 1 and says why; it never becomes a wizard.
        setup = self.setup()
        lock_path = pf.SETUP_COMMS + ".lock"
        os.makedirs(os.path.dirname(lock_path), mode=0o700, exist_ok=True)
        with open(lock_path, "w") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            status, out, err = setup.run("_WizardStartWait=2")
            self.assertEqual(status, 1, err)
            self.assertIn("A start of the wizard holds its lock, but no wizard answered within 2 s", err)
            self.assertNotIn("Listening on", err)
            self.assertFalse(os.path.exists(pf.SETUP_COMMS))
        # Once the holder has gone, a start becomes the wizard.
        wizard, ui = self.start_wizard(setup)
        self.assertEqual(ui.command("close SetupDlg"), ["1"])
        self.assertEqual(wizard.wait(), 0, wizard.stderr())

    def test_sigint_and_sigterm_end_the_wizard_with_0_after_its_teardown(self):
        for name, sig in pf.SIGNALS.items():
            with self.subTest(name):
                setup = self.setup()
                wizard, ui = self.start_wizard(setup)
                wizard.signal(sig)
                self.assertEqual(wizard.wait(), 0, wizard.stderr())
                self.assertIn("SetupApp: Got signal " + name, wizard.stderr())
                # The listeners went with the teardown, and took their sockets.
                self.assertFalse(os.path.exists(pf.SETUP_COMMS))
                self.assertIsNone(mui_client.socket_for_pid(wizard.pid, pf.CHANNELS, pf.APP))

    def test_closing_the_dialog_ends_the_wizard_with_0(self):
        setup = self.setup()
        wizard, ui = self.start_wizard(setup)
        self.assertEqual(ui.command("close SetupDlg"), ["1"])
        self.assertEqual(wizard.wait(), 0, wizard.stderr())
        self.assertIn("SetupDlg: Dialog closed", wizard.stderr())
        self.assertFalse(os.path.exists(pf.SETUP_COMMS))
        self.assertIsNone(mui_client.socket_for_pid(wizard.pid, pf.CHANNELS, pf.APP))
        # The log file is written too once the copy is the wizard.
        with open(os.path.join(setup.logs, pf.APP + ".log"), errors="replace") as log:
            self.assertIn("Listening on " + pf.SETUP_COMMS, log.read())

    def test_a_bad_argument_ends_the_program_with_1_and_the_error(self):
        setup = self.setup()
        status, out, err = setup.run("NoSuchParameter=1")
        self.assertEqual(status, 1)
        self.assertIn("NoSuchParameter=1", err)
        self.assertIn("-help", err)
        self.assertFalse(os.path.exists(pf.SETUP_COMMS))

    def test_help_prints_the_usage_and_ends_with_1(self):
        setup = self.setup()
        status, out, err = setup.run("-help")
        self.assertEqual(status, 1)
        self.assertIn("Corvane(R) Server Setup 2.4.0 (r2)", out)
        self.assertIn("Parameters", out)

    def test_svr_uri_on_the_command_line_counts_only_with_test_features(self):
        given = "http://127.0.0.1:9/given.pkg"
        default = "https://download.corvane.example/download/file/yarl.files/Yarl-Server-Latest-MacOSX-universal.pkg"
        cases = [
            (False, ["_SvrUri=" + given], default),
            (True, ["_SvrUri=" + given], given),
            (True, ["SvrUri=" + given], given),
            # _UriBase carries into _SvrUri with test features.
            (True, ["_UriBase=http://127.0.0.1:9/base/"],
             "http://127.0.0.1:9/base/yarl.files/Yarl-Server-Latest-MacOSX-universal.pkg"),
            (False, ["_UriBase=http://127.0.0.1:9/base/"], default),
        ]
        for with_key, args, expected in cases:
            with self.subTest(with_key=with_key, args=args):
                setup = self.setup(with_key)
                wizard = setup.start(*args, name="wizard")
                wizard.wait_for_log("Listening on")
                self.assertIn("SetupApp: Server package from %s\n" % expected, wizard.stderr())
                wizard.signal(signal.SIGTERM)
                self.assertEqual(wizard.wait(), 0, wizard.stderr())


if __name__ == "__main__":
    unittest.main()
