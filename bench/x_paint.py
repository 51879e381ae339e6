#!/usr/bin/env python3
"""The wizard on a real X display against a bare program doing the same
drawing, each measured in the same run and timed by the benchmark's own X
client (x_screen_watch, bench/XScreenWatch.cpp) to the Damage notification
that completed what is measured on the screen:

- start: from starting the program until its window shows its whole first
  frame: the wizard (the plain build, Display=x11) its initial page,
  against bare_x_page (bench/BareXPage.cpp: xcb, pango and cairo alone),
  which opens a window of the same size at the same place and puts one
  frame of the page's texts and a button;
- press: from a press of mouse button 1 (XTEST) at a button's middle
  until the button's rectangle shows its pressed look: on the wizard's
  about box's OK, the dialog's one push button that looks pressed while
  held (the page's own buttons, images without a pressed image, do not),
  against the bare program's repaint of a rectangle of the same size.
- focus: from a press of Tab with Shift held (XTEST) on the settings page,
  its first control holding the keyboard focus, until the window shows the
  ring around its last control instead (the page reached on the road of
  the whole-program tests: the mock cloud, the admin helper's stand-in and
  the browser's callback, testing/yarltest/road_fixture.py), against the
  bare program moving a ring between two controls at the same places:
  it draws the two rings' areas again and puts them;
- output box: from the click on the error page's button for the
  installer's output until its box shows its whole first frame, over 16 MB
  of output (the box's last mebibyte, as the whole-program test of the box
  sends it) against the same box over one line (on the road as the focus
  moves, the installer ending with 1 after its output).

What is measured is checked, not assumed: the first frames are captured
once (the window drawn and then unchanged for half a second), and a timed
run ends only at the notification after which the window's (or the
button's) pixels equal that capture, so the blank map of a window, or a
partial frame, never counts.  Each press is undone by dragging off the
button before the release, so nothing is clicked.

One Xvfb (started with -displayfd, ended by its process id) serves the
starts and the presses, another, the road's, the focus moves.  The
wizard's copies run as bench/setup_start.py runs them: in a private mount
namespace with folders of their own and the test-feature key beside them
(the automation socket tells where the buttons are); on the road, in its
root of their own.  --shots names a folder outside /tmp, which the road
covers with its own.

Usage: bench/x_paint.py [build_dir] [runs] [--benchmark_out=FILE] [--shots=DIR]

The medians of `runs` (default 15) starts and presses of each program are
printed and, with --benchmark_out, written in Google Benchmark's JSON shape
(BM_XPaint_* in ms), which scripts/bench_table.py reads.  --shots keeps the
captured frames as PNG files.
"""
import contextlib
import json
import os
import re
import signal
import statistics
import subprocess
import sys
import time
import types

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "testing"))  # the test tools: yarltest
from yarltest import bounds  # noqa: E402
from yarltest import program_fixture as pf  # noqa: E402
from yarltest import road_fixture  # noqa: E402
from yarltest import xdisplay  # noqa: E402
from yarltest.mui_client import element_rect, label, shown  # noqa: E402

pf.enter_private_namespace()


def option(name):
    prefix = "--%s=" % name
    return next((a[len(prefix):] for a in sys.argv[1:] if a.startswith(prefix)), None)


OUT = option("benchmark_out")
SHOTS = option("shots")
ARGS = [a for a in sys.argv[1:] if not a.startswith("--")]
BUILD = os.path.abspath(ARGS[0] if len(ARGS) > 0 else os.path.join(ROOT, "build", "plain"))
RUNS = int(ARGS[1]) if len(ARGS) > 1 else 15
TOOLS = os.path.join(BUILD, "bench")
# Every wait's bound, in ms: only a hang reaches it.
LIMIT = bounds.ms(bounds.STEP)
# How long a rectangle must stay unchanged to count as settled, in ms.
QUIET = 300
TITLE = "Corvane Server Setup"
ABOUT_TITLE = TITLE + " - About"
# A push button's title's size (the system font's).
BUTTON_POINTS = 13
# Keysyms the watcher presses.
TAB, SHIFT = 0xFF09, 0xFFE1
OUTPUT_TITLE = TITLE + " - Install command output"
# A line of the installer's output, as the whole-program test of the box
# has it.
OUTPUT_LINE = "installer: 0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789 ..\n"


class Watch:
    """The benchmark's X client, one command line at a time."""

    def __init__(self, display):
        self.process = subprocess.Popen([os.path.join(TOOLS, "x_screen_watch"), "--display", display],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        self.expect("ready")

    def line(self):
        text = self.process.stdout.readline().strip()
        if not text or text.startswith("error"):
            raise RuntimeError("x_screen_watch: %s" % (text or "ended"))
        return text

    def expect(self, word):
        text = self.line()
        if text.split()[0] != word:
            raise RuntimeError("x_screen_watch answered %r, not %s" % (text, word))
        return [int(f) for f in text.split()[1:]]

    def send(self, *words):
        self.process.stdin.write(" ".join(str(w) for w in words) + "\n")

    def ask(self, *words):
        self.send(*words)
        return self.line()

    def close(self):
        """Ends the watcher; answers its exit status (the sanitizers'
        reports make it non-zero)."""
        if self.process.poll() is None:
            try:
                self.send("quit")
                self.process.wait(timeout=bounds.STEP)
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()
        return self.process.returncode


def page_texts():
    """(width, height, title, run lines) of the initial page at scale 1."""
    out = subprocess.run([os.path.join(TOOLS, "page_texts")], capture_output=True, text=True, check=True).stdout
    size = title = None
    runs = []
    for line in out.splitlines():
        kind, _, rest = line.partition(" ")
        if kind == "size":
            size = tuple(int(v) for v in rest.split())
        elif kind == "title":
            title = rest
        elif kind == "run":
            runs.append(line)
    return size[0], size[1], title, runs


def shot(name):
    return [os.path.join(SHOTS, name + ".png")] if SHOTS else []


class Bench:
    def __init__(self, setup, server, watch):
        self.setup = setup
        self.server = server
        self.watch = watch
        self.started = []

    def start_wizard(self, *args):
        program = self.setup.start("Display=x11", *args, log=None)
        self.started.append(program.process)
        return program

    def start_bare(self, page_file):
        with open(os.path.join(self.setup.root, "bare.out"), "wb") as out, \
                open(os.path.join(self.setup.root, "bare.err"), "wb") as err:
            process = subprocess.Popen([os.path.join(TOOLS, "bare_x_page"), page_file], stdin=subprocess.DEVNULL,
                                       stdout=out, stderr=err,
                                       env={"PATH": "/usr/bin:/bin", "DISPLAY": self.server.display})
        self.started.append(process)
        return process

    def end(self, program):
        """Ends a started program (a wizard's copy or a process)."""
        process = getattr(program, "process", program)
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
        process.wait(timeout=bounds.STEP)

    def timed_start(self, slot, start):
        """Starts a program: (ms to its completed first frame, the window's
        screen rectangle, what `start` answered)."""
        self.watch.send("start", slot, LIMIT)
        self.watch.expect("armed")
        # The watcher's clock: CLOCK_MONOTONIC.
        begin = time.monotonic_ns()
        process = start()
        at, x, y, w, h, _ = self.watch.expect("shown")
        return (at - begin) / 1e6, (x, y, w, h), process

    def capture_start(self, slot, start):
        """The first run of a program: its settled first frame becomes the
        slot's image.  Answers the window's rectangle and what `start`
        answered."""
        self.watch.send("start", slot, LIMIT)
        self.watch.expect("armed")
        process = start()
        x, y, w, h, _ = self.watch.expect("captured")
        if SHOTS:
            self.watch.ask("capture", slot + "-shot", x, y, w, h, *shot(slot))
        return (x, y, w, h), process

    def presses(self, name, button, outside, runs):
        """Times `runs` presses at the middle of `button` (a screen
        rectangle); each is undone by a drag to `outside` and a release
        there.  Checks that the pressed look differs from the plain one."""
        bx, by, bw, bh = button
        middle = (bx + bw // 2, by + bh // 2)
        rect = (bx, by, bw, bh)
        self.watch.ask("move", *outside)
        self.watch.ask("move", *middle)
        # A first press gives the button the focus, and its ring: the look
        # of every later press and release.
        self.watch.ask("hold")
        self.watch.ask("move", *outside)
        self.watch.ask("release")
        self.watch.ask("move", *middle)
        self.watch.ask("settle", *rect, QUIET, LIMIT)
        self.watch.ask("capture", name + "-plain", *rect, *shot(name + "-plain"))
        self.watch.ask("hold")
        self.watch.ask("settle", *rect, QUIET, LIMIT)
        self.watch.ask("capture", name + "-pressed", *rect, *shot(name + "-pressed"))
        if self.watch.ask("same", name + "-plain", name + "-pressed") != "same 0":
            raise RuntimeError("%s: the button looks the same pressed" % name)
        self.undo_press(name, rect, middle, outside)
        times = []
        for _ in range(runs):
            self.watch.send("press", name + "-pressed", *rect, LIMIT)
            ns, _ = self.watch.expect("changed")
            times.append(ns / 1e6)
            self.undo_press(name, rect, middle, outside)
        return times

    def tab(self, *mods):
        for key in mods + (TAB,):
            self.watch.ask("keydown", key)
        for key in (TAB,) + mods[::-1]:
            self.watch.ask("keyup", key)

    def focus_moves(self, name, rect, runs):
        """Times `runs` moves of the focus from the first control of a
        window (its rectangle on the screen) to the last, by Shift-Tab;
        each is undone by Tab.  Checks that the window looks different."""
        self.watch.ask("settle", *rect, QUIET, LIMIT)
        self.watch.ask("capture", name + "-first", *rect, *shot(name + "-first"))
        self.tab(SHIFT)
        self.watch.ask("settle", *rect, QUIET, LIMIT)
        self.watch.ask("capture", name + "-last", *rect, *shot(name + "-last"))
        if self.watch.ask("same", name + "-first", name + "-last") != "same 0":
            raise RuntimeError("%s: the window looks the same with the focus moved" % name)
        times = []
        for _ in range(runs):
            self.tab()
            self.watch.ask("wait-equal", name + "-first", *rect, LIMIT)
            self.watch.ask("keydown", SHIFT)
            self.watch.send("key", name + "-last", *rect, TAB, LIMIT)
            ns, _ = self.watch.expect("changed")
            self.watch.ask("keyup", SHIFT)
            times.append(ns / 1e6)
        return times

    def undo_press(self, name, rect, middle, outside):
        self.watch.ask("move", *outside)
        self.watch.ask("release")
        self.watch.ask("move", *middle)
        self.watch.ask("wait-equal", name + "-plain", *rect, LIMIT)


def write_page(path, rect, title, runs, button, label_run, controls=()):
    """The bare program's page file; `button` None for none, `controls`
    (rectangle, label run) pairs."""
    x, y, w, h = rect
    with open(path, "w", encoding="utf-8") as f:
        f.write("window %d %d %d %d\n" % (x, y, w, h))
        f.write("title %s\n" % title)
        for run in runs:
            f.write(run + "\n")
        if button:
            points, bold, text = label_run
            f.write("button %d %d %d %d %g %d %s\n" % (button + (points, bold, text)))
        for control, (points, bold, text) in controls:
            f.write("control %d %d %d %d %g %d %s\n" % (control + (points, bold, text)))


def to_settings(road, ui):
    """From the initial page to the settings page, on the road."""
    if ui.command("click SetupDlg.initial.install") != ["1"]:
        raise RuntimeError("the install did not start")
    ui.wait_for("state SetupDlg.signInChoose", shown)
    before = len(road.opened_urls())
    if ui.command("click SetupDlg.signInChoose.signIn.btn") != ["1"]:
        raise RuntimeError("the sign-in did not start")
    ui.wait_for("state SetupDlg.signingIn", shown)
    url = pf.wait_until(lambda: road.opened_urls()[before:], what="the portal")[0]
    state = re.search(r"[?&]state=([^&]*)", url).group(1)
    status, _, err = road.run("-uri", pf.SCHEME + ":///install?state=%s&server=ticket-1" % state)
    if status != 0:
        raise RuntimeError("the callback failed: %s" % err)
    ui.wait_for("state SetupDlg.settings", shown)


def stop_started(bench, watch):
    """Ends the programs the bench started that still run, then the
    watcher: answers the watcher's exit status (0 when there is none)."""
    if bench:
        for process in bench.started:
            if process.poll() is None:
                process.kill()
                process.wait()
    return watch.close() if watch else 0


def road_paths(name, key_dir):
    """The paths a road of the whole-program tests takes, its folders under
    the build's bench folder `name`."""
    return types.SimpleNamespace(build=BUILD, scratch=os.path.join(BUILD, "bench", name), key_dir=key_dir,
                                 cloud_fixture=os.path.join(BUILD, "testing", "cloud_fixture"),
                                 pki=os.path.join(ROOT, "qocore", "libs", "ssl", "tests", "data"))


@contextlib.contextmanager
def wizard_on_a_road(name, key_dir):
    """The wizard on a display of a road of its own, a watcher on the
    display: yields (road, bench, xinput, wizard, ui); ends what the bench
    started, the watcher and the road, and exits when the watcher failed."""
    road = road_fixture.Road(road_paths(name, key_dir))
    watch = None
    bench = None
    try:
        server = road.start_display()
        watch = Watch(server.display)
        bench = Bench(road, server, watch)
        xinput = xdisplay.XInput(os.path.join(BUILD, "testing", "xinput"), server.display)
        wizard, ui = road.start_wizard("Display=x11")
        bench.started.append(wizard.process)
        yield road, bench, xinput, wizard, ui
    finally:
        status = stop_started(bench, watch)
        road.close()
    if status != 0:
        sys.exit("x_screen_watch ended with status %d" % status)


def focus_rows(key_dir):
    """The focus moves of the wizard's settings page and of the bare
    program, on a road and a display of their own: (ours, theirs) in ms."""
    with wizard_on_a_road("x-paint-road", key_dir) as (road, bench, xinput, wizard, ui):
        window = xinput.wait_window(TITLE)
        to_settings(road, ui)
        # The first control and the last of the key view loop, as the bare
        # program draws them where the rings go: the radio button's
        # indicator (a square of its height at its left) and the push
        # button.  The automation places them without the page's unnamed
        # inner frame, a little up and to the left of the wizard's.
        x, y, _, h = element_rect(ui.command, "SetupDlg", "settings.yarlAuth")
        launch = element_rect(ui.command, "SetupDlg", "settings.launch")
        controls = [((x, y, h, h), (BUTTON_POINTS, 0, "")),
                    (launch, (BUTTON_POINTS, 0, label(ui.command("state SetupDlg.settings.launch")) or "Launch"))]
        xinput.focus(window.id)
        screen_rect = (window.x, window.y, window.width, window.height)
        ours = bench.focus_moves("wizard-focus", screen_rect, RUNS)
        bench.end(wizard)
        page = os.path.join(road.root, "focus-page.txt")
        write_page(page, screen_rect, TITLE, [], None, None, controls)
        bare = bench.start_bare(page)
        xinput.focus(xinput.wait_window(TITLE).id)
        theirs = bench.focus_moves("bare-focus", screen_rect, RUNS)
        bench.end(bare)
    return ours, theirs


def output_box_rows(key_dir):
    """The error page's box of the installer's output opened over 16 MB of
    it and over one line, on a road and a display of their own: (ms to the
    first frame of each, its runs) for the 16 MB and for the line."""
    chunk = OUTPUT_LINE * (60000 // len(OUTPUT_LINE))
    outputs = (("output-16mb", [chunk] * (16 * 1000 * 1000 // len(chunk) + 1)), ("output-line", [OUTPUT_LINE]))
    times = []
    with wizard_on_a_road("x-paint-output", key_dir) as (road, bench, xinput, wizard, ui):
        # The click that opens the box is answered once the box has ended:
        # another client of the automation sees it end.
        other = wizard.ui()
        xinput.wait_window(TITLE)

        def open_box():
            ui.send("click SetupDlg.error.cmdOutBtn")

        def close_box():
            box = xinput.wait_window(OUTPUT_TITLE)
            xinput.move(box.x + box.width // 2, box.y + box.height // 2)
            xinput.key("Escape")
            other.wait_for("state messagebox", lambda lines: not shown(lines))
            ui.reply()

        for slot, output in outputs:
            road.set_config({"commands": [{"match": road_fixture.INSTALLER, "output": output, "status": 1}]})
            if ui.command("click SetupDlg.initial.install") != ["1"]:
                raise RuntimeError("the install did not start")
            # 16 MB pass through the helper to the error page in 4 s (the
            # sanitized build pinned to two cores beside other builds).
            ui.wait_for("state SetupDlg.error.cmdOutBtn", shown, deadline=bounds.bound(4))
            bench.capture_start(slot, open_box)
            close_box()
            runs = []
            for _ in range(RUNS):
                runs.append(bench.timed_start(slot, open_box)[0])
                close_box()
            times.append(runs)
            if ui.command("click SetupDlg.error.retry") != ["1"]:
                raise RuntimeError("the error page's retry did nothing")
            ui.wait_for("state SetupDlg.initial", shown)
    return times


def median_line(label, times, digits):
    return "%-44s %8.*f   %s" % (label, digits, statistics.median(times),
                                 " ".join("%.*f" % (digits, t) for t in times))


def write_results(path, medians):
    def entry(name, ms):
        return {"name": name, "run_name": name, "run_type": "iteration", "repetitions": 1, "iterations": RUNS,
                "real_time": ms, "cpu_time": ms, "time_unit": "ms"}
    with open(path, "w", encoding="utf-8") as f:
        json.dump({"context": {"executable": os.path.abspath(__file__), "runs": RUNS},
                   "benchmarks": [entry(name, ms) for name, ms in medians]}, f, indent=2)


def main():
    key_dir = os.path.join(ROOT, "qocore", "base", "qoutil", "tests", "data")
    setup = pf.Setup(BUILD, os.path.join(BUILD, "bench", "x-paint"), key_dir)
    watch = None
    bench = None
    try:
        server = setup.start_display()
        watch = Watch(server.display)
        bench = Bench(setup, server, watch)
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
        width, height, title, runs = page_texts()

        # The wizard's first start shows where things are.
        rect, wizard = bench.capture_start("wizard", bench.start_wizard)
        if rect[2:] != (width, height):
            raise RuntimeError("the wizard's window is %dx%d, its page %dx%d" % (rect[2], rect[3], width, height))
        ui = wizard.ui()
        ui.wait_for("state SetupDlg.initial", shown)
        install = element_rect(ui.command, "SetupDlg", "initial.install")
        label = next(line.split(" ", 5) for line in runs if line.endswith(" Accept and Install"))
        bench.end(wizard)
        page_file = os.path.join(setup.root, "page.txt")
        write_page(page_file, rect, title, runs, install, (float(label[3]), int(label[4]), label[5]))
        _, bare = bench.capture_start("bare", lambda: bench.start_bare(page_file))
        bench.end(bare)

        # Starts, the two programs in turn.
        ours, theirs = [], []
        for _ in range(RUNS):
            ms, _, wizard = bench.timed_start("wizard", bench.start_wizard)
            ours.append(ms)
            bench.end(wizard)
            ms, _, bare = bench.timed_start("bare", lambda: bench.start_bare(page_file))
            theirs.append(ms)
            bench.end(bare)

        # Presses: the OK of the wizard's about box, and the bare program's
        # button of the same size at the same place in a window of the
        # same size at the same place.
        _, _, wizard = bench.timed_start("wizard", bench.start_wizard)
        ui = wizard.ui()
        if ui.command("menubar invoke About") != ["1"]:
            raise RuntimeError("the about box did not open")
        ui.wait_for("state aboutdlg", shown)
        xinput = xdisplay.XInput(os.path.join(BUILD, "testing", "xinput"), server.display)
        about = xinput.wait_window(ABOUT_TITLE)
        ok = element_rect(ui.command, "aboutdlg", "buttons.layout.ok")
        button = (about.x + ok[0], about.y + ok[1], ok[2], ok[3])
        outside = (about.x + 2, about.y + 2)
        ours_press = bench.presses("wizard-ok", button, outside, RUNS)
        bench.end(wizard)
        press_page = os.path.join(setup.root, "press-page.txt")
        write_page(press_page, (about.x, about.y, about.width, about.height), ABOUT_TITLE, [], ok,
                   (BUTTON_POINTS, 0, "OK"))
        bare = bench.start_bare(press_page)
        xinput.wait_window(ABOUT_TITLE)
        theirs_press = bench.presses("bare-ok", button, outside, RUNS)
        bench.end(bare)
    finally:
        status = stop_started(bench, watch)
        setup.close()
    if status != 0:
        sys.exit("x_screen_watch ended with status %d" % status)
    ours_focus, theirs_focus = focus_rows(key_dir)
    ours_box, line_box = output_box_rows(key_dir)

    medians = [("BM_XPaint_StartToPage_Ours", statistics.median(ours)),
               ("BM_XPaint_StartToPage_Bare", statistics.median(theirs)),
               ("BM_XPaint_PressToPressed_Ours", statistics.median(ours_press)),
               ("BM_XPaint_PressToPressed_Bare", statistics.median(theirs_press)),
               ("BM_XPaint_FocusFirstToLast_Ours", statistics.median(ours_focus)),
               ("BM_XPaint_FocusFirstToLast_Bare", statistics.median(theirs_focus)),
               ("BM_XPaint_OutputBoxShown_Ours", statistics.median(ours_box)),
               ("BM_XPaint_OutputBoxShown_OneLine", statistics.median(line_box))]
    print("%-44s %8s   %s" % ("median of %d" % RUNS, "ms", "runs"))
    print(median_line("start to the initial page: wizard", ours, 1))
    print(median_line("start to the same texts: bare xcb+pango", theirs, 1))
    print(median_line("press to the pressed look: wizard", ours_press, 2))
    print(median_line("press to the pressed look: bare xcb+cairo", theirs_press, 2))
    print(median_line("focus first to last control: wizard", ours_focus, 2))
    print(median_line("focus first to last control: bare xcb+cairo", theirs_focus, 2))
    print(median_line("output box over 16 MB: wizard", ours_box, 1))
    print(median_line("output box over one line: wizard", line_box, 1))
    if OUT:
        write_results(OUT, medians)
    return 0


if __name__ == "__main__":
    sys.exit(main())
