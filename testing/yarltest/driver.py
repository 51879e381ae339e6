"""The random-input test's driver (libs/qoSetup/tests/program-random-input-test.py):
seeded random real input over the running wizard on the staged road
(road_fixture.Road) on an X server of the test's own: clicks anywhere in
its windows and on their elements, keys, focus taken and given back,
close requests, the language list, the about box and the message boxes,
the browser's callbacks, the helper's long operations ending, and bursts
of inputs sent back to back without waiting for the wizard to settle.  The
automation socket only tells what shows and where; the input is real,
but for the about box, which opens from the menu bar through the socket
(the menu bar has no window on this display); while a modal box is up the
item does nothing and says so, a refusal rather than a finding.

A Finding is raised on a sanitizer report, a crash (an end with a status
other than 0), a hang (the automation socket no longer answers within
HANG_LIMIT; during a long download or install, held on purpose, it
answers all the same) or a page it cannot leave (from wherever the input
left it, the boxes dismissed and the page's own way taken, a close
request no longer ends the wizard).  A wizard that ends with 0 (closed,
or the server launched) is started again and the input goes on; on the
way out too, an end with 0 that the wizard logged as its close or launch
(a close request or another input sent just before ended it) is the end
it is, not a finding.  The way out looks again after each step: a box
that shows meanwhile (one asked for just before, mapped only now) is
dismissed before the page beneath it is acted on.  Every
input is logged with the seed and its index; the seed repeats the run's
choices, as far as the wizard's timing (which page shows when, since some
inputs aim at what shows) lets it.

    driver = Driver(road, xdisplay.XInputSession(xinput, display), seed, log)
    driver.run(inputs)
"""

import contextlib
import os
import random
import re
import socket
import subprocess

from yarltest import bounds
from yarltest import mui_client
from yarltest import program_fixture as pf
from yarltest import road_fixture
from yarltest import xdisplay
from yarltest.mui_client import shown, value
from yarltest.road_fixture import INSTALLER

# The checks run after this many inputs, and the way out is taken (and
# the wizard started again) after this many.
CHECK_EVERY = 25
WAY_OUT_EVERY = 250
# Each box or list dismissed, each page left is a step.
WAY_OUT_STEPS = 20
# A reply of the automation socket slower than this is a hang, as is a
# portal URL that takes longer to reach the browser: a loaded two-core
# machine under the sanitizers takes a few seconds, so only a hang reaches
# it (well within the test's CTest time-out).  Twice the bound of a step
# (yarltest/bounds.py): random input may have queued more work ahead of
# the reply than any one step.
HANG_LIMIT = 2 * bounds.STEP
# The menu bar's answer to an item that does nothing while a modal box is
# up (the installer's output box): a refusal.
MODAL_BOX_OPEN = "a modal box is open"
# The wizard's windows go by the program's name (WM_CLASS).
CLASS = pf.APP
PAGES = ("initial", "download", "install", "signInChoose", "signingIn", "applyToken", "settings", "error")
KEYS = ["Tab", "Tab", "Return", "Return", "Escape", "Escape", "space", "Up", "Down", "Left", "Right", "Home", "End",
        "BackSpace", "Delete", "KP_Enter", "a", "z", "q", "1", "F1"]
CONTROL_KEYS = ["c", "v", "x", "a", "z", "c", "v", "x", "a", "z", "w", "q", "Return"]
# The open list's rows (platform/appkit/Metrics.h): inset and height.
ROW_HEIGHT = 22
LIST_INSET = 4
# A finding names its seed and input, and what the wizard wrote last.
ERR_TAIL = 6000


class Gone(Exception):
    """What the input aimed at went meanwhile (a page replaced, a box
    closed): the wizard moved on."""


def pair(lines, key):
    """A state's "pos" or "size"; an element without one has gone."""
    try:
        return mui_client.pair(lines, key)
    except KeyError:
        raise Gone("%s: %r" % (key, lines))


class Finding(AssertionError):
    pass


class Driver:
    """One seed's run over one road: the wizard, started again whenever it
    ends with 0, and the X input sent to it."""

    def __init__(self, road, x, seed, log):
        self.road = road
        self.x = x
        self.rng = random.Random(seed)
        self.seed = seed
        self.log = log
        self.index = -1
        self.starts = 0
        self.restarts = 0
        self.counts = {}
        self.pages_seen = set()
        self.wizard = None
        self.ui = None
        self.main = None
        # What the current start holds back: a file that releases the
        # install, or the event that releases a download.
        self.hold = None
        self.episode = contextlib.ExitStack()

    # ---- Reporting ----

    def note(self, text):
        self.log("[seed %d #%d] %s" % (self.seed, self.index, text))

    def fail(self, what):
        err = self.wizard.stderr() if self.wizard else ""
        raise Finding("seed %d, input %d: %s\n--- the wizard's stderr (end) ---\n%s" %
                      (self.seed, self.index, what, err[-ERR_TAIL:]))

    def check_report(self):
        err = self.wizard.stderr()
        if "Sanitizer" in err or "runtime error:" in err:
            self.fail("a sanitizer report")

    # ---- The wizard ----

    def start(self):
        self.episode.close()
        self.episode = contextlib.ExitStack()
        self.hold = None
        args = []
        svr_uri = None
        variant = self.rng.choices(
            ["plain", "install fails", "install held", "settings refused", "join fails", "system accounts",
             "download held", "short sign-in"], [4, 2, 2, 1, 1, 1, 1, 1])[0]
        config = {}
        if variant == "install fails":
            config = {"commands": [{"match": INSTALLER, "output": ["installer: preparing\n", "installer: failed\n"],
                                    "status": 1}]}
        elif variant == "install held":
            self.hold = os.path.join(self.road.root, "release-%d" % self.starts)
            config = {"commands": [{"match": INSTALLER, "output": ["x" * 30], "hold": self.hold}]}
        elif variant == "settings refused":
            config = {"settingsError": ["Cannot write the settings", ""]}
        elif variant == "join fails":
            config = {"commands": [{"match": "-joincloud", "error": ["Cannot run the server", ""]}]}
        elif variant == "system accounts":
            config = {"features": ["SYSTEM_AUTH"]}
        elif variant == "download held":
            svr_uri, self.hold = self.episode.enter_context(road_fixture.stalling_server(self.road.cloud))
        elif variant == "short sign-in":
            args.append("_SignInTimeoutSecs=%d" % self.rng.randint(2, 20))
        self.road.set_config(config)
        self.note("start %d: %s" % (self.starts, variant))
        self.wizard, self.ui = self.road.start_wizard(*args, svr_uri=svr_uri, name="wizard-%d-%d" % (
            self.seed, self.starts), timeout=HANG_LIMIT)
        self.starts += 1
        self.main = self.x.wait_window(road_fixture.TITLE)

    def release(self):
        """Lets the held operation go on."""
        if self.hold is None:
            return
        if isinstance(self.hold, str):
            open(self.hold, "w").close()
        else:
            self.hold.set()
        self.hold = None

    def ended_on_purpose(self):
        """Whether the wizard's log says that it ended as it should: closed
        (by a close request or the page's own input) or after launching
        the server."""
        return re.search(r": SetupDlg: (Dialog closed|Exiting)$", self.wizard.stderr(), re.M) is not None

    def ended(self):
        """Whether the wizard has ended; any end but 0 is a finding."""
        status = self.wizard.process.poll()
        if status is None:
            return False
        self.check_report()
        if status != 0:
            self.fail("the wizard ended with %d" % status)
        return True

    def stacks(self):
        """The running wizard's threads' stacks, for a finding that may be a
        hang: what each waits in says whose it is."""
        if self.wizard.process.poll() is not None:
            return "(the wizard has ended)"
        try:
            done = subprocess.run(["gdb", "-p", str(self.wizard.process.pid), "-batch", "-ex", "thread apply all bt"],
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=bounds.STEP)
        except (OSError, subprocess.TimeoutExpired) as e:
            return "(no stacks: %s)" % e
        return done.stdout.decode("utf-8", "replace")[-ERR_TAIL:]

    def query(self, command):
        """The automation socket's reply; a hang or a broken connection is
        a finding (unless the wizard has ended, which the caller checks)."""
        try:
            return self.ui.command(command)
        except socket.timeout:
            self.fail("the automation socket gave no reply to %r within %g s; the wizard's threads:\n%s" % (
                command, HANG_LIMIT, self.stacks()))
        except (OSError, mui_client.ReplyError):
            # The wizard closes the socket as it ends.
            try:
                self.wizard.wait(timeout=pf.PAGE_DEADLINE)
            except Exception:
                self.fail("the automation socket broke on %r and the wizard runs on" % command)
            raise WizardEnded()

    # ---- What shows ----

    def page(self):
        for name in PAGES:
            if shown(self.query("state SetupDlg." + name)):
                return name
        return None

    def windows(self):
        """The wizard's viewable windows, bottom first."""
        return [w for w, viewable in self.x.windows(CLASS) if viewable]

    def top(self):
        windows = self.windows()
        return windows[-1] if windows else None

    def boxes(self):
        """The dialogs shown besides the wizard's own."""
        names = [line.split(" ", 1)[1] for line in self.query("dialogs") if " " in line]
        return [n for n in names if n and n != "SetupDlg" and shown(self.query("state " + n))]

    def elements(self, dialog, prefix):
        """The named elements under `prefix` of a dialog, shown and with a
        size: [(path, (width, height))]."""
        found = []
        listed = [re.sub(r" \([^)]*\)$", "", line) for line in self.query("lists " + dialog)]
        for path in listed:
            if prefix and not path.startswith(prefix + "."):
                continue
            state = self.query("state %s.%s" % (dialog, path))
            if not state or state == ["0"]:
                continue
            try:
                # Without a position or a size it has gone meanwhile.
                pair(state, "pos")
                size = pair(state, "size")
            except Gone:
                continue
            if shown(state) and size[0] > 0 and size[1] > 0:
                found.append((path, size))
        return found

    def rect(self, window, dialog, path):
        """Where a dialog's element lies on the screen, in its window:
        (x, y, width, height).

        Only named elements answer: one inside a container without a name
        (the settings page's frame holds all of that page's) is placed as
        though the container lay at its parent's origin, so the click aimed
        at it lands off by the container's offset (an input all the same,
        but not on the element the log names).  The end-to-end display
        test places such a container from a screenshot, too slow for every
        random input."""
        try:
            return mui_client.element_rect(self.query, dialog, path, (window.x, window.y))
        except KeyError as e:
            raise Gone(str(e))

    # ---- Input ----

    def point_in(self, window, spill=0.0):
        """A point in the window, or up to `spill` of its size around it."""
        dx, dy = int(window.width * spill), int(window.height * spill)
        return (self.rng.randint(window.x - dx, window.x + window.width - 1 + dx),
                self.rng.randint(window.y - dy, window.y + window.height - 1 + dy))

    def click(self, x, y, button=1):
        self.note("click %d,%d button %d" % (x, y, button))
        self.x.click(max(0, x), max(0, y), button)

    def key(self, name, mods=()):
        self.note("key %s%s" % ("+".join(list(mods) + [""]), name))
        self.x.key(name, mods)

    def move_into(self, window):
        x, y = self.point_in(window)
        self.note("move %d,%d" % (x, y))
        self.x.move(max(0, x), max(0, y))

    def click_anywhere(self, top, page):
        x, y = self.point_in(top, spill=0.15)
        self.click(x, y, self.rng.choices([1, 2, 3], [8, 1, 1])[0])

    def element_point(self, top, page):
        """A point on an element of the top window (mostly its middle) and
        the element's name, or None when it shows none."""
        if top.id != self.main.id:
            # The box whose size is the window's (an open list is none).
            boxes = [b for b in self.boxes() if pair(self.query("state " + b), "size") == (top.width, top.height)]
            if not boxes:
                return None
            window, dialog, prefix = top, boxes[0], ""
        elif page:
            window, dialog, prefix = self.main, "SetupDlg", page
        else:
            return None
        elements = self.elements(dialog, prefix)
        if not elements:
            return None
        path, (w, h) = self.rng.choice(elements)
        if self.rng.random() < 0.7:
            px, py = w // 2, h // 2
        else:
            px, py = self.rng.randrange(w), self.rng.randrange(h)
        x, y, _, _ = self.rect(window, dialog, path)
        return x + px, y + py, "%s.%s" % (dialog, path)

    def click_element(self, top, page):
        point = self.element_point(top, page)
        if not point:
            return self.click_anywhere(top, page)
        x, y, name = point
        self.note("on " + name)
        self.click(x, y)

    def burst(self, top, page):
        """Inputs sent back to back on one connection, without waiting for
        the wizard to settle between them, as a quick person or a loaded
        machine delivers them: a double click, a key held (its repeats), a
        click then a key, two different elements."""
        how = self.rng.choice(["double click", "key held", "click then key", "two elements"])

        def target():
            point = self.element_point(top, page)
            return point if point else self.point_in(top) + ("somewhere",)

        steps, said = [], []
        if how == "key held":
            name = self.rng.choice(["space", "Return", "Tab", "Down", "KP_Enter", "BackSpace"])
            repeats = self.rng.randint(2, 6)
            steps += ["key", name] * repeats
            said.append("%s x%d" % (name, repeats))
        else:
            first = target()
            second = first if how == "double click" else target()
            steps += ["click", max(0, first[0]), max(0, first[1])]
            said.append("click on %s" % first[2])
            if how == "click then key":
                name = self.rng.choice(["space", "Return", "Tab", "Escape"])
                steps += ["key", name]
                said.append("key " + name)
            else:
                steps += ["click", max(0, second[0]), max(0, second[1])]
                said.append("click on %s" % second[2])
        self.note("burst, %s: %s" % (how, ", then ".join(said)))
        self.x.run(*steps)

    def press_key(self, top, page):
        if self.rng.random() < 0.7:
            self.move_into(top)
        if self.rng.random() < 0.15:
            self.key(self.rng.choice(CONTROL_KEYS), ["control"])
        elif self.rng.random() < 0.1:
            self.key(self.rng.choice(["Tab", "Up", "Down", "a"]), ["shift"])
        else:
            self.key(self.rng.choice(KEYS))

    def tab_and_press(self, top, page):
        """The keyboard's way to a control: Tab a few times, then press
        what has the focus."""
        self.move_into(top)
        for _ in range(self.rng.randint(1, 5)):
            self.key("Tab", ["shift"] if self.rng.random() < 0.2 else [])
        self.key(self.rng.choice(["space", "Return"]))

    def type_text(self, top, page):
        self.move_into(top)
        text = "".join(self.rng.choice("abcXYZ019 -_.@") for _ in range(self.rng.randint(1, 12)))
        self.note("type %r" % text)
        self.x.type(text)

    def change_focus(self, top, page):
        target = self.rng.choice(["own", "own", "root", "none", "pointer", "pointer", self.main.id, top.id])
        self.note("focus %s" % (hex(target) if isinstance(target, int) else target))
        self.x.focus(target)

    def close_request(self, top, page):
        window = top if self.rng.random() < 0.3 else self.main
        self.note("close 0x%x" % window.id)
        try:
            self.x.close(window.id)
        except xdisplay.XInputError as e:
            # A window that has gone, or an open list, which takes no part.
            self.note("refused: %s" % e)

    def language_list(self, top, page):
        if page != "initial" or top.id != self.main.id:
            return self.press_key(top, page)
        items = self.query("listitems SetupDlg.initial.langs")
        selected = int(value(self.query("state SetupDlg.initial.langs")) or 0)
        self.note("the language list (%s chosen)" % (items[selected] if selected < len(items) else selected))
        self.click_element_named("initial", "langs")
        # The list is a window of its own above the wizard's.
        try:
            opened = pf.wait_until(lambda: [w for w in self.windows() if w.id != self.main.id], what="the list")[-1]
        except Exception:
            self.note("no list opened")
            return None
        how = self.rng.choice(["row", "row", "escape", "outside", "arrows"])
        if how == "row":
            row = self.rng.randrange(len(items))
            self.note("row %d (%s)" % (row, items[row]))
            self.click(opened.x + opened.width // 2, opened.y + LIST_INSET + row * ROW_HEIGHT + ROW_HEIGHT // 2)
        elif how == "escape":
            self.key("Escape")
        elif how == "outside":
            self.click(self.main.x + 3, self.main.y + 3)
        else:
            for _ in range(self.rng.randint(1, 4)):
                self.key(self.rng.choice(["Up", "Down"]))
            self.key(self.rng.choice(["Return", "space", "Escape"]))

    def click_element_named(self, page, path):
        self.click(*mui_client.centre(self.rect(self.main, "SetupDlg", page + "." + path)))

    def message_box(self, top, page):
        if top.id != self.main.id:
            # One shows: answered by a key or its button.
            if self.rng.random() < 0.5:
                self.move_into(top)
                return self.key(self.rng.choice(["Return", "Escape", "space", "KP_Enter"]))
            return self.click_element(top, page)
        if page == "error" and shown(self.query("state SetupDlg.error.cmdOutBtn")):
            self.note("the output box")
            return self.click_element_named("error", "cmdOutBtn")
        self.note("the about box (menu)")
        answer = self.query("menubar invoke About")
        if answer == ["1", MODAL_BOX_OPEN]:
            # As the platform's menus do while a modal box is up: no window
            # comes over the box, which is no finding.
            self.note("refused: %s" % MODAL_BOX_OPEN)
        elif answer != ["1"]:
            self.fail("the about box's menu item answered %r" % answer)

    def browser(self, top, page):
        """The browser hands the portal's answer over: the real "-uri"
        copy, with the state the portal was given (sometimes another)."""
        opened = re.findall(r"SigningInPage: Opening URL \S*[?&]state=([^&\s]*)", self.wizard.stderr())
        if page != "signingIn" or not opened:
            return self.click_anywhere(top, page)
        # The portal gets it once xdg-open has handed it over.
        try:
            pf.wait_until(lambda: any("state=" + opened[-1] in url for url in self.road.opened_urls()),
                          deadline=HANG_LIMIT, what="the portal opened in the browser")
        except Exception:
            self.fail("the portal URL the wizard opened did not reach the browser within %g s" % HANG_LIMIT)
        state = opened[-1] if self.rng.random() < 0.85 else "wrong-" + opened[-1]
        # A close asked just before may have ended the wizard since the look.
        if self.ended_on_purpose():
            raise WizardEnded()
        self.note("browser callback state=%s" % state)
        try:
            status, out, err = self.road.run("-uri", pf.SCHEME + ":///install?state=%s&server=ticket-%d" % (
                state, self.index))
        except subprocess.TimeoutExpired as e:
            # What the copy waited for says whose the hang is.
            wizard = self.wizard.process.poll()
            if wizard == 0 and self.ended_on_purpose() and "Error contacting" in (e.stderr or b"").decode(
                    "utf-8", "replace"):
                # The wizard ended while the copy looked for it: the copy's
                # box tells the person so, and waits for them.
                self.note("the wizard ended meanwhile; the copy's box says it could not reach it")
                raise WizardEnded()
            self.fail("the -uri copy did not end within %g s (the wizard %s); its stderr:\n%s\nthe wizard's threads:\n%s" % (
                e.timeout, "runs" if wizard is None else "ended with %d" % wizard,
                (e.stderr or b"").decode("utf-8", "replace")[-ERR_TAIL:], self.stacks()))
        if status != 0 or "Sanitizer" in err or "runtime error:" in err:
            self.fail("the -uri copy ended with %d:\n%s" % (status, err[-ERR_TAIL:]))

    def release_held(self, top, page):
        if self.hold is None:
            return self.press_key(top, page)
        self.note("release the held operation")
        self.release()

    # (name, input, weight, weight on the page it is meant for)
    KINDS = [("click anywhere", click_anywhere, 20, None), ("click an element", click_element, 26, None),
             ("key", press_key, 18, None), ("tab and press", tab_and_press, 6, None), ("type", type_text, 3, None),
             ("focus", change_focus, 7, None), ("close", close_request, 2, None), ("burst", burst, 6, None),
             ("language list", language_list, 0, ("initial", 6)), ("box", message_box, 4, ("error", 8)),
             ("browser", browser, 0, ("signingIn", 20)), ("release", release_held, 0, ("held", 4))]

    # ---- The run ----

    def ready(self):
        """A window to send the input to: the wizard's windows once one
        shows, the wizard started again when it has ended with 0."""
        while True:
            if self.ended():
                said = [line.split(": ", 1)[-1] for line in self.wizard.stderr().splitlines()
                        if re.match(r"<1[0-4]> ", line)]
                self.note("the wizard ended with 0 (%s): started again" % " / ".join(said[-2:]))
                self.restarts += 1
                self.start()
            windows = self.windows()
            if windows:
                return windows
            # Closing, or between two windows.
            try:
                pf.wait_until(lambda: self.wizard.process.poll() is not None or self.windows(),
                              deadline=pf.PAGE_DEADLINE, what="a window or the wizard's end")
            except Exception:
                self.fail("no window shows for %g s and the wizard runs on" % pf.PAGE_DEADLINE)

    def one_input(self):
        windows = self.ready()
        top = windows[-1]
        # Where the wizard's own window is now.
        self.main = next((w for w in windows if w.id == self.main.id), self.main)
        page = self.page()
        self.pages_seen.add(page)
        here = "held" if self.hold is not None and page in ("download", "install") else page
        weights = [on[1] if on and on[0] == here else weight for _, _, weight, on in self.KINDS]
        name, action, _, _ = self.rng.choices(self.KINDS, weights)[0]
        self.counts[name] = self.counts.get(name, 0) + 1
        self.note("%s (page %s, top 0x%x%s)" % (name, page, top.id, "" if top.id == self.main.id else " over 0x%x, %s" % (
            self.main.id, self.boxes())))
        action(self, top, page)

    def checks(self):
        """Alive (or ended with 0), no report, and an answer in time."""
        if self.ended():
            return
        self.check_report()
        self.query("version")

    def run(self, inputs):
        try:
            self.start()
            for self.index in range(inputs):
                try:
                    self.one_input()
                    if (self.index + 1) % CHECK_EVERY == 0:
                        self.checks()
                    if (self.index + 1) % WAY_OUT_EVERY == 0 and self.index + 1 < inputs:
                        self.way_out()
                        self.start()
                except WizardEnded:
                    pass
                except Gone as e:
                    self.note("gone meanwhile: %s" % e)
                except xdisplay.XInputError as e:
                    # A window gone between the look and the input.
                    if self.wizard.process.poll() is None and "X error" not in str(e):
                        raise
                    self.note("input refused: %s" % e)
            self.index = inputs
            self.way_out()
        except Finding:
            raise
        except Exception as e:
            # Whatever broke, the wizard's end says more when it came first.
            if self.wizard and self.wizard.process.poll() is not None:
                self.ended()
            self.fail("%s: %s" % (type(e).__name__, e))
        finally:
            self.episode.close()

    def way_out(self):
        """From whatever shows: the lists and boxes dismissed, the page's
        own way back taken, a close request ends the wizard with 0."""
        self.note("the way out")
        try:
            self.take_way_out()
        except WizardEnded:
            self.ended()

    def others(self):
        """The wizard's viewable windows besides its own, bottom first."""
        return [w for w in self.windows() if w.id != self.main.id]

    def take_way_out(self):
        self.release()
        if self.ended():
            return
        self.x.focus("pointer")
        for _ in range(WAY_OUT_STEPS):
            if self.ended():
                return
            try:
                if self.way_out_step():
                    return
            except xdisplay.XInputError as e:
                # A window gone between the look and the input (the wizard
                # ending from a close asked for before): the next look
                # tells.
                if self.wizard.process.poll() is None and "X error" not in str(e):
                    raise
                self.note("input refused on the way out: %s" % e)
        self.fail("the way out takes more than %d steps (page %s, windows %s)" % (
            WAY_OUT_STEPS, self.page(), self.windows()))

    def way_out_step(self):
        """One step of the way out, after a fresh look at what shows: a box
        dismissed, a page's way back taken or its end waited for, or the
        close request that ends the wizard (then True)."""
        others = self.others()
        if not others and self.boxes():
            # A box shows in the wizard before its window maps: the input
            # meant for the page would reach the box.
            self.note("a box shows, its window not yet: %s" % self.boxes())
            with contextlib.suppress(TimeoutError):
                pf.wait_until(lambda: self.wizard.process.poll() is not None or self.others() or not self.boxes(),
                              deadline=pf.PAGE_DEADLINE, what="the box's window")
            return False
        if others:
            self.dismiss(others[-1])
            return False
        page = self.page()
        ways = {"error": "retry", "signingIn": "goback"}
        if page in ways:
            self.note("way back from %s" % page)
            with contextlib.suppress(Gone):
                self.click_element_named(page, ways[page])
                self.wait_page_changes(page)
            return False
        if page in ("install", "download", "applyToken"):
            # Under way (closing is refused during the install): its end
            # shows another page.
            self.wait_page_changes(page)
            return False
        self.note("close 0x%x on page %s" % (self.main.id, page))
        self.x.close(self.main.id)
        try:
            status = self.wizard.wait(timeout=pf.PAGE_DEADLINE)
        except Exception:
            self.fail("a close request on page %s no longer ends the wizard" % page)
        self.check_report()
        if status != 0:
            self.fail("the wizard ended with %d after the way out" % status)
        return True

    def dismiss(self, window):
        """A list or a box closes on Escape, Return or a click on its
        element, whichever it takes.  Each answer is given a page's time
        (only a hang, or an answer the window does not take, lasts that
        long), and the next is given only while the window is still
        listed."""

        def gone():
            return self.wizard.process.poll() is not None or window.id not in [w.id for w in self.windows()]

        for answer in ("Escape", "Return", "click"):
            if gone():
                return
            # As a window manager gives it the keyboard (the wizard's may
            # lie over it).
            self.x.focus(window.id)
            if answer == "click":
                with contextlib.suppress(Gone):
                    self.click_element(window, None)
            else:
                self.key(answer)
            self.x.focus("pointer")
            try:
                pf.wait_until(gone, deadline=pf.PAGE_DEADLINE, what="0x%x going" % window.id)
                return
            except TimeoutError:
                self.note("0x%x still shows %g s after %s" % (window.id, pf.PAGE_DEADLINE, answer))
        self.fail("window 0x%x can no longer be dismissed (windows %s)" % (window.id, self.windows()))

    def wait_page_changes(self, page):
        """Until the page has gone, or another window shows over it (a box
        asked for before the way out, which takes the input meant for the
        page: the way out's next step dismisses it and tries again)."""
        try:
            pf.wait_until(lambda: not shown(self.ui.command("state SetupDlg." + page)) or self.others(),
                          deadline=pf.PAGE_DEADLINE, what="page %s going" % page)
        except TimeoutError:
            self.fail("page %s shows still %g s after its way out" % (page, pf.PAGE_DEADLINE))
        except (OSError, mui_client.ReplyError) as e:
            try:
                status = self.wizard.wait(timeout=pf.PAGE_DEADLINE)
            except Exception:
                status = None
            # A close asked for just before the way out (by a close request
            # or another input) ends the wizard with 0 a moment later, as
            # it should; any other end is the finding.
            if status == 0 and self.ended_on_purpose():
                self.note("the wizard ended with 0 on the way out from page %s, as asked before" % page)
                raise WizardEnded()
            self.fail("the automation socket broke (%s) on the way out from page %s; the wizard %s" % (
                e, page, "runs on" if status is None else "ended with %d%s" % (
                    status, "" if status else " without logging a close or a launch")))


class WizardEnded(Exception):
    pass
