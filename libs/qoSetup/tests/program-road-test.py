#!/usr/bin/env python3
"""program-road-test.py --build <folder> --scratch <folder> --key-dir <folder> --cloud-fixture <tool> --pki <folder> --xinput <tool>

The wizard's whole road in the whole program, driven through its
automation socket as a user, the browser and the operating system would:
the server package downloaded over HTTPS from the mock cloud, installed
through the admin helper, the sign-in choice registering the program's URL
scheme and opening the portal, the browser's callbacks handed over by the
real "-uri" role, the ticket redeemed at the mock cloud and the server
joined, the settings written and the server's status display launched.

The world (the mock cloud, the helper's stand-in, the root of the test's
own in which the program runs) is road_fixture.py's.  The program is the
sanitized build in CI, so a page touched after it was freed ends it with a
report.
"""

import os
import re
import signal
import time
import unittest

from yarltest import arguments
from yarltest import bounds
from yarltest import program_fixture as pf
from yarltest import road_fixture
from yarltest import xdisplay
from yarltest.mui_client import element_rect, label, pair, shown, value
from yarltest.road_fixture import INSTALLER, SERVER, PACKAGE_PATH, helpers_running, stalling_server

pf.enter_private_namespace()
PATHS = arguments.parse("build", "scratch", "key_dir", "cloud_fixture", "pki", "xinput")
XINPUT = PATHS.xinput
PAGE_IMAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pages", "data")
# What the channel sends, in place of its version word, while the wizard
# finishes an installation without a display.
WINDOWLESS_WORD = bytes.fromhex("5e7cbcf1")
# A sign-in time-out that a callback beats on a loaded machine: its road,
# a "-uri" copy under the sanitizers handing over, took 0.6 to 0.8 s
# pinned to two cores (taskset -c 0,1) beside other builds (load 60).
CALLBACK_TIME_OUT = int(bounds.bound(0.8))
# The helper's answers for an installer that fails with one line of output,
# and the title of the box that shows it.
INSTALLER_FAILS = {"commands": [{"match": INSTALLER, "output": ["installer: the disk is full\n"], "status": 1}]}
OUTPUT_BOX = road_fixture.TITLE + " - Install command output"


def log_time(log, text):
    """The time of the first log line holding the text, in seconds."""
    for line in log.splitlines():
        if text in line:
            stamp = re.search(r"T(\d\d):(\d\d):(\d\d\.\d+)Z", line)
            return int(stamp.group(1)) * 3600 + int(stamp.group(2)) * 60 + float(stamp.group(3))
    raise AssertionError("no log line with %r" % text)


class FocusRing:
    """Which control of the settings page holds the keyboard focus, as the
    window shows it: the focus ring, drawn a few points around the control
    (around the box of a check box or radio button), is all that differs
    from the page's image, once the field holds the image's password.

    A ring a little larger than a shown field or button is that
    control's.  A smaller one is a check box's: the one whose
    rectangle holds the ring's middle, the check boxes placed in the window
    as the Launch button beside them is (its ring tells where).  The
    automation gives every size and the places within the parents."""

    # How much larger than its control a ring is drawn, in points: it lies
    # outside the control's frame (which may be a little smaller than the
    # element).
    OUTSIDE, REACH = 2, 8

    def __init__(self, x, ui, window, image):
        self.x, self.ui, self.window, self.image = x, ui, window, image
        self.last = None
        self.seen = []

    def box(self):
        """The rectangle (left, top, right, bottom, in the window) around
        the pixels that differ from the page's image; None when no more
        than the image's tolerance do."""
        count, box = self.x.differences(self.window.id, self.image)
        return box if count > xdisplay.ALLOWED_PIXELS else None

    def after(self, key, mods=()):
        """Presses the key; answers the ring's rectangle once it has moved
        and two screenshots in a row agree (None: no ring shows)."""
        self.x.key(key, mods)
        boxes = []

        def settled():
            boxes.append(self.box())
            return len(boxes) >= 2 and boxes[-1] == boxes[-2] != self.last

        pf.wait_until(settled, what="the focus ring to move after %s (at %s)" % ("+".join(list(mods) + [key]),
                                                                                 self.last))
        self.last = boxes[-1]
        if self.last:
            self.seen.append(self.last)
        return self.last

    def names(self, boxes):
        """The controls that the rings are around (None for no ring)."""
        controls = {}
        for line in self.ui.command("lists SetupDlg.settings"):
            path, kind = line.rsplit(" (", 1)
            state = self.ui.command("state SetupDlg." + path)
            if state[:2] == ["shown 1", "enabled 1"] and kind[:-1] in ("check", "edit", "button"):
                controls[path.split(".", 1)[1]] = (kind[:-1], pair(state, "pos"), pair(state, "size"))

        def fitting(box):
            w, h = box[2] - box[0] + 1, box[3] - box[1] + 1
            return [name for name, (kind, _, (cw, ch)) in controls.items() if kind != "check" and
                    self.OUTSIDE <= w - cw <= self.REACH and self.OUTSIDE <= h - ch <= self.REACH]

        def middle(box):
            return (box[0] + box[2]) / 2, (box[1] + box[3]) / 2

        launch = [b for b in self.seen if fitting(b) == ["launch"]]

        def name(box):
            if box is None:
                return None
            fits = fitting(box)
            if fits:
                return fits[0] if len(fits) == 1 else "one of %s" % fits
            if not launch:
                return "a ring at %s (the Launch button's not seen)" % (box,)
            _, (lx, ly), (lw, lh) = controls["launch"]
            mx, my = middle(launch[0])
            dx, dy = mx - (lx + lw / 2), my - (ly + lh / 2)
            cx, cy = middle(box)
            held = [name for name, (kind, (px, py), (pw, ph)) in controls.items()
                    if kind == "check" and px <= cx - dx < px + pw and py <= cy - dy < py + ph]
            if len(held) == 1:
                return held[0]
            # Above the check boxes, around no control: the link in the
            # description of the system accounts' choice, a stop of its own.
            if "analytics" in controls and cy - dy < controls["analytics"][1][1]:
                return "description link"
            return "a ring at %s" % (box,)

        return [name(box) for box in boxes]


class RoadTest(unittest.TestCase):
    def road(self, config=None, routes=None):
        road = road_fixture.Road(PATHS, config or {}, routes)
        self.addCleanup(road.close)
        return road

    def start(self, road, *args, svr_uri=None):
        return road.start_wizard(*args, svr_uri=svr_uri)

    def ended(self, wizard):
        """The program has ended with 0 and no sanitizer report."""
        self.assertEqual(wizard.wait(), 0, wizard.stderr())
        self.assertNotIn("Sanitizer", wizard.stderr())

    def finish(self, wizard, ui):
        self.assertEqual(ui.command("close SetupDlg"), ["1"])
        self.ended(wizard)

    def install(self, road, ui):
        """From the initial page to the end of the install."""
        self.assertEqual(ui.command("click SetupDlg.initial.install"), ["1"])
        ui.wait_for("state SetupDlg.signInChoose", shown)
        self.assertEqual(len(road.requests("RunCmd")), 1)

    def sign_in(self, road, ui, button="signIn"):
        """Chooses a sign-in and answers the state the portal was given."""
        before = len(road.opened_urls())
        self.assertEqual(ui.command("click SetupDlg.signInChoose.%s.btn" % button), ["1"])
        ui.wait_for("state SetupDlg.signingIn", shown)
        url = pf.wait_until(lambda: road.opened_urls()[before:], what="the portal")[0]
        return re.search(r"[?&]state=([^&]*)", url).group(1), url

    def callback(self, road, query):
        status, out, err = road.run("-uri", pf.SCHEME + ":///install?" + query)
        self.assertEqual(status, 0, err)

    def to_settings(self, road, ui, wizard):
        self.install(road, ui)
        state, _ = self.sign_in(road, ui)
        self.callback(road, "state=%s&server=ticket-1" % state)
        ui.wait_for("state SetupDlg.settings", shown)

    # ---- One wizard per user ----

    def test_two_starts_close_together_give_one_wizard_and_one_installation(self):
        # A double click on a launcher, or a second one while the first
        # start is slow: whichever start comes second hands over to the
        # other, however long that takes to listen.
        for gap in (0, 0.15):
            with self.subTest(gap=gap):
                road = self.road()
                first = road.start(*road.wizard_args(), name="first")
                time.sleep(gap)
                second = road.start(*road.wizard_args(), name="second")
                pf.wait_until(lambda: first.process.poll() is not None or second.process.poll() is not None,
                              what="one start to hand over")
                ended, wizard = (first, second) if first.process.poll() is not None else (second, first)
                self.assertEqual(ended.wait(), 0, ended.stderr())
                self.assertNotIn("Listening on", ended.stderr())
                ui = wizard.ui()
                ui.wait_for("state SetupDlg.initial", shown)
                self.install(road, ui)
                self.finish(wizard, ui)
                self.assertEqual(len(road.requests("RunCmd")), 1)
                road.close()

    # ---- Download and install ----

    def test_download_progress_and_cancel(self):
        road = self.road()
        with stalling_server(road.cloud) as (uri, release):
            wizard, ui = self.start(road, svr_uri=uri)
            self.assertEqual(ui.command("click SetupDlg.initial.install"), ["1"])
            ui.wait_for("state SetupDlg.download", shown)
            self.assertIn("label Downloading Yarl Server...", ui.command("state SetupDlg.download.text"))
            # Half of it has come: the report of the next second says so.
            ui.wait_for("listitems SetupDlg.download.progress", lambda lines: lines == ["50%"])
            self.assertEqual(ui.command("click SetupDlg.download.cancel"), ["1"])
            ui.wait_for("state SetupDlg.error", shown)
            self.assertIn("Download cancelled", label(ui.command("state SetupDlg.error.detail")))
            ui.wait_for("lists SetupDlg", lambda lines: "download (layout)" not in lines)
            self.assertEqual(road.requests("RunCmd"), [])
            self.finish(wizard, ui)

    def test_install_progress_refused_close_and_cancel(self):
        road = self.road()
        hold = os.path.join(road.root, "release-install")
        road.set_config({"commands": [{"match": INSTALLER, "output": ["x" * 30], "hold": hold}]})
        wizard, ui = self.start(road)
        self.assertEqual(ui.command("click SetupDlg.initial.install"), ["1"])
        ui.wait_for("state SetupDlg.install", shown)
        # 30 bytes of output: 6553 + 30 x 58981 / 100 of 65535.
        ui.wait_for("listitems SetupDlg.install.progress", lambda lines: lines == ["36%"])
        self.assertIn("label Installing Yarl Server...", ui.command("state SetupDlg.install.text"))
        run = road.requests("RunCmd")
        self.assertEqual(len(run), 1)
        self.assertEqual(run[0]["args"][0], INSTALLER)
        self.assertEqual(run[0]["args"][1::2], ["-pkg", "-target"])
        self.assertRegex(run[0]["args"][2], r"/tmp/\.yarl-0/installer/[0-9a-f]{16}/YarlServer\.pkg$")
        # Closing is refused while the installer runs.
        self.assertEqual(ui.command("close SetupDlg"), ["0"])
        self.assertTrue(shown(ui.command("state SetupDlg.install")))
        self.assertEqual(ui.command("click SetupDlg.install.cancel"), ["1"])
        ui.wait_for("state SetupDlg.error", shown)
        self.assertIn("Installation cancelled", label(ui.command("state SetupDlg.error.detail")))
        # The output so far is the error page's detail.
        self.assertTrue(shown(ui.command("state SetupDlg.error.cmdOutBtn")))
        pf.wait_until(lambda: road.requests("RunCmdCancel"), what="the helper's cancel")
        ui.wait_for("lists SetupDlg", lambda lines: "install (layout)" not in lines)
        # Closing is allowed again.
        self.finish(wizard, ui)

    # ---- On a display ----

    def display(self, road, **screen):
        """An X server of the test's own for the road's copies (the program's
        root shares the road's /tmp, where the X socket lives): (the server,
        real input into it)."""
        server = road.start_display(**screen)
        return server, xdisplay.XInput(XINPUT, server.display)

    def wizard_on_a_display(self):
        """The wizard on a display of the test's own, on its first page:
        (road, input through one tool for every key and comparison, wizard,
        its automation client, its window)."""
        road = self.road()
        server, _ = self.display(road)
        x = xdisplay.XInputSession(XINPUT, server.display)
        self.addCleanup(x.end)
        wizard, ui = self.start(road)
        window = x.wait_window(road_fixture.TITLE)
        return road, x, wizard, ui, window

    def settings_on_a_display(self):
        """As wizard_on_a_display, on the settings page."""
        road, x, wizard, ui, window = self.wizard_on_a_display()
        self.to_settings(road, ui, wizard)
        return road, x, wizard, ui, window

    def installing_on_a_display(self):
        """The wizard on a display of the test's own, its installer running
        until the file `hold` is made: (road, server, input, wizard, its
        automation client, its window, hold)."""
        road = self.road()
        hold = os.path.join(road.root, "release-install")
        road.set_config({"commands": [{"match": INSTALLER, "output": ["x" * 30], "hold": hold}]})
        server, x = self.display(road)
        wizard, ui = self.start(road)
        window = x.wait_window(road_fixture.TITLE)
        self.assertEqual(ui.command("click SetupDlg.initial.install"), ["1"])
        ui.wait_for("state SetupDlg.install", shown)
        pf.wait_until(lambda: road.requests("RunCmd"), what="the install command")
        return road, server, x, wizard, ui, window, hold

    def error_page_on_a_display(self):
        """The wizard on a display of the test's own, on the error page of
        an installer that failed with one line of output: (road, input,
        wizard, its automation client, its window)."""
        road = self.road(INSTALLER_FAILS)
        _, x = self.display(road)
        wizard, ui = self.start(road)
        window = x.wait_window(road_fixture.TITLE)
        self.assertEqual(ui.command("click SetupDlg.initial.install"), ["1"])
        ui.wait_for("state SetupDlg.error.cmdOutBtn", shown)
        return road, x, wizard, ui, window

    def test_on_a_display_closing_is_refused_during_an_install_and_a_lost_display_waits_for_it(self):
        # The X server killed, or the window destroyed by another client:
        # either way nothing can show the wizard any more.
        for way in ("server killed", "window destroyed"):
            with self.subTest(way):
                road, server, x, wizard, ui, window, hold = self.installing_on_a_display()
                # The window manager's close button asks as the dialog's own
                # does.
                x.close(window.id)
                wizard.wait_for_log("Closing is refused while the installation runs")
                self.assertTrue(shown(ui.command("state SetupDlg.install")))
                if way == "server killed":
                    os.kill(server.pid, signal.SIGKILL)
                else:
                    x.destroy(window.id)
                # The installer running as root is not abandoned: the wizard
                # waits for its result, cancels nothing, and only then ends
                # with 1, going nowhere from it.
                wizard.wait_for_log("The display went away during the installation")
                self.assertIsNone(wizard.process.poll())
                # Meanwhile nothing is handed to it: a new start, or the
                # browser's callback (on a display of its own once the old
                # one is gone), says on its display why no window comes,
                # until the person closes its box, and ends with 1.
                if way == "server killed":
                    _, x = self.display(road)
                starts = (("late", road.wizard_args()), ("callback", ["-uri", pf.SCHEME + ":///install?state=abc"]))
                for name, args in starts:
                    late = road.start(*args, name=name)
                    box = x.wait_window(road_fixture.TITLE)
                    self.assertIsNone(late.process.poll())
                    # Without a window manager the keyboard follows the pointer.
                    x.move(box.x + box.width // 2, box.y + box.height // 2)
                    x.key("Return")
                    self.assertEqual(late.wait(), 1, late.stderr())
                    self.assertIn("finishes without a window. Try again when the installation has ended.",
                                  late.stderr())
                    self.assertNotIn("Listening on", late.stderr())
                self.assertIn("A start was told that the wizard finishes its installation without a window",
                              wizard.stderr())
                # Any client of the channel is told the same.
                peer = pf.SetupCommsPeer()
                self.assertEqual(peer.version, WINDOWLESS_WORD)
                peer.close()
                with open(hold, "w"):
                    pass
                self.assertEqual(wizard.wait(), 1, wizard.stderr())
                err = wizard.stderr()
                self.assertIn("The installation ended successfully", err)
                self.assertNotIn("Sanitizer", err)
                self.assertEqual(road.requests("RunCmdCancel"), [])
                self.assertEqual(len(road.requests("RunCmd")), 1)
                pf.wait_until(lambda: not helpers_running(), what="the helper's end")
                road.close()

    def test_on_a_display_a_grab_of_30_s_holds_up_nothing(self):
        # Another client holds the server for 30 s, sliding a window over
        # the wizard's, as a window manager's move held by the mouse does;
        # meanwhile the installation held by the helper's stand-in ends and
        # the page changes.  The wizard lives through it, the installation
        # is neither lost nor cancelled, and the window shows the new page
        # once the grab has ended.
        road, _, x, wizard, ui, window, hold = self.installing_on_a_display()
        with x.grab(30000):
            with open(hold, "w"):
                pass
            ui.wait_for("state SetupDlg.signInChoose", shown)
        self.assertIsNone(wizard.process.poll(), wizard.stderr())
        x.wait_for_image(window.id, os.path.join(PAGE_IMAGES, "page-signInChoose-en-1x.png"),
                         os.path.join(PATHS.scratch, "road-grab-signInChoose-shown.png"), deadline=pf.PAGE_DEADLINE)
        self.assertEqual(len(road.requests("RunCmd")), 1)
        self.assertEqual(road.requests("RunCmdCancel"), [])
        self.assertNotIn("X display:", wizard.stderr())
        self.finish(wizard, ui)

    def test_every_way_out_under_the_settings_failures_box_launches_nothing(self):
        # The box's own nested loop ends with the wizard's: that is no
        # answer, and what its OK would have done (launch the server's
        # status display as root) does not happen.
        ways = (("SIGTERM", 0), ("SIGINT", 0), ("window destroyed", 1), ("server killed", 1))
        for way, status in ways:
            with self.subTest(way):
                road = self.road({"settingsError": ["Cannot write the settings", ""]})
                server, x = self.display(road)
                wizard, ui = self.start(road)
                window = x.wait_window(road_fixture.TITLE)
                self.to_settings(road, ui, wizard)
                self.assertEqual(ui.command("click SetupDlg.settings.launch"), ["1"])
                ui.wait_for("dialogs", lambda lines: any(line.endswith(" messagebox") for line in lines))
                if way.startswith("SIG"):
                    wizard.signal(getattr(signal, way))
                elif way == "window destroyed":
                    x.destroy(window.id)
                else:
                    os.kill(server.pid, signal.SIGKILL)
                self.assertEqual(wizard.wait(), status, wizard.stderr())
                self.assertNotIn("Sanitizer", wizard.stderr())
                self.assertEqual(len(road.requests("SvrSettings")), 1)
                self.assertEqual([r for r in road.requests("RunCmd") if "-showexistingstatus" in r["args"]], [])
                road.close()

    def test_on_a_display_control_q_is_refused_during_an_install_and_the_road_goes_on(self):
        road, _, x, wizard, ui, window, hold = self.installing_on_a_display()
        # The application menu's Quit, by its key equivalent: the same
        # question as a close, refused while the installer runs.
        x.focus(window.id)
        x.key("q", ["control"])
        wizard.wait_for_log("Quitting is refused while the installation runs")
        self.assertIsNone(wizard.process.poll())
        self.assertTrue(shown(ui.command("state SetupDlg.install")))
        # The installation ends and the road goes on; once it has, Quit
        # ends the wizard with 0 as a close does.
        with open(hold, "w"):
            pass
        ui.wait_for("state SetupDlg.signInChoose", shown)
        self.assertEqual(road.requests("RunCmdCancel"), [])
        x.key("q", ["control"])
        self.ended(wizard)

    def test_on_a_display_space_twice_on_no_sign_in_launches_once(self):
        road = self.road()
        _, x = self.display(road)
        wizard, ui = self.start(road)
        window = x.wait_window(road_fixture.TITLE)
        self.install(road, ui)
        x.focus(window.id)
        # Shift-Tab reaches the last control of the key view loop, "no
        # sign-in", from the first control or from none; then two presses
        # of Space on it, back to back on one connection: the second comes
        # while the first's launch is under way.
        x.run("key", "Tab", "shift", "key", "space", "key", "space")
        self.ended(wizard)
        self.assertEqual(len([r for r in road.requests("RunCmd") if "-showexistingstatus" in r["args"]]), 1)

    def test_on_a_display_tab_brings_the_ring_to_no_sign_in_and_space_there_launches(self):
        road, x, wizard, ui, window = self.wizard_on_a_display()
        self.install(road, ui)
        # The picture without any ring (another client holds the keyboard),
        # then the keyboard back: the page's first control, the trial's
        # button, has the focus.
        x.focus("own")
        without_ring = os.path.join(PATHS.scratch, "sign-in-choice-without-ring-%d.png" % os.getpid())
        shot = []

        def still():
            shot.append(x.differences(window.id, without_ring)[0] if shot else None)
            x.screenshot(window.id, without_ring)
            return len(shot) > 1 and shot[-1] <= xdisplay.ALLOWED_PIXELS
        pf.wait_until(still, what="the page drawn without a ring")
        ring = FocusRing(x, ui, window, without_ring)
        x.focus(window.id)
        ring.last = pf.wait_until(ring.box, what="the ring with the keyboard")

        def fits(box, path):
            """Whether a ring's rectangle is a little larger than the
            element all round (its size from the automation)."""
            w, h = pair(ui.command("state SetupDlg.signInChoose." + path), "size")
            return box is not None and all(2 * ring.OUTSIDE <= extra <= 2 * ring.REACH
                       for extra in (box[2] - box[0] + 1 - w, box[3] - box[1] + 1 - h))
        first = ring.last
        # Tab, Tab: the sign-in button, then the link "Use only for direct or
        # offline connectivity" below both, with a ring around its text.
        second = ring.after("Tab")
        third = ring.after("Tab")
        self.assertIsNotNone(third, "no ring around the link")
        self.assertTrue(fits(first, "trial.btn"), first)
        self.assertTrue(fits(second, "signIn.btn") and second[1] > first[3], second)
        self.assertTrue(fits(third, "noSignIn") and third[1] > second[3], third)
        x.key("space")
        self.ended(wizard)
        self.assertEqual(len([r for r in road.requests("RunCmd") if "-showexistingstatus" in r["args"]]), 1)

    def test_on_a_display_the_installers_output_box_is_modal_over_the_wizard(self):
        _, x, wizard, ui, window = self.error_page_on_a_display()
        # Answered by Return, then by a click on its OK, each after another
        # client gave the wizard's window the keyboard (Retry would leave
        # the page).
        for answer in ("Return", "a click"):
            with self.subTest(answer=answer):
                x.click(*pf.element_centre(ui, window, "SetupDlg", "error.cmdOutBtn"))
                box = x.wait_window(OUTPUT_BOX)
                self.assertEqual(x.dialog_state(box.id), (window.id, True))
                # No larger than a short output needs (at most 1200 by 800
                # units), its OK at its bottom edge, and with a title of its
                # own: the wizard's window keeps its title.
                self.assertLess(box.width, 600)
                self.assertLess(box.height, 400)
                _, ok_y, _, ok_height = element_rect(ui.command, "messagebox", "main.buttons.ok", (box.x, box.y))
                self.assertLessEqual(box.y + box.height - (ok_y + ok_height), 24)
                self.assertIn(window.id, [w.id for w, _ in x.windows(road_fixture.TITLE)])
                # The box shows the information icon beside the output.
                self.assertIn("value statusInfo", ui.command("state messagebox.main.frame.split.icon"))
                # The box covers the wizard's controls; the keyboard, given
                # to the wizard's window by another client, comes back to the
                # box, as the platform's modal session keeps it: what is
                # typed next answers the box, and nothing reaches the page
                # behind it (Retry among its controls: the check once the
                # box is gone).
                x.focus(window.id)
                if answer == "Return":
                    x.key("Return")
                else:
                    x.click(*pf.element_centre(ui, box, "messagebox", "main.buttons.ok"))
                ui.wait_for("state messagebox", lambda lines: not shown(lines))
                self.assertTrue(shown(ui.command("state SetupDlg.error")))
        self.finish(wizard, ui)

    def test_on_a_display_what_comes_forward_over_an_open_list_or_a_modal_box(self):
        """The about box asked for while the language list is open comes to
        the front and closes the list; while the installer's modal output
        box is up nothing comes over it that would take nothing: the about
        box's menu item does nothing and the answer says why, and a second
        start's wizard window shows behind the box.  Either way the window
        in front takes the keys: Escape ends it."""
        road = self.road(INSTALLER_FAILS)
        _, x = self.display(road)
        wizard, ui = self.start(road)
        window = x.wait_window(road_fixture.TITLE)
        about_title = road_fixture.TITLE + " - About"

        def open_list():
            x.click(*pf.element_centre(ui, window, "SetupDlg", "initial.langs"))
            x.wait_window("English")

        def open_box():
            x.click(*pf.element_centre(ui, window, "SetupDlg", "error.cmdOutBtn"))
            x.wait_window(OUTPUT_BOX)

        def about():
            return ui.command("menubar invoke About")

        def second_start():
            status, _, err = road.run(*road.wizard_args())
            self.assertEqual(status, 0, err)
            return None

        # (what is open, how it opens, what comes forward, its answer, the
        # window in front and its dialog, which Escape ends); the list is on
        # the first page, the box on the error page the install leads to.
        rows = [("the language list", open_list, about, ["1"], about_title, "aboutdlg"),
                ("the output box", open_box, about, ["1", "a modal box is open"], OUTPUT_BOX, "messagebox"),
                ("the output box", open_box, second_start, None, OUTPUT_BOX, "messagebox")]
        for what, opening, forward, answer, front, dialog in rows:
            with self.subTest(open=what, forward=forward.__name__):
                if opening is open_box and not shown(ui.command("state SetupDlg.error")):
                    self.assertEqual(ui.command("click SetupDlg.initial.install"), ["1"])
                    ui.wait_for("state SetupDlg.error.cmdOutBtn", shown)
                opening()
                self.assertEqual(forward(), answer)
                if opening is open_box and forward is about:
                    # The about box did not show, not even behind.
                    self.assertFalse(shown(ui.command("state aboutdlg")))
                ui.wait_for("state %s" % dialog, shown)
                in_front = x.wait_window(front)
                # Without a window manager the keyboard follows the pointer.
                x.move(in_front.x + in_front.width // 2, in_front.y + in_front.height // 4)
                x.key("Escape")
                ui.wait_for("state %s" % dialog, lambda lines: not shown(lines))
        # Once the box has ended, the about box comes again.
        self.assertEqual(about(), ["1"])
        ui.wait_for("state aboutdlg", shown)
        self.finish(wizard, ui)

    def test_on_a_display_every_way_out_behind_the_installers_output_box_waits_for_it(self):
        """While the output box is up, the wizard's window takes no close
        request and the application menu's Quit does nothing, as a window
        behind a modal box takes no click and the platform's menus act only
        on the box then: the box is answered first.  Once it is, each ends
        the wizard as a close does."""
        for way in ("a close request", "Control-Q"):
            with self.subTest(way=way):
                road, x, wizard, ui, window = self.error_page_on_a_display()
                x.click(*pf.element_centre(ui, window, "SetupDlg", "error.cmdOutBtn"))
                box = x.wait_window(OUTPUT_BOX)
                # Without a window manager the keyboard follows the pointer.
                x.move(box.x + box.width // 2, box.y + box.height // 4)

                def take_the_way():
                    if way == "a close request":
                        x.close(window.id)
                    else:
                        x.key("q", ["control"])

                take_the_way()
                if way == "a close request":
                    wizard.wait_for_log("A close request for a window behind a modal box is refused")
                # Escape, after the way in the same order, ends the box.
                x.key("Escape")
                ui.wait_for("state messagebox", lambda lines: not shown(lines))
                self.assertIsNone(wizard.process.poll())
                self.assertTrue(shown(ui.command("state SetupDlg.error")))
                take_the_way()
                self.ended(wizard)
                road.close()

    def test_on_a_display_16_mb_of_installer_output_show_their_end_in_a_box_and_escape_ends_it(self):
        road = self.road()
        line = "installer: 0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789 ..\n"
        chunk = line * (60000 // len(line))
        chunks = 16 * 1000 * 1000 // len(chunk) + 1
        road.set_config({"commands": [{"match": INSTALLER, "output": [chunk] * chunks, "status": 1}]})
        server, _ = self.display(road)
        # One tool for every input: what is timed is the wizard's, not the
        # tool's starts.
        x = xdisplay.XInputSession(XINPUT, server.display)
        self.addCleanup(x.end)
        wizard, ui = self.start(road)
        window = x.wait_window(road_fixture.TITLE)
        self.assertEqual(ui.command("click SetupDlg.initial.install"), ["1"])
        # The 16 MB pass through the helper to the error page: 4 s pinned
        # to two cores (taskset -c 0,1) beside other builds (load 40).
        ui.wait_for("state SetupDlg.error.cmdOutBtn", shown, deadline=bounds.bound(4))
        # The box holds the output's last mebibyte, at the box's largest,
        # up to the output's last line.  How soon after the click it shows
        # is a benchmark's (bench/x_paint.py: the box over 16 MB against
        # the box over one line).
        x.click(*pf.element_centre(ui, window, "SetupDlg", "error.cmdOutBtn"))
        box = x.wait_window(OUTPUT_BOX)
        self.assertEqual((box.width, box.height), (600, 400))
        left_out = len(chunk) * chunks - (1 << 20)
        left_out += -left_out % len(line)
        output = "messagebox.main.frame.split.info.output"
        text = label(ui.command("state %s.msg" % output))
        self.assertTrue(text.startswith("[%d bytes of earlier output left out]\n%s" % (left_out, line)), text[:200])
        self.assertTrue(text.endswith(line.strip()), text[-200:])

        area = element_rect(ui.command, "messagebox", "main.frame.split.info.output", (box.x, box.y))
        _, _, width, height = area
        page = height - 10

        def scrolled():
            return pair(ui.command("state " + output), "scrolled")[1]

        def at_end():
            # The text's end shows: its last lines are laid out, and the
            # text as high as they make it.
            bottom = pair(ui.command("state %s.msg" % output), "size")[1]
            return scrolled() + height == bottom

        def scrolls_to(what, check, *keys):
            x.run(*keys)
            pf.wait_until(check, what=what)

        # Tab from the box's OK gives the text the keys, as a click does:
        # End and Home take it to its end and its start.  (Without a window
        # manager the keyboard follows the pointer.)
        x.move(box.x + box.width // 2, box.y + box.height // 2)
        x.key("Tab")
        scrolls_to("the end by End after Tab", at_end, "key", "End")
        scrolls_to("the start by Home", lambda: scrolled() == 0, "key", "Home")

        # A click into the text gives it the keys: Control-End reaches the
        # last line, Control-Home the first; Page Down moves a page, the
        # arrows a line.
        x.click(area[0] + width // 2, area[1] + height // 2)
        scrolls_to("the end by Control-End", at_end, "key", "End", "control")
        scrolls_to("the start by Control-Home", lambda: scrolled() == 0, "key", "Home", "control")
        scrolls_to("a page down", lambda: scrolled() == page, "key", "Next")
        scrolls_to("a line down", lambda: scrolled() > page, "key", "Down")
        line_height = scrolled() - page
        scrolls_to("a line up", lambda: scrolled() == page, "key", "Up")
        self.assertGreater(line_height, 10)
        self.assertLess(line_height, 30)
        scrolls_to("a page up", lambda: scrolled() == 0, "key", "Prior")

        # The scroller right of the text: a click in its track below the
        # knob moves a page; the knob dragged to the track's end shows the
        # last line.
        track_x = area[0] + width - 7
        scrolls_to("a page by the track", lambda: scrolled() == page, "click", track_x, area[1] + height - 20)
        scrolls_to("the end by the knob", at_end, "move", track_x, area[1] + 8, "press", 1,
                   "move", track_x, area[1] + height // 2, "move", track_x, area[1] + height + 40, "release", 1)

        x.move(box.x + box.width // 2, box.y + box.height // 2)
        x.key("Escape")
        ui.wait_for("state messagebox", lambda lines: not shown(lines))
        self.assertTrue(shown(ui.command("state SetupDlg.error")))
        self.finish(wizard, ui)

    def test_on_a_display_a_4_mib_paste_into_the_password_field_keeps_its_bound_and_the_keys_go_on(self):
        road, x, wizard, ui, window = self.settings_on_a_display()
        # The most a paste takes, in one line.
        word = "Correct-Horse-Battery-Staple-"
        text = (word * ((4 << 20) // len(word) + 1))[:4 << 20]
        pasted = os.path.join(PATHS.scratch, "paste-%d.txt" % os.getpid())
        with open(pasted, "w") as f:
            f.write(text)
        self.addCleanup(os.remove, pasted)
        field = "state SetupDlg.settings.pwd.clear"
        # The page's first control has the focus; Tab goes on to the field
        # and selects its text, which typing replaces, and Control-A
        # selects the typed text for the paste to replace.
        x.focus(window.id)
        x.key("Tab")
        x.type("typed")
        ui.wait_for(field, lambda lines: value(lines) == "typed")
        x.key("a", ["control"])
        # The paste, once its owner has handed the clipboard's text over
        # (16 chunks between two X clients), keeps the field's first 4,096
        # characters; then a key still edits the field.
        x.run("paste", pasted, bounds.ms(bounds.STEP))
        ui.wait_for(field, lambda lines: value(lines) == text[:4096])
        x.key("BackSpace")
        ui.wait_for(field, lambda lines: value(lines) == text[:4095])
        self.finish(wizard, ui)

    def test_on_a_display_at_scale_2_the_pages_match_their_images(self):
        road = self.road()
        # A screen the doubled window fits on: only what is on the screen
        # can be read back.
        _, x = self.display(road, width=2560, height=1600)
        wizard, ui = self.start(road, "DisplayScale=2")
        window = x.wait_window(road_fixture.TITLE)

        def shows(page):
            # When it does not, a screenshot is left in the scratch folder,
            # which outlives the road's.
            x.wait_for_image(window.id, os.path.join(PAGE_IMAGES, "page-%s-en-2x.png" % page),
                             os.path.join(PATHS.scratch, "road-%s-2x-shown.png" % page), deadline=pf.DEADLINE)

        shows("initial")
        self.install(road, ui)
        shows("signInChoose")
        state, _ = self.sign_in(road, ui)
        self.callback(road, "state=%s&server=ticket-1" % state)
        ui.wait_for("state SetupDlg.settings", shown)
        # The proposed password is random: the image's in its place.
        self.assertEqual(ui.command("settext SetupDlg.settings.pwd.clear Correct-Horse-Battery-Staple"), ["1"])
        shows("settings")
        self.finish(wizard, ui)

    def test_on_a_display_tab_and_shift_tab_go_round_the_settings_pages_controls(self):
        road, x, wizard, ui, window = self.settings_on_a_display()
        # Without the server's feature the system accounts' radio button is
        # disabled, and so no stop.  The link in its description is one, in
        # the reading order: below the password's row, above the check
        # boxes.
        self.assertIn("enabled 0", ui.command("state SetupDlg.settings.sysAuth"))
        password = "Correct-Horse-Battery-Staple"
        self.assertEqual(ui.command("settext SetupDlg.settings.pwd.clear " + password), ["1"])
        # The page shows its first control with the focus, as its image
        # does.  While another client holds the keyboard the window shows
        # no ring: that is the picture the ring is looked for against.
        page = FocusRing(x, ui, window, os.path.join(PAGE_IMAGES, "page-settings-en-1x.png"))
        pf.wait_until(lambda: page.box() is None, what="the window showing the page's image")
        x.focus("own")
        pf.wait_until(lambda: page.box() is not None, what="the ring going with the keyboard")
        without_ring = os.path.join(PATHS.scratch, "settings-without-ring-%d.png" % os.getpid())
        x.screenshot(window.id, without_ring)
        ring = FocusRing(x, ui, window, without_ring)
        x.focus(window.id)
        first = pf.wait_until(ring.box, what="the ring coming back with the keyboard")
        ring.last = first

        # Tab goes round the controls top to bottom, a row left to right (the
        # field, then its eye), buttons included (full keyboard access), and
        # from Launch back to the first; Shift-Tab the other way round.
        loop = ["yarlAuth", "pwd.clear", "pwd.clearObsBtn", "description link", "analytics", "updates", "launch"]
        forward = [ring.after("Tab") for _ in range(len(loop))]
        backward = [ring.after("Tab", ["shift"]) for _ in range(len(loop) + 1)]
        self.assertEqual(ring.names([first]), ["yarlAuth"])
        self.assertEqual(ring.names(forward), loop[1:] + loop[:1])
        self.assertEqual(ring.names(backward), loop[::-1] + loop[-1:])

        # The keys act on the control the ring is around: Space toggles a
        # check box, typing goes to the field (Tab selected its text), Space
        # presses Launch.  Each change is undone by keys, so that the window
        # is the page's image again but for the ring.
        for name in ("updates", "analytics"):
            self.assertEqual(ring.names([ring.after("Tab", ["shift"])]), [name])
            for value in ("value 0", "value 1"):
                x.key("space")
                ui.wait_for("state SetupDlg.settings." + name, lambda lines: value in lines)
        self.assertEqual(ring.names([ring.after("Tab", ["shift"]) for _ in range(3)]),
                         ["description link", "pwd.clearObsBtn", "pwd.clear"])
        x.type("typed")
        ui.wait_for("state SetupDlg.settings.pwd.clear", lambda lines: "value typed" in lines)
        x.run(*(["key", "BackSpace"] * len("typed") + ["type", password]))
        ui.wait_for("state SetupDlg.settings.pwd.clear", lambda lines: "value " + password in lines)
        self.assertEqual(ring.names([ring.after("Tab", ["shift"]) for _ in range(2)]), ["yarlAuth", "launch"])
        self.assertEqual(road.requests("SvrSettings"), [])
        x.key("space")
        sent = pf.wait_until(lambda: road.requests("SvrSettings"), what="the settings")
        self.assertEqual(dict(sent[0]["settings"])["Authentication"], "YarlAuth")
        self.ended(wizard)

    # ---- Sign-in ----

    def test_the_sign_in_choice_registers_the_scheme_and_opens_the_portal(self):
        road = self.road()
        wizard, ui = self.start(road)
        self.install(road, ui)
        self.assertIn("Installation Successful", label(ui.command("state SetupDlg.signInChoose.text")))
        state, url = self.sign_in(road, ui, "trial")
        self.assertRegex(state, r"^[A-Za-z0-9_-]{11}$")
        self.assertEqual(url, "%s/portal/auth/sign_up/software_trial?state=%s&version=serversetupapp2.4.0" %
                         (road.cloud.base, state))
        # This program handles the scheme: its desktop entry and the default.
        applications = os.path.join(road.root, "xdg", "data", "applications")
        entries = os.listdir(applications)
        self.assertEqual(len(entries), 1, entries)
        with open(os.path.join(applications, entries[0])) as f:
            entry = f.read()
        self.assertIn("MimeType=x-scheme-handler/%s;" % pf.SCHEME, entry)
        self.assertIn("%s -uri %%u" % road.exe, entry)
        with open(os.path.join(road.root, "xdg", "config", "mimeapps.list")) as f:
            self.assertIn("x-scheme-handler/%s=%s" % (pf.SCHEME, entries[0]), f.read().splitlines())
        # Back, and a sign-in: the same state, no version.
        self.assertEqual(ui.command("click SetupDlg.signingIn.goback"), ["1"])
        ui.wait_for("state SetupDlg.signInChoose", shown)
        again, url = self.sign_in(road, ui)
        self.assertEqual(again, state)
        self.assertEqual(url, "%s/portal/auth/download_first?state=%s" % (road.cloud.base, state))
        self.finish(wizard, ui)

    def test_on_a_display_a_portal_that_does_not_open_is_told_as_an_address_to_open_in_a_browser(self):
        road = self.road()
        # No browser answers: the opener ends with 3, as xdg-open does on a
        # desktop without one.
        road.root_fs.write("/usr/bin/xdg-open", "#!/bin/sh\nexit 3\n", 0o755)
        _, x = self.display(road)
        wizard, ui = self.start(road)
        window = x.wait_window(road_fixture.TITLE)
        self.install(road, ui)
        self.assertEqual(ui.command("click SetupDlg.signInChoose.signIn.btn"), ["1"])
        ui.wait_for("state SetupDlg.signingIn", shown)
        # A box on the wizard's window asks the person to open the portal's
        # address, which its field holds, in a browser.
        ui.wait_for("state messagebox", shown, deadline=pf.DEADLINE)
        self.assertEqual(label(ui.command("state messagebox.main.frame.split.info.msg")),
                         "No web browser could be opened. To sign in or sign up, open this address in a browser:")
        self.assertRegex(value(ui.command("state messagebox.main.frame.split.info.url")),
                         r"^%s/portal/auth/download_first\?state=[A-Za-z0-9_-]{11}$" % re.escape(road.cloud.base))
        boxes = pf.wait_until(lambda: [w for w, viewable in x.windows(road_fixture.TITLE)
                                       if viewable and w.id != window.id], what="the box's window")
        box = boxes[0]
        x.screenshot(box.id, os.path.join(PATHS.scratch, "road-portal-not-opened.png"))
        # Return ends it (real input; the keyboard follows the pointer), and
        # the page goes on waiting.
        x.move(box.x + box.width // 2, box.y + box.height // 2)
        x.key("Return")
        ui.wait_for("state messagebox", lambda lines: not shown(lines))
        self.assertTrue(shown(ui.command("state SetupDlg.signingIn")))
        self.assertEqual(wizard.stderr().count("xdg-open ended with status 3: the URL was not opened"), 1,
                         wizard.stderr())
        self.finish(wizard, ui)

    def test_refused_callbacks_are_logged_and_change_nothing(self):
        road = self.road()
        wizard, ui = self.start(road)
        self.install(road, ui)
        state, _ = self.sign_in(road, ui)
        wrong = state[:5] + ("A" if state[5] != "A" else "B") + state[6:]
        # The log shows the URI with every value left out.
        cases = [
            ("install?state=%s&server=t1" % wrong, "install?state=\u2026&server=\u2026", "Bad signingInState"),
            ("Install?state=%s&server=t1" % state, "Install?state=\u2026&server=\u2026", "Bad URI endpoint"),
            ("install?state=%s" % state, "install?state=\u2026", "Missing server param"),
            ("install?state=%s&server" % state, "install?state=\u2026&server", "Invalid endpoint"),
        ]
        for query, logged, failure in cases:
            status, out, err = road.run("-uri", pf.SCHEME + ":///" + query)
            self.assertEqual(status, 0, err)
            start = "Error handling URI '%s:///%s': " % (pf.SCHEME, logged)
            wizard.wait_for_log(start)
            line = [l for l in wizard.stderr().splitlines() if start in l][-1]
            self.assertIn(failure, line)
            self.assertTrue(shown(ui.command("state SetupDlg.signingIn")))
            self.assertNotIn("applyToken (layout)", ui.command("lists SetupDlg"))
        # No ticket was redeemed, no server joined.
        self.assertFalse([r for r in road.cloud.record() if r["path"].endswith("/tickets/redeem")])
        self.assertEqual(len(road.requests("RunCmd")), 1)
        self.finish(wizard, ui)

    def test_the_time_out_brings_the_sign_in_choice_back(self):
        road = self.road()
        wizard, ui = self.start(road, "_SignInTimeoutSecs=1")
        self.install(road, ui)
        state, _ = self.sign_in(road, ui)
        ui.wait_for("state SetupDlg.signInChoose", shown)
        self.assertIn("Timed out waiting for signing in", label(ui.command("state SetupDlg.signInChoose.text")))
        wizard.wait_for_log("Signing in/up timed out")
        # A callback after the time-out is refused, and its ticket, never
        # redeemed, stays out of the log file.
        self.callback(road, "state=%s&server=late-ticket" % state)
        wizard.wait_for_log("Error handling URI '%s:///install?state=\u2026&server=\u2026': "
                            "URI received when not showing SigningInPage" % pf.SCHEME)
        with open(os.path.join(road.logs, pf.APP + ".log"), errors="replace") as log:
            self.assertNotIn("late-ticket", log.read())
        self.assertNotIn("late-ticket", wizard.stderr())
        self.finish(wizard, ui)

    def test_no_time_out_once_a_callback_is_accepted(self):
        # The time-out leaves the callback's road (a "-uri" copy under the
        # sanitizers) room on a loaded machine; the join waits past it.
        road = self.road()
        hold = os.path.join(road.root, "release-join")
        road.set_config({"commands": [{"match": "-joincloud", "hold": hold}]})
        wizard, ui = self.start(road, "_SignInTimeoutSecs=%d" % CALLBACK_TIME_OUT)
        self.install(road, ui)
        state, _ = self.sign_in(road, ui)
        chosen = time.monotonic()
        self.callback(road, "state=%s&server=ticket-1" % state)
        ui.wait_for("state SetupDlg.applyToken", shown)
        pf.wait_until(lambda: [r for r in road.requests("RunCmd") if "-joincloud" in r["args"]], what="the join")
        # Past the time-out (counted from before the page was left).
        while time.monotonic() < chosen + CALLBACK_TIME_OUT + 1:
            self.assertTrue(shown(ui.command("state SetupDlg.applyToken")))
            time.sleep(0.1)
        open(hold, "w").close()
        ui.wait_for("state SetupDlg.settings", shown)
        self.assertNotIn("Signing in/up timed out", wizard.stderr())
        self.finish(wizard, ui)

    # ---- Redemption, join and settings ----

    def test_redemption_join_and_the_settings_sent_in_order(self):
        road = self.road()
        wizard, ui = self.start(road)
        self.to_settings(road, ui, wizard)
        redeemed = [r for r in road.cloud.record() if r["path"].endswith("/authentication/1.1/tickets/redeem")]
        self.assertEqual(len(redeemed), 1)
        join = [r for r in road.requests("RunCmd") if "-joincloud" in r["args"]]
        self.assertEqual(len(join), 1)
        self.assertEqual(join[0]["args"][:3], [SERVER, "-service", "-joincloud"])
        self.assertEqual(join[0]["token"], "join-token:ticket-1")
        # The token file is gone once the join has run.
        self.assertFalse(os.path.exists(road.root_fs.inside(join[0]["args"][3])))
        self.assertEqual(len(road.requests("GetCapsFeatures")), 1)

        # Without the server's feature system accounts are not offered.
        self.assertIn("enabled 0", ui.command("state SetupDlg.settings.sysAuth"))
        self.assertIn("enabled 1", ui.command("state SetupDlg.settings.yarlAuth"))
        # Five bytes are refused on the page; nothing is sent.
        self.assertEqual(ui.command("settext SetupDlg.settings.pwd.clear abcde"), ["1"])
        self.assertEqual(ui.command("click SetupDlg.settings.launch"), ["1"])
        ui.wait_for("state SetupDlg.settings.info", shown)
        self.assertIn("The password must have a minimum of 6 characters.",
                      label(ui.command("state SetupDlg.settings.info.split.textLayout.text")))
        self.assertIn("value abcde", ui.command("state SetupDlg.settings.pwd.clear"))
        self.assertEqual(road.requests("SvrSettings"), [])
        # Six are sent, with the other settings, in the order of their names.
        self.assertEqual(ui.command("settext SetupDlg.settings.pwd.clear abcdef"), ["1"])
        self.assertEqual(ui.command("click SetupDlg.settings.analytics 0"), ["1"])
        self.assertEqual(ui.command("click SetupDlg.settings.launch"), ["1"])
        sent = pf.wait_until(lambda: road.requests("SvrSettings"), what="the settings")
        self.assertEqual(len(sent), 1)
        names = [name for name, value in sent[0]["settings"]]
        self.assertEqual(names, ["Authentication", "EnableAnalytics", "EnableAutoUpdateChecks", "Password"])
        values = dict(sent[0]["settings"])
        self.assertEqual(values["Authentication"], "YarlAuth")
        self.assertEqual(values["EnableAnalytics"], "0")
        self.assertEqual(values["EnableAutoUpdateChecks"], "1")
        self.assertRegex(values["Password"], r"^[0-9a-f]{174}$")
        # The status display is launched and the program ends.
        self.ended(wizard)
        status = [r for r in road.requests("RunCmd") if "-showexistingstatus" in r["args"]]
        self.assertEqual(status, [{"msg": "RunCmd", "args": [SERVER, "-service", "-showexistingstatus"]}])
        # The loop ends 500 ms after the launch: the dialog goes after it.
        launched = log_time(wizard.stderr(), "SetupDlg: Exiting")
        torn_down = log_time(wizard.stderr(), "LaunchServices: Default handler of %s cleared" % pf.SCHEME)
        waited = (torn_down - launched) % 86400
        self.assertGreaterEqual(waited, 0.5)

    def test_a_click_on_the_hidden_initial_page_changes_nothing(self):
        # The initial page stays in the pager, hidden, and the automation
        # server clicks it all the same: no second package, no download,
        # and "Launch" launches the one installed server.
        road = self.road()
        wizard, ui = self.start(road)
        self.to_settings(road, ui, wizard)
        self.assertFalse(shown(ui.command("state SetupDlg.initial")))
        self.assertEqual(ui.command("click SetupDlg.initial.install"), ["1"])
        self.assertEqual(ui.command("click SetupDlg.settings.launch"), ["1"])
        self.ended(wizard)
        downloads = [r for r in road.cloud.record() if r["path"].endswith(PACKAGE_PATH)]
        self.assertEqual(len(downloads), 1)
        self.assertEqual(len([r for r in road.requests("RunCmd") if "-showexistingstatus" in r["args"]]), 1)

    def test_a_failed_redemption_or_join_ends_on_the_error_page(self):
        redeem = "POST /node1/authentication/1.1/tickets/redeem"
        cases = [
            ({}, {redeem: [{"status": 200, "json": {"type": "viewer-join", "value": "v"}}]}, "Bad ticket redeem type",
             0),
            ({"commands": [{"match": "-joincloud", "error": ["Cannot run the server", ""]}]}, None,
             "Cannot run the server", 1),
        ]
        for config, routes, failure, joins in cases:
            with self.subTest(failure):
                road = self.road(config, routes)
                wizard, ui = self.start(road)
                self.install(road, ui)
                state, _ = self.sign_in(road, ui)
                self.callback(road, "state=%s&server=ticket-1" % state)
                ui.wait_for("state SetupDlg.error", shown)
                self.assertIn(failure, label(ui.command("state SetupDlg.error.detail")))
                self.assertEqual(len([r for r in road.requests("RunCmd") if "-joincloud" in r["args"]]), joins)
                self.assertEqual(road.requests("GetCapsFeatures"), [])
                # The apply-token page reported from its own timer and went
                # after it.
                ui.wait_for("lists SetupDlg", lambda lines: "applyToken (layout)" not in lines)
                self.finish(wizard, ui)

    def test_a_second_activation_of_the_launching_button_launches_nothing(self):
        # Two clicks through the automation socket, the second once the
        # first has launched and hidden the wizard, within the time before
        # it ends: from the sign-in choice's "no sign-in" and from the
        # settings page's Launch.
        for name, reach, button in (("no sign-in", self.install, "signInChoose.noSignIn"),
                                    ("settings", lambda road, ui: self.to_settings(road, ui, None),
                                     "settings.launch")):
            with self.subTest(name):
                road = self.road()
                wizard, ui = self.start(road)
                reach(road, ui)
                self.assertEqual(ui.command("click SetupDlg." + button), ["1"])
                ui.command("click SetupDlg." + button)
                self.ended(wizard)
                status = [r for r in road.requests("RunCmd") if "-showexistingstatus" in r["args"]]
                self.assertEqual(len(status), 1)
                self.assertLessEqual(len(road.requests("SvrSettings")), 1)
                road.close()

    def test_a_failed_settings_write_is_shown_and_the_server_launched(self):
        road = self.road({"features": ["SYSTEM_AUTH"], "settingsError": ["Cannot write the settings", ""]})
        wizard, ui = self.start(road)
        self.to_settings(road, ui, wizard)
        self.assertIn("enabled 1", ui.command("state SetupDlg.settings.sysAuth"))
        self.assertEqual(ui.command("click SetupDlg.settings.sysAuth 1"), ["1"])
        self.assertIn("enabled 0", ui.command("state SetupDlg.settings.pwd.clear"))
        self.assertEqual(ui.command("click SetupDlg.settings.launch"), ["1"])
        boxes = ui.wait_for("dialogs", lambda lines: any(line.endswith(" messagebox") for line in lines))
        self.assertIn("Cannot write the settings", label(ui.command("state messagebox.main.frame.split.info.msg")))
        sent = road.requests("SvrSettings")
        self.assertEqual([name for name, value in sent[0]["settings"]],
                         ["Authentication", "EnableAnalytics", "EnableAutoUpdateChecks"])
        self.assertEqual(dict(sent[0]["settings"])["Authentication"], "SystemAuth")
        self.assertEqual([r for r in road.requests("RunCmd") if "-showexistingstatus" in r["args"]], [])
        # Launch again while the failure's box shows: the page waits for
        # the box and sends nothing twice.
        self.assertEqual(ui.command("click SetupDlg.settings.launch"), ["1"])
        self.assertEqual(ui.command("click messagebox.main.buttons.ok"), ["1"])
        self.ended(wizard)
        self.assertEqual(len(road.requests("SvrSettings")), 1)
        self.assertEqual(len([r for r in road.requests("RunCmd") if "-showexistingstatus" in r["args"]]), 1)


if __name__ == "__main__":
    unittest.main()
