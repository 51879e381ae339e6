#!/usr/bin/env python3
"""program-end-to-end-test.py --build <folder> --source <folder> <case>

The whole program on the stage (testing/yarltest/stage.py, testing/yarltest/wizard_stage.py):
the real executable as an ordinary user, driven through its automation
socket, against the mock cloud over TLS, elevating its admin helper
through the real `sudo -n`, installing with the fake installer, signing
in through the fake browser and the real xdg-open, and joining and
configuring the fake installed server.  One case per run (CTest runs each
on its own stage):

    road                 the whole road, and everything it leaves behind
    download_404         no such package
    installer_fails      the installer ends with 3; its output is shown
    elevation_refused    the elevation command refuses (126)
    joined_before        the server already holds cloud credentials
    wrong_state          a callback with another state
    join_without_credentials
    sign_in_time_out     no callback within _SignInTimeoutSecs
    callback_before_time_out
                         a callback accepted in time while the redeem is
                         delayed past the time-out
    second_start         a second start sends "fg" and ends
    sigterm
    no_sign_in
    proxy                the download through tinyproxy
    sign_up              the sign-up portal instead of the sign-in one
    display_road         the demo's road on an X display of the stage's
                         own, by real input only (see below)

The display case runs the world as scripts/demo.sh does, on an Xvfb
started inside the stage that admits only clients with its cookie: the
cookie is carried from an Xauthority file as a desktop session has it.
Every click is real input through XTEST (testing/yarltest/xdisplay.py), at the
middle of the element: the automation socket gives the elements' sizes and
their places within their parents, and a parent without a name, which the
automation does not show, is placed where its buttons and fields are drawn
in a screenshot.  The password is typed with key presses.  Each page that
would pass in a moment is held (wizard_stage's held road) until its
screenshot is taken; every page's is saved as "<nn>-<page>.png" in
<build>/testing/program_end_to_end_display_road, so that a failing run
shows where it stood.

Every case ends with every process gone and no sanitizer report (the root
helper's and the "-uri" child's included, through log_path).  A wait for a
page or a log line also watches for the pages that mean the wizard took a
wrong turn, and fails at once naming the page that came.  A failing case
prints the wizard's log without the automation's own lines.
"""

import base64
import json
import os
import re
import signal
import socket
import sys
import time
import unittest

from yarltest import arguments
from yarltest import bounds
from yarltest import mui_client
from yarltest import stage as S
from yarltest import staging
from yarltest import wizard_stage as W
from yarltest import xdisplay
from yarltest.screenshot import Screenshot
from yarltest.mui_client import label, pair, shown, value

ARGS = arguments.parse("build", "source")
BUILD, SOURCE = ARGS.build, ARGS.source
CASE = sys.argv[1]

WORLD = None
STEP = W.STEP_DEADLINE
INITIAL = "initial"
STATE_RE = r"[A-Za-z0-9_-]{11}"
TIME_OUT_TEXT = "Timed out waiting for signing in or signing up to complete. Please select again."
# The sign-in time-out of the case whose callback comes before it, and the
# redeem's delay, longer: the callback's road (browser, xdg-open, a "-uri"
# copy under the sanitizers) takes about a second alone.  The wizard waits
# for the late redeem past its default request time-out (15 s).
CALLBACK_TIME_OUT = int(bounds.bound(1))
REDEEM_DELAY = CALLBACK_TIME_OUT + 2
REDEEM_TIME_OUT = REDEEM_DELAY + int(bounds.STEP)
POLL_INTERVAL = 0.05
# The automation's own log lines: every poll of a test writes one.
AUTOMATION_LINE = re.compile(r"MuiComms: (Got command |Command \S+ failed)")

# The display case.
TITLE = "Corvane Server Setup"
SCREENSHOTS = os.path.join(BUILD, "testing", "program_end_to_end_display_road")
XINPUT = S.BIN_DIR + "/xinput"
TYPED_PASSWORD = "Quiet-Harbour-7"
# How much smaller than its element a field's box may be drawn.
FIELD_INSET = 2


class EndToEnd(unittest.TestCase):
    # ---- Driving ----

    def start(self, args=None, road=W.Road()):
        proxy = WORLD.prepare(road)
        self.wizard = WORLD.start_wizard(args if args is not None else WORLD.arguments(), proxy)
        self.ui = WORLD.ui(self.wizard.pid)
        self.addCleanup(self.ui.close)
        self.wait_for_page(INITIAL)
        # The process is the program (env and setpriv exec'd), as the user,
        # with exactly the environment given: no display among it unless
        # the world shows it on one.
        self.assertEqual(S.Stage.command_line(self.wizard.pid)[0], W.PROGRAM)
        self.assertEqual(W.process_status(self.wizard.pid)["Uid"].split()[:2], [str(WORLD.account.pw_uid)] * 2)
        self.assertEqual(W.environment_of(self.wizard.pid), WORLD.environment(proxy))

    def watch(self, predicate, what, wrong=("error",), deadline=STEP):
        """Polls `predicate` until it answers a true value, which it
        answers; fails at once when one of the pages `wrong` shows, naming
        it (and an error page's detail)."""
        end = time.monotonic() + deadline
        while True:
            value = predicate()
            if value:
                return value
            for page in wrong:
                try:
                    came = shown(self.state(page))
                except (mui_client.ReplyError, OSError):
                    came = False
                if came:
                    detail = ": " + label(self.state("error.detail")) if page == "error" else ""
                    self.fail("the %s page came while waiting for %s%s" % (page, what, detail))
            if time.monotonic() >= end:
                self.fail("gave up after %g s waiting for %s" % (deadline, what))
            time.sleep(POLL_INTERVAL)

    def wait_for_page(self, page, deadline=STEP, wrong=None):
        """Waits for the page; by default the error page is the wrong turn
        (the sign-in choice when waiting for the error page)."""
        if wrong is None:
            wrong = ("signInChoose",) if page == "error" else ("error",)
        self.watch(lambda: shown(self.state(page)), "the %s page" % page, wrong, deadline)

    def wait_for_end(self, wrong):
        """Waits for the wizard to end without a page that asks the user."""
        self.watch(lambda: self.wizard.poll() is not None, "the wizard to end", wrong)

    def click(self, path, value=None):
        """Clicks an element; a check box is set to the value given."""
        line = "click SetupDlg." + path + ("" if value is None else " %d" % value)
        self.assertEqual(self.ui.command(line), ["1"], line)

    def state(self, path):
        return self.ui.command("state SetupDlg." + path)

    def install(self):
        """From the initial page through download and installation."""
        self.click("initial.install")

    def close_wizard(self):
        self.assertEqual(self.ui.command("close SetupDlg"), ["1"])

    def end(self, status=0):
        """The wizard's exit status; then every process of the stage but the
        servers the test started has ended, and no sanitizer reported."""
        self.assertEqual(WORLD.stage.wait(self.wizard, STEP, "the wizard"), status, WORLD.output())
        WORLD.wait_for_helpers_to_end()
        servers = {p.pid for p in WORLD.stage.processes if p.poll() is None}
        if getattr(self, "server", None):
            servers.add(self.server.pid)
        S.wait_until(lambda: not set(WORLD.stage.stage_processes()) - servers, STEP,
                         "every process of the wizard to end")
        self.assertEqual(WORLD.stage.sanitizer_reports(), {})

    # ---- On a display ----

    def start_display(self):
        """An X server of the stage's own that admits only clients with its
        cookie, and an Xauthority file holding that cookie as a desktop
        session's does (among another machine's); the world carries the
        display from it as the demo does.  Answers the input tool."""
        cookie = os.urandom(16)
        name = xdisplay.XAUTH_COOKIE_NAME
        server_auth = WORLD.stage.write(S.STAGE_DIR + "/x-server.auth", "", 0o600)
        with open(server_auth, "wb") as f:
            f.write(xdisplay.xauthority_bytes([(xdisplay.XAUTH_FAMILY_WILD, b"", b"", name, cookie)]))
        self.server = xdisplay.Xvfb(auth=server_auth)
        self.addCleanup(self.server.stop)
        number = str(self.server.number).encode()
        caller = WORLD.stage.write(S.STAGE_DIR + "/caller.Xauthority", "", 0o600)
        with open(caller, "wb") as f:
            f.write(xdisplay.xauthority_bytes([
                (xdisplay.XAUTH_FAMILY_LOCAL, b"elsewhere", number, name, os.urandom(16)),
                (xdisplay.XAUTH_FAMILY_LOCAL, socket.gethostname().encode(), number, name, cookie)]))
        # The input tool is a client of the display too.
        os.environ["XAUTHORITY"] = caller
        path = WORLD.show_on(self.server.display, staging.display_cookie(self.server.display, caller,
                                                                         socket.gethostname()))
        st = os.stat(path)
        self.assertEqual((st.st_uid, st.st_gid, st.st_mode & 0o777),
                         (WORLD.account.pw_uid, WORLD.account.pw_gid, 0o600))
        self.shots = []
        return xdisplay.XInput(XINPUT, self.server.display)

    def screenshot(self, name):
        path = os.path.join(SCREENSHOTS, "%02d-%s.png" % (len(self.shots) + 1, name))
        self.x.screenshot(self.window.id, path)
        return path

    def see(self, page):
        """Keeps a screenshot of a page that the test does not click on,
        once the window shows something new: the page is drawn."""
        self.wait_for_page(page, STEP * 2)
        with open(self.shots[-1], "rb") as f:
            before = f.read()

        def drawn():
            path = self.screenshot(page)
            with open(path, "rb") as f:
                return path if f.read() != before else None

        self.shots.append(S.wait_until(drawn, STEP, "the window to show the %s page" % page))

    def rect(self, path):
        """An element's rectangle in the window as the automation places it
        (mui_client.element_rect): right for the page, and for an element
        only when no container without a name lies between them."""
        return mui_client.element_rect(self.ui.command, "SetupDlg", path)

    def named(self, page):
        """The paths of the page's shown named elements."""
        paths = [line.split(" (")[0] for line in self.ui.command("lists SetupDlg." + page)]
        return [path for path in paths if shown(self.state(path))]

    def place(self, path, anchor=None, keep=None):
        """An element's rectangle in the window (x, y, width, height).  Its
        size is the automation's, and so is its place within its parents;
        but a parent without a name, which the automation does not show,
        is placed where the anchor (the element itself unless given: a
        button or a field, which fill their rectangles) is drawn.  Elements
        of the anchor's size on its page are told apart by their order top
        to bottom, which the drawing keeps.  The screenshot it placed them
        in is kept as the page's when `keep` names it."""
        page = path.split(".")[0]
        anchor = anchor or path
        size = pair(self.state(anchor), "size")
        same = sorted(((y, x), p) for p in self.named(page) if pair(self.state(p), "size") == size
                      for x, y, _, _ in [self.rect(p)])
        origin = self.rect(page)
        shot = os.path.join(SCREENSHOTS, "%02d-%s.png" % (len(self.shots) + 1, keep or "placing"))
        # The focused control's ring would stand beside its outline: with
        # the keyboard taken away the window shows none.  (Without a window
        # manager the keyboard follows the pointer again afterwards.)
        self.x.focus("none")

        def found():
            self.x.screenshot(self.window.id, shot)
            pixels = Screenshot(shot)
            pixels.ink(pixels.rows[origin[1]][origin[0]])
            for shrink in (0, FIELD_INSET):
                places = pixels.outlines(origin, size, shrink)
                if len(places) == len(same):
                    return places
            return None

        places = S.wait_until(found, STEP, "%d outlines of %dx%d on the %s page" % (len(same), size[0], size[1],
                                                                                        page))
        self.x.focus("pointer")
        if keep:
            self.shots.append(shot)
        else:
            os.remove(shot)
        # The element's place: the drawn box's middle less half its size.
        found = places[[p for _, p in same].index(anchor)]
        drawn = (found[0] + (found[2] - size[0]) // 2, found[1] + (found[3] - size[1]) // 2)
        ax, ay, _, _ = self.rect(anchor)
        x, y, w, h = self.rect(path)
        return self.window.x + drawn[0] - ax + x, self.window.y + drawn[1] - ay + y, w, h

    def press(self, path, anchor=None, keep=None, at=None):
        """A real click at the middle of an element (or at the point `at`
        answers for its rectangle)."""
        rect = self.place(path, anchor, keep)
        x, y = at(rect) if at else mui_client.centre(rect)
        self.x.click(x, y)

    def test_display_road(self):
        self.x = self.start_display()
        self.start(road=W.Road(held=True))
        self.assertIn("Display=x11", S.Stage.command_line(self.wizard.pid))
        self.window = self.x.wait_window(TITLE)
        self.press("initial.install", keep=INITIAL)
        for page, step in (("download", "download"), ("install", "install")):
            self.see(page)
            WORLD.release(step)
        self.wait_for_page("signInChoose", STEP * 2)
        self.press("signInChoose.signIn.btn", keep="signInChoose")
        for page, step in (("signingIn", "browser"), ("applyToken", "redeem")):
            self.see(page)
            WORLD.release(step)
        self.wait_for_page("settings", STEP, wrong=("error", "signInChoose"))
        # A click past the end of the text puts the caret there; the
        # proposal goes and the new password comes key by key.
        proposed = value(self.state("settings.pwd.clear"))
        self.press("settings.pwd.clear", at=lambda r: (r[0] + r[2] - 4, r[1] + r[3] // 2))
        self.x.run(*(["key", "BackSpace"] * len(proposed) + ["type", TYPED_PASSWORD]))
        self.watch(lambda: value(self.state("settings.pwd.clear")) == TYPED_PASSWORD, "the typed password")
        # The check box lies in the page's frame with the Launch button.
        self.press("settings.updates", anchor="settings.launch")
        self.watch(lambda: value(self.state("settings.updates")) == "0", "the update checks turned off")
        self.press("settings.launch", keep="settings")
        self.end()

        self.assertEqual([os.path.basename(p) for p in self.shots],
                         ["01-initial.png", "02-download.png", "03-install.png", "04-signInChoose.png",
                          "05-signingIn.png", "06-applyToken.png", "07-settings.png"])
        self.assertEqual(W.read_text(W.SERVER_TOKEN), "join-token:" + W.TICKET)
        settings = W.settings_of(W.SERVER_SETTINGS)
        self.assertEqual({k: settings.get(k) for k in ("Authentication", "EnableAnalytics", "EnableAutoUpdateChecks")},
                         {"Authentication": "YarlAuth", "EnableAnalytics": "1", "EnableAutoUpdateChecks": "0"})
        self.assertEqual(WORLD.check_password(TYPED_PASSWORD), 0)
        self.assertEqual(WORLD.check_password(proposed), 1)
        self.assertEqual(WORLD.browser_record()[2]["xdgOpen"], 0)
        self.check_launched()

    # ---- What the cloud saw ----

    def bootstraps(self):
        return [r for r in WORLD.cloud_record() if r["path"].startswith("/bootstrap")]

    def redeems(self):
        return [r for r in WORLD.cloud_record() if r["method"] == "POST" and r["path"].endswith(W.REDEEM_SUFFIX)]

    def check_bootstraps(self):
        fetched = self.bootstraps()
        self.assertTrue(fetched, WORLD.cloud_record())
        for entry in fetched:
            index = W.bootstrap_index(entry["path"])
            self.assertTrue(entry["method"] == "GET" and index is not None and index < W.CONFIG_COUNT, entry)
            self.assertEqual(entry["status"], 200, entry)

    def check_portal_opened(self):
        portal = WORLD.browser_record()[0]["url"]
        self.assertRegex(portal, "^" + re.escape(WORLD.base + "/portal/auth/download_first?state=") + STATE_RE + "$")
        return portal

    def check_launched(self):
        """The dialog launched the server's status display and then left."""
        self.assertTrue(os.path.isfile(W.STATUS_MARKER))
        lines = WORLD.log().splitlines()
        launching = [i for i, line in enumerate(lines) if line.endswith(" SetupDlg: Launching")]
        exiting = [i for i, line in enumerate(lines) if line.endswith(" SetupDlg: Exiting")]
        self.assertEqual(len(launching), 1, "the dialog's own launch line")
        self.assertEqual(len(exiting), 1, "the dialog's own exit line")
        self.assertLess(launching[0], exiting[0])

    # ---- Cases ----

    def test_road(self):
        self.start()
        self.install()
        self.wait_for_page("signInChoose", STEP * 2)
        self.click("signInChoose.signIn.btn")
        self.wait_for_page("settings", STEP, wrong=("error", "signInChoose"))
        password = value(self.state("settings.pwd.clear"))
        # The join has run and the token file is gone while the package
        # that wrote it lives on (its destructor would remove it anyway).
        self.assertEqual(W.read_text(W.SERVER_TOKEN), "join-token:" + W.TICKET)
        work = [os.path.basename(f) for f in WORLD.work_files()]
        self.assertIn("yarl-server.pkg", work)
        self.assertEqual([name for name in work if name.startswith("svrToken")], [])
        self.assertRegex(password, r"^\w+(-\w+){3}$")
        # The admin helper runs as root under sudo, its parent.
        helper = [pid for pid in WORLD.helpers() if S.Stage.command_line(pid)[0] == W.PROGRAM]
        self.assertEqual(len(helper), 1, WORLD.helpers())
        self.assertEqual(W.process_status(helper[0])["Uid"].split()[:2], ["0", "0"])
        parent = int(W.process_status(helper[0])["PPid"])
        self.assertEqual(S.Stage.command_line(parent)[:2], ["sudo", "-n"])
        # Keep analytics, turn the update checks off.
        self.click("settings.updates", 0)
        self.click("settings.launch")
        self.end()

        self.check_bootstraps()
        self.assertEqual([(json.loads(base64.b64decode(r["body"])), r["status"]) for r in self.redeems()],
                         [({"ticket": W.TICKET}, 200)])
        self.check_portal_opened()
        self.assertEqual(WORLD.browser_record()[2]["xdgOpen"], 0)
        self.assertEqual(WORLD.installer_record()["euid"], 0)
        settings = W.settings_of(W.SERVER_SETTINGS)
        self.assertEqual({k: settings.get(k) for k in ("Authentication", "EnableAnalytics", "EnableAutoUpdateChecks")},
                         {"Authentication": "YarlAuth", "EnableAnalytics": "1", "EnableAutoUpdateChecks": "0"})
        self.assertEqual(WORLD.check_password(password), 0)
        self.assertEqual(WORLD.check_password(password + "x"), 1)
        self.check_launched()
        self.assertIn("Opening URL", WORLD.log())

    def test_download_404(self):
        self.start(WORLD.arguments(svr_uri=WORLD.package_uri("/download/no-such.pkg")))
        self.install()
        self.wait_for_page("error")
        self.assertIn("404", label(self.state("error.detail")))
        self.assertEqual([(r["path"], r["status"]) for r in WORLD.cloud_record() if r["path"].startswith("/download")],
                         [("/download/no-such.pkg", 404)])
        self.assertIsNone(WORLD.installer_record())
        self.close_wizard()
        self.end()

    def test_installer_fails(self):
        self.start(road=W.Road(installer_exit=3))
        self.install()
        self.wait_for_page("error", STEP * 2)
        self.assertIn("Error code: 3", label(self.state("error.detail")))
        # The output's box runs inside the click: a second connection reads
        # and closes it, then the click is answered.
        self.ui.send("click SetupDlg.error.cmdOutBtn")
        other = WORLD.ui(self.wizard.pid)
        self.addCleanup(other.close)
        box = other.wait_for("dialogs", lambda lines: any(l.endswith(" messagebox") for l in lines))
        box = [l.split()[0] for l in box if l.endswith(" messagebox")][0]
        texts = [p.split(" (")[0] for p in other.command("lists " + box) if p.endswith("(text)")]
        shown_text = "\n".join(label(other.command("state %s.%s" % (box, p))) for p in texts)
        self.assertIn("installer: The install failed, status 3", shown_text)
        buttons = [p.split(" (")[0] for p in other.command("lists " + box) if p.endswith("(button)")]
        self.assertEqual(other.command("click %s.%s" % (box, buttons[0])), ["1"])
        self.assertEqual(self.ui.reply(), "1\n\n")
        self.close_wizard()
        self.end()

    def test_elevation_refused(self):
        self.start(WORLD.arguments(elevate=W.REFUSE_ELEVATION))
        self.install()
        self.wait_for_page("error")
        self.assertIn("Elevation failed", label(self.state("error.detail")))
        self.assertIsNone(WORLD.installer_record())
        self.close_wizard()
        self.end()

    def test_joined_before(self):
        WORLD.join_before()
        self.start()
        self.install()
        self.wait_for_end(wrong=("error", "signInChoose"))
        self.end()
        self.check_launched()
        self.assertEqual(WORLD.browser_record(), [])
        self.assertEqual(self.redeems(), [])

    def test_wrong_state(self):
        self.start(road=W.Road(callback="wrong-state"))
        self.install()
        self.wait_for_page("signInChoose", STEP * 2)
        self.click("signInChoose.signIn.btn")
        self.watch(lambda: "Bad signingInState" in WORLD.log(), "the refused callback in the log",
                   wrong=("applyToken", "settings", "error"))
        S.wait_until(lambda: len(WORLD.browser_record()) == 3, STEP, "the browser's callback")
        self.assertEqual(WORLD.browser_record()[2]["xdgOpen"], 0)
        self.assertTrue(shown(self.state("signingIn")))
        self.assertEqual(self.redeems(), [])
        self.close_wizard()
        self.end()

    def test_join_without_credentials(self):
        self.start(road=W.Road(join=False))
        self.install()
        self.wait_for_page("signInChoose", STEP * 2)
        self.click("signInChoose.signIn.btn")
        self.wait_for_page("error")
        self.assertIn("Server is not cloud joined", label(self.state("error.detail")))
        self.assertEqual(W.read_text(W.SERVER_TOKEN), "join-token:" + W.TICKET)
        self.close_wizard()
        self.end()

    def test_sign_in_time_out(self):
        self.start(WORLD.arguments(more=["_SignInTimeoutSecs=1"]), W.Road(callback="none"))
        self.install()
        self.wait_for_page("signInChoose", STEP * 2)
        self.click("signInChoose.signIn.btn")
        S.wait_until(lambda: WORLD.browser_record(), STEP, "the browser")
        self.watch(lambda: TIME_OUT_TEXT in label(self.state("signInChoose.text")), "the time-out's text",
                   wrong=("applyToken", "settings", "error"))
        self.check_portal_opened()
        self.close_wizard()
        self.end()

    def test_callback_before_time_out(self):
        # The redeem waits longer than the time-out: once the callback is
        # accepted, the time-out no longer counts.  Should the callback come
        # late, the sign-in choice comes back at once and the case says so.
        self.start(WORLD.arguments(more=["_SignInTimeoutSecs=%d" % CALLBACK_TIME_OUT,
                                         "HostedRequestTimeout=%d" % REDEEM_TIME_OUT]))
        self.install()
        self.wait_for_page("signInChoose", STEP * 2)
        self.click("signInChoose.signIn.btn")
        self.wait_for_page("settings", REDEEM_DELAY + STEP, wrong=("error", "signInChoose"))
        self.assertEqual(len(self.redeems()), 1)
        self.assertNotIn("Signing in/up timed out", WORLD.log())
        self.close_wizard()
        self.end()

    def test_second_start(self):
        self.start()
        second = WORLD.start_wizard(WORLD.arguments(), name="second")
        self.assertEqual(WORLD.stage.wait(second, STEP, "the second start"), 0, WORLD.output("second"))
        self.assertIsNone(self.wizard.poll())
        self.assertTrue(shown(self.state(INITIAL)))
        self.close_wizard()
        self.end()

    def test_sigterm(self):
        self.start()
        os.kill(self.wizard.pid, signal.SIGTERM)
        self.end()
        self.assertIn("Got signal SIGTERM", WORLD.log())

    def test_no_sign_in(self):
        self.start()
        self.install()
        self.wait_for_page("signInChoose", STEP * 2)
        self.click("signInChoose.noSignIn")
        self.end()
        self.check_launched()
        self.assertEqual(WORLD.browser_record(), [])

    def test_sign_up(self):
        self.start(road=W.Road(sign_up=True))
        self.install()
        self.wait_for_page("signInChoose", STEP * 2)
        self.click("signInChoose.trial.btn")
        self.wait_for_page("settings", STEP, wrong=("error", "signInChoose"))
        self.assertTrue(WORLD.browser_record()[0]["url"].startswith(WORLD.base + W.SIGN_UP_PORTAL + "?state="))
        self.assertEqual(WORLD.browser_record()[2]["xdgOpen"], 0)
        self.assertEqual(W.read_text(W.SERVER_TOKEN), "join-token:" + W.TICKET)
        self.close_wizard()
        self.end()

    def test_proxy(self):
        self.start(road=W.Road(proxy=True))
        self.assertEqual(W.environment_of(self.wizard.pid)["https_proxy"], WORLD.proxy)
        self.install()
        self.wait_for_page("signInChoose", STEP * 2)
        self.assertIn("CONNECT 127.0.0.1:%d" % WORLD.port, W.read_text(WORLD.proxy_log))
        self.click("signInChoose.noSignIn")
        self.end()
        self.check_launched()


def delayed_redeem():
    """The mock's script that answers the redeem late, past the sign-in
    time-out."""
    answer = {"delay": REDEEM_DELAY, "json": {"type": "server-join", "value": "join-token:" + W.TICKET}}
    return {"routes": {"POST " + node + W.REDEEM_SUFFIX: [answer] for node in W.AUTH_NODES}}


# The mock's script of each case that has one.
CLOUD_SCRIPTS = {"callback_before_time_out": delayed_redeem, "display_road": W.held_cloud_script}


def wizard_log_lines():
    """The wizard's log without the automation's own lines."""
    return "\n".join(line for line in WORLD.log().splitlines() if not AUTOMATION_LINE.search(line))


def diagnostics():
    parts = [("wizard output", "\n".join(line for line in WORLD.output().splitlines()
                                         if not AUTOMATION_LINE.search(line))[-8000:]),
             ("wizard log, without the automation's lines", wizard_log_lines()[-16000:]),
             ("cloud's output", W.read_text(W.CLOUD_OUTPUT)[-4000:]),
             ("cloud record", "\n".join("%s %s %s" % (r["method"], r["path"], r["status"])
                                        for r in WORLD.cloud_record())),
             ("browser record", str(WORLD.browser_record())), ("installer record", str(WORLD.installer_record()))]
    parts += sorted(WORLD.stage.sanitizer_reports().items())
    return "".join("\n---- %s ----\n%s\n" % part for part in parts)


def inner(stage):
    global WORLD
    try:
        on_display = CASE == "display_road"
        if on_display:
            # Outside the stage, where the build folder lies; bound in.
            os.makedirs(SCREENSHOTS, exist_ok=True)
            for name in os.listdir(SCREENSHOTS):
                os.remove(os.path.join(SCREENSHOTS, name))
        WORLD = W.build_world(stage, BUILD, SOURCE, CLOUD_SCRIPTS[CASE]() if CASE in CLOUD_SCRIPTS else None,
                              binds=[SCREENSHOTS] if on_display else [], tools=["xinput"] if on_display else [])
        result = unittest.main(argv=[sys.argv[0], "EndToEnd.test_" + CASE], exit=False).result
        if not result.wasSuccessful():
            print(diagnostics(), file=sys.stderr)
        return 0 if result.wasSuccessful() else 1
    finally:
        stage.close()


# Below each case's CTest TIMEOUT, so that a hang ends with the
# diagnostics.
STAGE_TIMEOUTS = {"display_road": 270, "callback_before_time_out": 210}

if __name__ == "__main__":
    sys.exit(S.main(inner, timeout=STAGE_TIMEOUTS.get(CASE, 150), args=ARGS.named + [CASE]))
