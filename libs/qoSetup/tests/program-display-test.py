#!/usr/bin/env python3
"""program-display-test.py --build <folder> --scratch <folder> --key-dir <folder> --xinput <tool> --pages <golden images>

The wizard on an X display: an Xvfb the test starts (after it has bound
its own /tmp, where the X socket lives), real input injected through
XTEST by the xinput tool (testing/yarltest/xdisplay.py).  The automation socket
only tells where things are and what page shows; every click and key is
real input, and the program decides what it does.
"""

import contextlib
import fcntl
import os
import pwd
import shutil
import signal
import socket
import subprocess
import time
import unittest

from yarltest import arguments
from yarltest import mui_client
from yarltest import program_fixture as pf
from yarltest import xdisplay
from yarltest.mui_client import shown

pf.enter_private_namespace()
ARGS = arguments.parse("build", "scratch", "key_dir", "xinput", "pages")
BUILD, SCRATCH, KEY_DIR, XINPUT, PAGES = ARGS.build, ARGS.scratch, ARGS.key_dir, ARGS.xinput, ARGS.pages

TITLE = "Corvane Server Setup"
# The languages in the list's order (libs/qoSetup/resources/langs.txt).
LANGUAGES = ("de", "es", "fr", "en", "pt")
# Another client's grab that only the block holding it ends, in ms: longer
# than any block lasts.
GRAB = 600000
# How long the paced stop lasts: many changes and many turns of the
# wizard's timers while the server reads nothing, within a CI run's time.
STOPPED = 10.0
# The main thread's stack as /proc/self/maps shows it for a program
# started without address randomisation on x86-64: it ends where user
# space does; 8 MiB is the default stack limit.
STACK_WITHOUT_RANDOMISATION = "7fffff7ff000-7ffffffff000 rw-p 00000000 00:00 0 [stack]"
# The open list's rows: their height and the inset above the first, in
# points (platform/appkit/Metrics.h).
ROW_HEIGHT = 22
LIST_INSET = 4
# The screen of the test's X server (xdisplay.Xvfb's default), in pixels.
SCREEN = (1280, 800)


def stopped(pid):
    """Whether the process is stopped by a signal (state T in its stat)."""
    with open("/proc/%d/stat" % pid, encoding="ascii", errors="replace") as f:
        return f.read().rsplit(")", 1)[1].split()[0] == "T"


class SilentDisplay:
    """An X display that takes connections and never answers: listeners on
    the display's abstract socket and on its file in this test's /tmp,
    whose backlogs complete every connect while nobody reads what the
    client sends.  Its number is the first free one from 400 on."""

    def __init__(self):
        os.makedirs("/tmp/.X11-unix", exist_ok=True)
        self.listeners = []
        for number in range(400, 1000):
            path = "/tmp/.X11-unix/X%d" % number
            abstract = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                abstract.bind("\0" + path)
            except OSError:
                abstract.close()
                continue
            if os.path.exists(path):
                abstract.close()
                continue
            named = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            named.bind(path)
            for listener in (abstract, named):
                listener.listen(16)
                self.listeners.append(listener)
            self.display = ":%d" % number
            return
        raise RuntimeError("no free display number for a silent display")

    def close(self):
        for listener in self.listeners:
            listener.close()


class DisplayTest(unittest.TestCase):
    def setUp(self):
        self.setup = pf.Setup(BUILD, SCRATCH, KEY_DIR)
        self.addCleanup(self.setup.close)

    def start_display(self):
        self.server = self.setup.start_display()
        self.x = xdisplay.XInput(XINPUT, self.server.display)

    def start_wizard(self, *args):
        wizard = self.setup.start(*args, name="wizard")
        ui = wizard.ui()
        ui.wait_for("state SetupDlg.initial", shown)
        window = self.x.wait_window(TITLE)
        return wizard, ui, window

    def click(self, ui, window, page, element):
        """A real click at the middle of a page's element."""
        self.x.click(*pf.element_centre(ui, window, "SetupDlg", page + "." + element))

    def open_list(self, ui, window, selected):
        """Clicks the language list's button; answers the open list's
        window, which carries the selected item's title."""
        self.click(ui, window, "initial", "langs")
        return self.x.wait_window(selected)

    @contextlib.contextmanager
    def reading_nothing(self, way):
        """The X server reads nothing for the block: stopped (SIGSTOP, and
        SIGCONT after), or held by another client's grab, which the block's
        end ends.  Answers a check that it still reads nothing."""
        if way == "stopped":
            os.kill(self.server.pid, signal.SIGSTOP)
            try:
                yield lambda: stopped(self.server.pid)
            finally:
                os.kill(self.server.pid, signal.SIGCONT)
        else:
            with self.x.grab(GRAB, release=True) as held:
                yield held

    def answered_meanwhile(self, held, ui, command):
        """The answer to `command`, which must come while the server still
        reads nothing (`held`): a wizard that waited for the server would
        answer only once it reads again, or never."""
        lines = ui.command(command)
        self.assertTrue(held(), "%r was answered only once the server read again" % command)
        return lines

    def list_open(self, title="Deutsch"):
        try:
            self.x.run("wait-window", title, 1)
            return True
        except xdisplay.XInputError:
            return False

    def test_a_required_display_that_does_not_answer_ends_the_wizard_before_any_page(self):
        for display, expected in ((None, "No X display is named"), (":97", "Cannot open the X display :97")):
            with self.subTest(display=display):
                self.setup.display = display
                status, out, err = self.setup.run("Display=x11", "LogDir=" + self.setup.logs)
                self.assertEqual(status, 1, err)
                self.assertIn("Error: " + expected, err)
        # Left to choose, it runs without a window.
        self.setup.display = ":97"
        wizard = self.setup.start(name="auto")
        wizard.ui().wait_for("state SetupDlg.initial", shown)
        wizard.wait_for_log("No window is shown: Cannot open the X display :97")

    def test_a_display_that_never_answers_ends_each_wait_for_it_at_its_bound(self):
        silent = SilentDisplay()
        self.addCleanup(silent.close)
        self.setup.display = silent.display
        reason = "The X display %s does not answer" % silent.display
        # Required: the wizard ends with 1 and says why, on standard error
        # and in its log.  (It waits 60 s unless told otherwise.)
        status, out, err = self.setup.run("Display=x11", "_DisplayWait=10", "Log=*:stderr:100",
                                          "LogDir=" + self.setup.logs, timeout=10 + pf.DEADLINE)
        self.assertEqual(status, 1, err)
        self.assertIn("Error: " + reason, err)
        self.assertIn("SetupApp: " + reason, err)
        # Left to choose, it goes on without a window, and says so.
        wizard = self.setup.start("_DisplayWait=10", name="auto")
        wizard.ui(deadline=10 + pf.DEADLINE).wait_for("state SetupDlg.initial", shown)
        wizard.wait_for_log("No window is shown: " + reason)
        wizard.stop()
        # The callback's box, after its display's 60 s: its texts reach
        # standard error.
        forwarder = self.setup.start("-uri", pf.SCHEME + ":///install?state=abc&server=t1", log=None, name="uri")
        self.assertEqual(forwarder.wait(timeout=60 + pf.DEADLINE), 1, forwarder.stderr())
        err = forwarder.stderr()
        self.assertIn("No window is shown: " + reason, err)
        self.assertIn("Error contacting Corvane Server Setup", err)
        self.assertNotIn("Sanitizer", err)

    def test_an_xauthority_file_that_cannot_be_read_or_a_refused_cookie_ends_the_wizard_with_1(self):
        """A device or a FIFO nobody writes named as the Xauthority file ends
        the start at once, as a cookie the display refuses does, each
        named; the run's own time-out would end a start that hung."""
        def xauthority(name, cookie):
            path = os.path.join(self.setup.root, name)
            with open(path, "wb") as f:
                f.write(xdisplay.xauthority_bytes(
                    [(xdisplay.XAUTH_FAMILY_WILD, b"", b"", xdisplay.XAUTH_COOKIE_NAME, cookie)]))
            return path
        server = self.setup.start_display(auth=xauthority("server", b"r" * 16))
        fifo = os.path.join(self.setup.root, "fifo")
        os.mkfifo(fifo)
        wrong = xauthority("wrong", b"w" * 16)
        for path, reason in (("/dev/zero", "the Xauthority file /dev/zero is not a regular file"),
                             (fifo, "the Xauthority file %s is not a regular file" % fifo),
                             (wrong, "the display refused the connection: the Xauthority cookie for it in %s was "
                                     "not accepted" % wrong)):
            with self.subTest(xauthority=path):
                self.setup.environment["XAUTHORITY"] = path
                status, out, err = self.setup.run("Display=x11", "LogDir=" + self.setup.logs)
                self.assertEqual(status, 1, err)
                self.assertIn("Error: Cannot open the X display %s (%s)" % (server.display, reason), err)
                self.assertNotIn("Sanitizer", err)

    def test_screens_of_16_and_30_bits_show_the_first_page_in_its_colours(self):
        for depth in (16, 30):
            with self.subTest(depth=depth):
                self.server = self.setup.start_display(depth=depth)
                self.x = xdisplay.XInput(XINPUT, self.server.display)
                wizard, ui, window = self.start_wizard()
                # Read back through the visual's masks, within the page
                # images' tolerance; what it shows is kept for a reviewer.
                self.x.wait_for_image(window.id, os.path.join(PAGES, "page-initial-en-1x.png"),
                                      os.path.join(SCRATCH, "display-initial-%d.png" % depth), deadline=pf.DEADLINE)
                self.x.screenshot(window.id, os.path.join(SCRATCH, "display-initial-%d.png" % depth))
                self.x.close(window.id)
                self.assertEqual(wizard.wait(), 0, wizard.stderr())
                self.assertIn("A window shows on X display " + self.server.display, wizard.stderr())
                self.server.stop()

    def test_the_road_by_real_input(self):
        self.start_display()
        wizard, ui, window = self.start_wizard()
        # What the window shows is the page as it is drawn offscreen (when
        # not, a screenshot is left in the scratch folder, which outlives
        # the test's own).
        self.x.wait_for_image(window.id, os.path.join(PAGES, "page-initial-en-1x.png"),
                              os.path.join(SCRATCH, "display-initial-shown.png"), deadline=pf.DEADLINE)

        # Return on the first page accepts nothing: no button is registered
        # for it.
        self.x.key("Return")
        # The language list opens below its button on a click; a click on
        # German's row chooses it.  Escape, and a click outside the list,
        # close it unchanged.
        list_window = self.open_list(ui, window, "English")
        self.x.click(list_window.x + list_window.width // 2, list_window.y + LIST_INSET + ROW_HEIGHT // 2)
        ui.wait_for("state SetupDlg.initial.langs", lambda lines: "value 0" in lines)
        self.assertIn("label Akzeptieren und installieren", ui.command("state SetupDlg.initial.install"))
        for close in (lambda: self.x.key("Escape"), lambda: self.x.click(window.x + 5, window.y + 5)):
            self.open_list(ui, window, "Deutsch")
            close()
            pf.wait_until(lambda: not self.list_open(), what="the list closing")
            self.assertIn("value 0", ui.command("state SetupDlg.initial.langs"))
        self.assertTrue(shown(ui.command("state SetupDlg.initial")))

        # Accept and Install: the default address never resolves here.
        self.click(ui, window, "initial", "install")
        ui.wait_for("state SetupDlg.error", shown)
        self.click(ui, window, "error", "retry")
        ui.wait_for("state SetupDlg.initial", shown)

        # The about box: its OK is the button registered for Return and for
        # Escape.  (Without a window manager the keyboard follows the
        # pointer.)
        for key in ("Return", "Escape"):
            self.assertEqual(ui.command("menubar invoke About"), ["1"])
            ui.wait_for("state aboutdlg", shown)
            about = self.x.wait_window("Corvane Server Setup - About")
            # Transient for the wizard, and not modal.
            self.assertEqual(self.x.dialog_state(about.id), (window.id, False))
            self.x.move(about.x + about.width // 2, about.y + about.height // 4)
            self.x.key(key)
            ui.wait_for("state aboutdlg", lambda lines: not shown(lines))

        # The window manager's close button: no install runs, so it closes.
        self.x.close(window.id)
        self.assertEqual(wizard.wait(), 0, wizard.stderr())
        self.assertNotIn("Sanitizer", wizard.stderr())

    def test_the_window_destroyed_by_another_client_ends_the_wizard_with_1(self):
        self.start_display()
        wizard, ui, window = self.start_wizard()
        self.x.destroy(window.id)
        self.assertEqual(wizard.wait(), 1, wizard.stderr())
        err = wizard.stderr()
        self.assertIn("The display went away: another client destroyed the program's window", err)
        self.assertNotIn("Sanitizer", err)
        # A later start finds no wizard to hand over to: it opens a window
        # of its own.
        self.start_wizard()

    def test_the_language_list_from_the_keyboard(self):
        self.start_display()
        wizard, ui, window = self.start_wizard()
        # The page appears with its first control focused (Accept and
        # Install, as its image shows); Tab moves on to the language list.
        # (Without a window manager the keyboard follows the pointer.)
        self.x.wait_for_image(window.id, os.path.join(PAGES, "page-initial-en-1x.png"),
                              os.path.join(SCRATCH, "keyboard-initial-shown.png"), deadline=pf.DEADLINE)
        self.x.move(window.x + 5, window.y + 5)
        self.x.key("Tab")
        # Space opens the list; the arrows move inside it and change
        # nothing until Return chooses German, which retranslates the page
        # once.
        self.x.key("space")
        list_window = self.x.wait_window("English")
        for _ in range(3):
            self.x.key("Up")
        self.x.screenshot(list_window.id, os.path.join(SCRATCH, "keyboard-list-open.png"))
        self.assertIn("value 3", ui.command("state SetupDlg.initial.langs"))
        self.assertEqual(wizard.stderr().count("Language "), 0)
        self.x.key("Return")
        ui.wait_for("state SetupDlg.initial.langs", lambda lines: "value 0" in lines)
        self.assertIn("label Akzeptieren und installieren", ui.command("state SetupDlg.initial.install"))
        pf.wait_until(lambda: not self.list_open(), what="the list closing")
        self.assertEqual(wizard.stderr().count("Language "), 1, wizard.stderr())
        self.assertIn("Language de chosen", wizard.stderr())
        self.x.screenshot(window.id, os.path.join(SCRATCH, "keyboard-german.png"))
        self.x.close(window.id)
        self.assertEqual(wizard.wait(), 0, wizard.stderr())
        self.assertNotIn("Sanitizer", wizard.stderr())

    def test_a_server_that_reads_nothing_holds_up_neither_the_automation_nor_the_end(self):
        """The X server stopped, or held by another client, while the page
        changes 200 times (each change retitles the window and redraws the
        page): each answer of the automation comes while the server still
        reads nothing; then SIGTERM ends the wizard meanwhile, or, once the
        server reads again, the window shows the last page whole."""
        for way in ("stopped", "grabbed"):
            for ending in ("SIGTERM", "the server reads again"):
                with self.subTest(way=way, ending=ending):
                    self.start_display()
                    wizard, ui, window = self.start_wizard()
                    try:
                        self.read_nothing_while_the_page_changes(way, ending, wizard, ui, window)
                    finally:
                        # A case that fails leaves no wizard for the next
                        # to hand over to.
                        wizard.stop()
                        self.server.stop()

    def read_nothing_while_the_page_changes(self, way, ending, wizard, ui, window):
        self.x.wait_for_image(window.id, os.path.join(PAGES, "page-initial-en-1x.png"),
                              os.path.join(SCRATCH, "reading-nothing-before.png"), deadline=pf.DEADLINE)
        with self.reading_nothing(way) as held:
            for change in range(200):
                self.assertEqual(self.answered_meanwhile(
                    held, ui, "select SetupDlg.initial.langs %d" % (change % len(LANGUAGES))), ["1"])
            self.assertTrue(shown(self.answered_meanwhile(held, ui, "state SetupDlg.initial")))
            if ending == "SIGTERM":
                wizard.signal(signal.SIGTERM)
                self.assertEqual(wizard.wait(timeout=pf.DEADLINE), 0, wizard.stderr())
                self.assertTrue(held(), "the wizard ended only once the server read again")
                self.assertIn("Got signal SIGTERM", wizard.stderr())
        if ending != "SIGTERM":
            last = LANGUAGES[199 % len(LANGUAGES)]
            self.x.wait_for_image(window.id, os.path.join(PAGES, "page-initial-%s-1x.png" % last),
                                  os.path.join(SCRATCH, "reading-nothing-after-%s.png" % way), deadline=pf.DEADLINE)
            self.x.close(window.id)
            self.assertEqual(wizard.wait(), 0, wizard.stderr())
        self.assertNotIn("X display:", wizard.stderr())
        self.assertNotIn("Sanitizer", wizard.stderr())

    def test_an_answer_stopped_mid_way_holds_up_neither_the_automation_nor_the_end(self):
        """The X server stops in the middle of its answer to the wizard's
        question about a changed keymap (a relay between them passes its
        first 40 bytes and holds the rest; the wizard asks on its own
        connection, the display having no room for its keymap asker's):
        the automation answers and the page changes while the rest is
        held, and SIGTERM ends the wizard meanwhile."""
        self.start_display()
        with self.x.relay(0, "GetKeyboardMapping", 40, refuse=[3]) as relay:
            self.setup.display = relay.display
            wizard, ui, window = self.start_wizard()
            try:
                # A sign the keymap lacks bound to a spare key, as a typing
                # tool does: a change of keymap the wizard asks about.
                self.x.bind("adiaeresis")
                deadline = time.monotonic() + pf.DEADLINE
                while not relay.cut():
                    self.assertLess(time.monotonic(), deadline, "the wizard asked nothing about the change")
                    time.sleep(0.05)
                for change in range(20):
                    self.assertEqual(ui.command("select SetupDlg.initial.langs %d" % (change % len(LANGUAGES))), ["1"])
                self.assertTrue(shown(ui.command("state SetupDlg.initial")))
                wizard.signal(signal.SIGTERM)
                self.assertEqual(wizard.wait(timeout=pf.DEADLINE), 0, wizard.stderr())
                self.assertTrue(relay.resume(), "the wizard answered or ended only once the rest of the answer came")
                self.assertIn("Got signal SIGTERM", wizard.stderr())
                self.assertNotIn("Sanitizer", wizard.stderr())
            finally:
                wizard.stop()

    def test_a_server_stopped_while_the_language_changes_every_200_ms_shows_the_last_page_after(self):
        """The X server stopped for STOPPED seconds while the language
        changes every 0.2 s, as a person stepping through the list does
        (each change retitles the window and redraws the page, and the
        wizard's timers come due throughout): each answer of the
        automation comes during the stop, however long it has lasted;
        after SIGCONT the wizard still runs and shows the last language's
        page."""
        self.start_display()
        wizard, ui, window = self.start_wizard()
        self.x.wait_for_image(window.id, os.path.join(PAGES, "page-initial-en-1x.png"),
                              os.path.join(SCRATCH, "stopped-paced-before.png"), deadline=pf.DEADLINE)
        changes = 0
        with self.reading_nothing("stopped") as held:
            end = time.monotonic() + STOPPED
            while time.monotonic() < end:
                self.assertEqual(self.answered_meanwhile(
                    held, ui, "select SetupDlg.initial.langs %d" % (changes % len(LANGUAGES))), ["1"])
                changes += 1
                time.sleep(0.2)
            self.assertIsNone(wizard.process.poll(), wizard.stderr())
        last = LANGUAGES[(changes - 1) % len(LANGUAGES)]
        self.x.wait_for_image(window.id, os.path.join(PAGES, "page-initial-%s-1x.png" % last),
                              os.path.join(SCRATCH, "stopped-paced-after.png"), deadline=pf.DEADLINE)
        self.assertNotIn("X display:", wizard.stderr())
        self.x.close(window.id)
        self.assertEqual(wizard.wait(), 0, wizard.stderr())
        self.assertNotIn("Sanitizer", wizard.stderr())

    def test_another_client_moving_the_window_under_its_grab_holds_up_no_answer(self):
        """Another client holds the server and moves the wizard's window
        meanwhile, as a window manager's move held by the mouse does: the
        automation answers while it holds the server; afterwards the
        language list opens right below its button at the window's new
        place."""
        self.start_display()
        wizard, ui, window = self.start_wizard()
        self.x.wait_for_image(window.id, os.path.join(PAGES, "page-initial-en-1x.png"),
                              os.path.join(SCRATCH, "moved-before.png"), deadline=pf.DEADLINE)
        before = pf.element_centre(ui, window, "SetupDlg", "initial.langs")
        to = (window.x + 150, window.y + 70)
        with self.x.grab(GRAB, move=(window.id, to[0], to[1]), release=True) as held:
            for _ in range(10):
                self.assertTrue(shown(self.answered_meanwhile(held, ui, "state SetupDlg.initial")))
                time.sleep(0.2)
        moved = self.x.geometry(window.id)
        self.assertEqual(moved[:2], to)
        button = (before[0] + 150, before[1] + 70)
        self.x.click(*button)
        list_window = self.x.wait_window("English")
        self.assertLessEqual(list_window.x, button[0])
        self.assertLess(button[0], list_window.x + list_window.width)
        self.assertLess(button[1], list_window.y)
        self.assertLess(list_window.y - button[1], 40)
        self.x.key("Escape")
        pf.wait_until(lambda: not self.list_open("English"), what="the list closing")
        self.x.close(window.id)
        self.assertEqual(wizard.wait(), 0, wizard.stderr())
        self.assertNotIn("Sanitizer", wizard.stderr())

    def ring(self, window, image):
        """The rectangle (left, top, right, bottom, in the window) around the
        pixels that differ from `image` once two screenshots in a row agree;
        None when no more than the images' tolerance do."""
        boxes = []

        def settled():
            count, box = self.x.differences(window.id, image)
            boxes.append(box if count > xdisplay.ALLOWED_PIXELS else None)
            return len(boxes) >= 2 and boxes[-1] == boxes[-2]
        pf.wait_until(settled, what="the window to settle")
        return boxes[-1]

    def page_without_ring(self, window, name):
        """A screenshot of the page while no window has the keyboard: the
        window shows no ring.  The keyboard then goes back to the window."""
        self.x.focus("none")
        path = os.path.join(SCRATCH, "%s-%d.png" % (name, os.getpid()))
        shots = []

        def still():
            shots.append(self.x.differences(window.id, path)[0] if shots else None)
            self.x.screenshot(window.id, path)
            return len(shots) > 1 and shots[-1] <= xdisplay.ALLOWED_PIXELS
        pf.wait_until(still, what="the page drawn without a ring")
        self.x.focus(window.id)
        return path

    def in_window(self, ui, path):
        """An element of the wizard's page as (left, top, right, bottom) in
        its window."""
        x, y, w, h = mui_client.element_rect(ui.command, "SetupDlg", path)
        return x, y, x + w - 1, y + h - 1

    def test_the_links_from_the_keyboard_and_a_click_each_with_a_ring(self):
        self.start_display()
        wizard, ui, window = self.start_wizard()
        self.x.wait_for_image(window.id, os.path.join(PAGES, "page-initial-en-1x.png"),
                              os.path.join(SCRATCH, "links-initial-shown.png"), deadline=pf.DEADLINE)
        plain = self.page_without_ring(window, "links-without-ring")
        eula, install, langs = (self.in_window(ui, "initial." + name) for name in ("eula", "install", "langs"))

        def around(box, element, reach=8):
            return box is not None and all(element[i] - reach <= box[i] <= element[i] for i in (0, 1)) and all(
                element[i] <= box[i] + reach and box[i] <= element[i] + reach for i in (2, 3))

        def within(box, element, reach=8):
            return box is not None and box[0] >= element[0] - reach and box[1] >= element[1] - reach and \
                box[2] <= element[2] + reach and box[3] <= element[3] + reach

        # The page shows its first control focused, Accept and Install;
        # Tab goes on to the language list, then to the licence link and
        # the privacy link, in the text's order, each ringed alone.
        first = pf.wait_until(lambda: self.ring(window, plain), what="the ring coming back with the keyboard")
        self.assertTrue(around(first, install), (first, install))
        rings = []
        for _ in range(3):
            self.x.key("Tab")
            pf.wait_until(lambda: self.ring(window, plain) != (rings[-1] if rings else first),
                          what="the ring to move")
            rings.append(self.ring(window, plain))
        on_langs, licence, privacy = rings
        self.assertTrue(around(on_langs, langs), (on_langs, langs))
        for link in (licence, privacy):
            self.assertTrue(within(link, eula), (link, eula))
            self.assertFalse(within(link, install) or within(link, langs), link)
            # A ring around a link's text, narrower than the text's lines.
            self.assertLess(link[2] - link[0], eula[2] - eula[0])
        self.assertNotEqual(licence, privacy)
        self.assertTrue((privacy[1], privacy[0]) > (licence[1], licence[0]), (licence, privacy))
        self.x.screenshot(window.id, os.path.join(SCRATCH, "links-privacy-ringed.png"))

        # Space opens the privacy policy once; Shift-Tab back to the
        # licence, and Return opens it.
        self.x.key("space")
        pf.wait_until(lambda: len(self.setup.opened_urls()) == 1, what="the privacy policy opening")
        self.x.key("Tab", ["shift"])
        pf.wait_until(lambda: self.ring(window, plain) == licence, what="the ring back on the licence")
        self.x.key("Return")
        pf.wait_until(lambda: len(self.setup.opened_urls()) == 2, what="the licence opening")
        self.assertEqual(self.setup.opened_urls(),
                         ["https://www.example.com/legal/#privacy", "https://www.example.com/legal/#eulas"])
        self.assertTrue(shown(ui.command("state SetupDlg.initial")))

        # A click on the privacy link leaves the focus on it, ringed.
        self.x.click(window.x + (privacy[0] + privacy[2]) // 2, window.y + (privacy[1] + privacy[3]) // 2)
        pf.wait_until(lambda: len(self.setup.opened_urls()) == 3, what="the clicked link opening")
        self.assertEqual(self.ring(window, plain), privacy)
        self.x.close(window.id)
        self.assertEqual(wizard.wait(), 0, wizard.stderr())
        self.assertNotIn("Sanitizer", wizard.stderr())

    def test_the_language_list_opened_while_another_client_holds_the_pointer_closes_on_a_press_outside(self):
        """The list opened from the keyboard while another program holds
        the pointer (its own open menu, say) cannot take the pointer: once
        the other lets go, a press on the page outside the list closes it,
        and the page takes clicks again."""
        self.start_display()
        wizard, ui, window = self.start_wizard()
        self.x.wait_for_image(window.id, os.path.join(PAGES, "page-initial-en-1x.png"),
                              os.path.join(SCRATCH, "held-pointer-before.png"), deadline=pf.DEADLINE)
        # The keyboard follows the pointer without a window manager; Tab
        # moves the focus from Accept and Install to the list's button.
        self.x.move(window.x + 5, window.y + 5)
        self.x.key("Tab")
        with self.x.hold_pointer():
            self.x.key("F4")
            self.x.wait_window("English")
        self.x.click(window.x + 5, window.y + 5)
        pf.wait_until(lambda: not self.list_open("English"), what="the list closing")
        self.assertIn("value 3", ui.command("state SetupDlg.initial.langs"))
        # The page takes clicks: the list opens again, and German's row
        # chooses German.
        list_window = self.open_list(ui, window, "English")
        self.x.click(list_window.x + list_window.width // 2, list_window.y + LIST_INSET + ROW_HEIGHT // 2)
        ui.wait_for("state SetupDlg.initial.langs", lambda lines: "value 0" in lines)
        self.x.close(window.id)
        self.assertEqual(wizard.wait(), 0, wizard.stderr())
        self.assertNotIn("Sanitizer", wizard.stderr())

    def test_a_box_that_comes_to_the_front_over_the_open_language_list_takes_its_keys_and_clicks(self):
        """The about box asked for while the language list is open comes to
        the front and closes the list, as another window taking the front
        closes a menu: Escape, Return and a click on its OK each end the
        box, and the list's button keeps its value."""
        self.start_display()
        wizard, ui, window = self.start_wizard()
        # Each way starts where the last left the page: the first that
        # fails ends the test.
        for way in ("Escape", "Return", "a click on OK"):
            self.open_list(ui, window, "English")
            self.assertEqual(ui.command("menubar invoke About"), ["1"])
            ui.wait_for("state aboutdlg", shown)
            about = self.x.wait_window(TITLE + " - About")
            pf.wait_until(lambda: not self.list_open("English"), what="the list closing before %s" % way)
            if way == "a click on OK":
                self.x.click(*pf.element_centre(ui, about, "aboutdlg", "buttons.layout.ok"))
            else:
                # Without a window manager the keyboard follows the pointer.
                self.x.move(about.x + about.width // 2, about.y + about.height // 4)
                self.x.key(way)
            ui.wait_for("state aboutdlg", lambda lines: not shown(lines))
        self.assertIn("value 3", ui.command("state SetupDlg.initial.langs"))
        self.x.close(window.id)
        self.assertEqual(wizard.wait(), 0, wizard.stderr())
        self.assertNotIn("Sanitizer", wizard.stderr())

    def test_the_language_list_opens_with_all_its_rows_on_the_screen(self):
        """On a screen of 1280 by 800 pixels the language list opens where
        all its rows lie on the screen: at scale 2, where the window is
        nearly as high as the screen, and at scale 1 with the window dragged
        towards the screen's bottom right corner, its button partly past the
        right edge.  A click on the last row, which lay below the screen
        before, chooses it."""
        self.start_display()
        for scale, dragged in ((2, False), (1, True)):
            with self.subTest(scale=scale, dragged=dragged):
                wizard, ui, window = self.start_wizard("DisplayScale=%d" % scale)
                try:
                    self.list_on_the_screen(ui, window, scale, dragged)
                    self.x.close(window.id)
                    self.assertEqual(wizard.wait(), 0, wizard.stderr())
                    self.assertNotIn("Sanitizer", wizard.stderr())
                finally:
                    # The next start is a wizard of its own only once this
                    # one has gone.
                    wizard.stop()

    def list_on_the_screen(self, ui, window, scale, dragged):
        button = mui_client.element_rect(ui.command, "SetupDlg", "initial.langs", scale=scale)
        if dragged:
            # The button's right half past the screen's right edge, its
            # bottom 10 pixels above the screen's bottom.
            to = (SCREEN[0] - button[0] - button[2] // 2, SCREEN[1] - button[1] - button[3] - 10)
            with self.x.grab(100, move=(window.id, to[0], to[1])):
                pass
            window = window._replace(x=to[0], y=to[1])
        self.x.click(window.x + button[0] + button[2] // 4, window.y + button[1] + button[3] // 2)
        shown_list = self.x.wait_window("English")
        passed = [edge for edge, past in (("left", shown_list.x < 0), ("top", shown_list.y < 0),
                                          ("right", shown_list.x + shown_list.width > SCREEN[0]),
                                          ("bottom", shown_list.y + shown_list.height > SCREEN[1])) if past]
        self.assertEqual(passed, [], "the list %s passes the screen's edges" % (shown_list,))
        rows = len(LANGUAGES)
        self.assertEqual(shown_list.height, (2 * LIST_INSET + rows * ROW_HEIGHT) * scale)
        last = shown_list.y + (LIST_INSET + (rows - 1) * ROW_HEIGHT + ROW_HEIGHT // 2) * scale
        self.x.click(shown_list.x + shown_list.width // 2, last)
        ui.wait_for("state SetupDlg.initial.langs", lambda lines: "value %d" % (rows - 1) in lines)

    def test_a_link_that_cannot_be_opened_is_told_in_a_box_naming_it(self):
        self.start_display()
        # No browser answers: the opener ends with 3.
        self.setup.fail_opens(3)
        wizard, ui, window = self.start_wizard()
        self.x.wait_for_image(window.id, os.path.join(PAGES, "page-initial-en-1x.png"),
                              os.path.join(SCRATCH, "failed-open-initial-shown.png"), deadline=pf.DEADLINE)
        # Without a window manager the keyboard follows the pointer.  From
        # Accept and Install, Tab twice reaches the licence link.
        self.x.move(window.x + 5, window.y + 5)
        self.x.key("Tab")
        self.x.key("Tab")
        for answer in ("Return", "Escape"):
            with self.subTest(answer=answer):
                # Return on the link; when the box has ended, the focus is
                # on the link again.  The box shows once the opener has
                # ended (0.3 s measured under the sanitizers): the wait's
                # bound only ends a hang.
                self.x.key("Return")
                ui.wait_for("state messagebox", shown, deadline=pf.DEADLINE)
                field = ui.command("state messagebox.main.frame.split.info.url")
                self.assertIn("value https://www.example.com/legal/#eulas", field)
                box = self.x.wait_window(TITLE)
                self.x.screenshot(box.id, os.path.join(SCRATCH, "failed-open-box.png"))
                self.x.move(box.x + box.width // 2, box.y + box.height // 2)
                self.x.key(answer)
                ui.wait_for("state messagebox", lambda lines: not shown(lines))
                self.x.move(window.x + 5, window.y + 5)
        self.assertEqual(wizard.stderr().count("xdg-open ended with status 3: the URL was not opened"), 2,
                         wizard.stderr())
        # The page goes on: the language list still answers.
        self.assertEqual(ui.command("select SetupDlg.initial.langs 0"), ["1"])
        self.x.close(window.id)
        self.assertEqual(wizard.wait(), 0, wizard.stderr())
        self.assertNotIn("Sanitizer", wizard.stderr())

    def test_a_callback_that_finds_no_wizard_says_so_on_the_display_until_closed(self):
        self.start_display()
        callback = pf.SCHEME + ":///install?state=abc&server=t1"
        # The box's OK: the only button, at the bottom right, inside the
        # panel's margin (platform/appkit/Alert.cpp).
        margin, button_height = 20, 32
        answers = [
            ("Return", lambda box: self.x.key("Return")),
            ("a click on OK", lambda box: self.x.click(box.x + box.width - margin - 8,
                                                       box.y + box.height - margin - button_height // 2)),
            ("the close button", lambda box: self.x.close(box.id)),
        ]
        for name, answer in answers:
            with self.subTest(answer=name):
                forwarder = self.setup.start("-uri", callback, log=None, name="uri")
                box = self.x.wait_window(TITLE)
                # Open until answered.
                self.assertIsNone(forwarder.process.poll())
                # Without a window manager the keyboard follows the pointer.
                self.x.move(box.x + box.width // 2, box.y + box.height // 2)
                answer(box)
                self.assertEqual(forwarder.wait(), 1, forwarder.stderr())
                err = forwarder.stderr()
                self.assertIn("Error contacting Corvane Server Setup", err)
                self.assertNotIn("Sanitizer", err)

    def test_a_start_that_gives_up_says_so_on_the_display_until_closed(self):
        # A start from a desktop launcher has no terminal: its box on the
        # display, as the callback's, is all the person sees of why it ends.
        self.start_display()

        @contextlib.contextmanager
        def foreign_channel_folder():
            nobody = pwd.getpwnam("nobody")
            os.makedirs(pf.CHANNELS, mode=0o700)
            os.chown(pf.CHANNELS, nobody.pw_uid, nobody.pw_gid)
            try:
                yield
            finally:
                shutil.rmtree(pf.CHANNELS)

        @contextlib.contextmanager
        def held_lock():
            os.makedirs(pf.CHANNELS, mode=0o700, exist_ok=True)
            with open(pf.SETUP_COMMS + ".lock", "w") as held:
                fcntl.flock(held, fcntl.LOCK_EX)
                yield

        cases = [
            ("another user's channel folder", foreign_channel_folder, (),
             "Unsafe channel folder %s: Operation not permitted" % pf.CHANNELS),
            ("a lock held past its bound", held_lock, ("_WizardStartWait=1",),
             "A start of the wizard holds its lock, but no wizard answered within 1 s"),
        ]
        for name, situation, args, reason in cases:
            with self.subTest(name), situation():
                start = self.setup.start(*args, name="start")
                box = self.x.wait_window(TITLE)
                self.assertIsNone(start.process.poll())
                # Without a window manager the keyboard follows the pointer.
                self.x.move(box.x + box.width // 2, box.y + box.height // 2)
                self.x.key("Return")
                self.assertEqual(start.wait(), 1, start.stderr())
                err = start.stderr()
                self.assertIn(reason, err)
                self.assertNotIn("Listening on", err)
                self.assertNotIn("Sanitizer", err)

    def test_a_start_that_cannot_find_its_executable_ends_with_1_and_says_why_with_a_display_or_without(self):
        """Without /proc (a folder of its own over it, in a mount namespace
        of the start's own) the program cannot find its own executable: it
        says so and ends with 1, on a desktop as without one, where the
        display module beside the executable cannot be found either.  The
        folder holds only what the sanitizers read of /proc/self before
        main: the one line of "maps" that they and the C library need to
        find the main thread's stack (without it, the sanitizer reports an
        exception's unwinding), that of a start without address
        randomisation (setarch -R), and their options in "environ" (the
        leak checker, which stops threads through /proc, off)."""
        server = self.setup.start_display()
        for display in (None, server.display):
            with self.subTest(display=display):
                self.setup.display = display
                env = self.setup.env()
                env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
                hide_proc = ('mount -t tmpfs none /proc && mkdir /proc/self && echo "%s" > /proc/self/maps && '
                             'printf "%%s\\0" "ASAN_OPTIONS=$ASAN_OPTIONS" "UBSAN_OPTIONS=$UBSAN_OPTIONS" '
                             '> /proc/self/environ && exec setarch "$(uname -m)" -R "$0" "$@"'
                             % STACK_WITHOUT_RANDOMISATION)
                result = subprocess.run(["unshare", "--mount", "sh", "-c", hide_proc, self.setup.exe,
                                         "LogDir=" + self.setup.logs], stdin=subprocess.DEVNULL,
                                        capture_output=True, env=env, timeout=pf.DEADLINE)
                err = result.stderr.decode("utf-8", "replace")
                self.assertEqual(result.returncode, 1, err)
                self.assertIn("could not find program executable", err)
                self.assertNotIn("Sanitizer", err)
                if display:
                    self.assertIn("No window is shown: The display module cannot be found: the program cannot "
                                  "find its own executable", err)

    def test_the_display_going_away_ends_the_callbacks_box_with_1(self):
        self.start_display()
        forwarder = self.setup.start("-uri", pf.SCHEME + ":///install?state=abc&server=t1", log=None, name="uri")
        self.x.wait_window(TITLE)
        self.server.stop()
        self.assertEqual(forwarder.wait(), 1, forwarder.stderr())
        err = forwarder.stderr()
        self.assertIn("Error contacting Corvane Server Setup", err)
        self.assertNotIn("Sanitizer", err)

    def test_the_display_going_away_ends_the_wizard_with_1(self):
        self.start_display()
        wizard, ui, window = self.start_wizard()
        self.server.stop()
        self.assertEqual(wizard.wait(), 1, wizard.stderr())
        err = wizard.stderr()
        self.assertIn("The display went away", err)
        self.assertNotIn("Got signal", err)
        self.assertNotIn("Sanitizer", err)


if __name__ == "__main__":
    unittest.main()
