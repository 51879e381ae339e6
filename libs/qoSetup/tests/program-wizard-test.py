#!/usr/bin/env python3
"""program-wizard-test.py --build <folder> --scratch <folder> --key-dir <folder> [unittest arguments]

The wizard's pages in the whole program, through its automation socket:
the initial page's links (opened by the desktop's opener) and language
list, "About" in the application menu, the error page with "Try again",
and the pages dropped inside their
own callbacks: "Cancel" clicked on the download page while its download
runs, and while the package's own box about a file without an install
command runs its modal loop inside the package's callback; and a font
configuration that loads slowly, which the exit must not race; and the
display libraries, which a wizard without a window never maps.  The program is
the sanitized build in CI, so a page or package touched after it was freed
ends it with a report and a non-zero status.
"""

import contextlib
import errno
import http.server
import os
import socket
import threading
import unittest

from yarltest import arguments
from yarltest import program_fixture as pf
from yarltest.mui_client import shown

pf.enter_private_namespace()
ARGS = arguments.parse("build", "scratch", "key_dir")
BUILD, SCRATCH, KEY_DIR = ARGS.build, ARGS.scratch, ARGS.key_dir

LANGUAGES = ["0:Deutsch", "1:Español", "2:Français", "3:English", "4:Português"]
INSTALL_LABELS = ["Akzeptieren und installieren", "Aceptar e instalar", "Accepter et installer", "Accept and Install",
                  "Aceitar e instalar"]


@contextlib.contextmanager
def package_server(body=b"not really a package\n"):
    """An HTTP server on loopback answering every GET with the body."""

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield "http://127.0.0.1:%d/yarl.pkg" % server.server_address[1]
    finally:
        server.shutdown()
        server.server_close()


@contextlib.contextmanager
def silent_server():
    """A server on loopback that takes the request and never answers."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(4)
    try:
        yield "http://127.0.0.1:%d/yarl.pkg" % server.getsockname()[1]
    finally:
        server.close()


def open_for_writing(path):
    """The write end of the pipe at path once a reader has opened it (an
    open descriptor), else None."""
    try:
        fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as e:
        if e.errno == errno.ENXIO:
            return None
        raise
    os.set_blocking(fd, True)
    return fd


def thread_reading(pid, path):
    """The id of the thread of process pid that waits in a system call on
    its descriptor of the file at path, else None."""
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/syscall" % (pid, tid)) as f:
                fields = f.read().split()
            # The call's number, then its arguments: the first is the
            # descriptor.
            if len(fields) > 1 and fields[0].isdigit():
                if os.readlink("/proc/%d/fd/%d" % (pid, int(fields[1], 16))) == path:
                    return int(tid)
        except (OSError, ValueError):
            continue
    return None


class WizardTest(unittest.TestCase):
    def start(self, *args, with_key=True):
        setup = pf.Setup(BUILD, SCRATCH, KEY_DIR, with_key)
        self.addCleanup(setup.close)
        wizard = setup.start(*args, name="wizard")
        ui = wizard.ui()
        ui.wait_for("state SetupDlg.initial", shown)
        return setup, wizard, ui

    def finish(self, wizard, ui):
        """Closes the dialog: the program ends with 0 and no sanitizer
        report."""
        self.assertEqual(ui.command("close SetupDlg"), ["1"])
        self.assertEqual(wizard.wait(), 0, wizard.stderr())
        self.assertNotIn("Sanitizer", wizard.stderr())

    def test_the_initial_page_and_its_links(self):
        setup, wizard, ui = self.start()
        self.assertEqual(ui.command("lists SetupDlg"), [
            "initial (layout)", "initial.setupImg (image)", "initial.eula (text)", "initial.install (button)",
            "initial.langs (choice)"
        ])
        self.assertIn("value setupImg", ui.command("state SetupDlg.initial.setupImg"))
        self.assertEqual(ui.command("checklayout SetupDlg"), [])
        eula = ui.command("state SetupDlg.initial.eula")
        self.assertEqual(eula[-2:], ["0 https://www.example.com/legal/#eulas", "1 https://www.example.com/legal/#privacy"])
        # A link opens with the desktop's opener.  Each click starts an
        # opener of its own, and two of them may reach the browser in either
        # order, so the second link is clicked once the first has arrived.
        for index in (0, 1):
            self.assertEqual(ui.command("click SetupDlg.initial.eula %d" % index), ["1"])
            pf.wait_until(lambda: len(setup.opened_urls()) == index + 1, what="the opener")
        self.assertEqual(ui.command("click SetupDlg.initial.eula 2"), ["0"])
        self.assertEqual(setup.opened_urls(),
                         ["https://www.example.com/legal/#eulas", "https://www.example.com/legal/#privacy"])
        self.finish(wizard, ui)

    def test_the_text_renderer_measures_the_page_and_is_released_at_exit(self):
        # Under the fixed metrics a title is 7 points per character; the
        # renderer measures it in its font.  The sanitized program ends
        # without a leak report only when the renderer's libraries were
        # released in order.
        sizes = []
        for args in ((), ("_TextRendering=1",)):
            setup, wizard, ui = self.start(*args)
            state = ui.command("state SetupDlg.initial.install")
            sizes.append(next(line for line in state if line.startswith("size ")))
            # German, the longest language, measured and laid out again.
            self.assertEqual(ui.command("select SetupDlg.initial.langs 0"), ["1"])
            self.assertIn("label " + INSTALL_LABELS[0], ui.command("state SetupDlg.initial.install"))
            self.finish(wizard, ui)
        self.assertNotEqual(sizes[0], sizes[1])

    def test_a_slow_font_configuration_is_loaded_before_the_page_and_the_exit_races_no_thread(self):
        # fontconfig's configuration is a pipe here: it loads as slowly as
        # the test writes it, and the test sees which thread reads it.  The
        # program's own main thread must (the text renderer's start): left
        # to a thread of pango's, a load may still run when the exit ends
        # fontconfig (a race, and a leak report under the sanitizers).  The
        # wizard then runs to its end and exits clean.
        setup = pf.Setup(BUILD, SCRATCH, KEY_DIR)
        self.addCleanup(setup.close)
        config = os.path.join(setup.root, "fonts.conf")
        os.mkfifo(config)
        setup.environment["FONTCONFIG_FILE"] = config
        wizard = setup.start("_TextRendering=1", name="wizard")
        writer = open(pf.wait_until(lambda: open_for_writing(config), what="fontconfig opening its configuration"),
                      "wb", buffering=0)
        self.addCleanup(writer.close)
        writer.write(b'<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">\n'
                     b'<fontconfig>\n')
        reader = pf.wait_until(lambda: thread_reading(wizard.pid, config), what="a thread reading the configuration")
        writer.write(b'<include ignore_missing="yes">/etc/fonts/fonts.conf</include>\n</fontconfig>\n')
        writer.close()
        ui = wizard.ui()
        ui.wait_for("state SetupDlg.initial", shown)
        self.assertEqual(ui.command("select SetupDlg.initial.langs 0"), ["1"])
        self.finish(wizard, ui)
        self.assertEqual(reader, wizard.pid, "the configuration was read by another thread than the main one")

    def test_about_in_the_application_menu_shows_the_about_box(self):
        setup, wizard, ui = self.start()
        self.assertFalse(shown(ui.command("state aboutdlg")))
        self.assertEqual(ui.command("menubar invoke About"), ["1"])
        ui.wait_for("state aboutdlg", shown)
        self.finish(wizard, ui)

    def test_the_wizard_maps_neither_pac_library(self):
        # The PAC engine and its download library are opened by the
        # resolver child when it evaluates a script; the wizard never maps
        # them, nor what the download library brings in.
        setup, wizard, ui = self.start()
        with open("/proc/%d/maps" % wizard.pid) as maps:
            mapped = {os.path.basename(line.split()[-1]) for line in maps if "/" in line}
        self.assertIn("libc.so.6", mapped)
        pac = ("libduktape", "libcurl", "libssl", "libgnutls")
        self.assertEqual(sorted(m for m in mapped if m.startswith(pac)), [])
        self.finish(wizard, ui)

    def test_a_wizard_without_a_display_maps_no_display_library(self):
        # The display back end is a module loaded when a window or the
        # text renderer is wanted: a wizard without either maps none of
        # its libraries, and one that draws text maps them from the module.
        display = ("display.so", "libxcb", "libxkbcommon", "libpango", "libcairo", "libfontconfig", "libfreetype",
                   "libharfbuzz")
        loaded = []
        for args in ((), ("_TextRendering=1",)):
            setup, wizard, ui = self.start(*args)
            with open("/proc/%d/maps" % wizard.pid) as maps:
                mapped = {os.path.basename(line.split()[-1]) for line in maps if "/" in line}
            loaded.append(sorted({m.split(".so")[0] for m in mapped if m.startswith(display)}))
            self.finish(wizard, ui)
        self.assertEqual(loaded[0], [])
        for library in ("display", "libcairo", "libfontconfig", "libpango-1.0", "libxcb"):
            self.assertIn(library, loaded[1])

    def test_each_language_changes_the_texts_at_once(self):
        setup, wizard, ui = self.start()
        self.assertEqual(ui.command("listitems SetupDlg.initial.langs"), LANGUAGES)
        # The locale here is English.
        self.assertIn("value 3", ui.command("state SetupDlg.initial.langs"))
        for index, label in enumerate(INSTALL_LABELS):
            self.assertEqual(ui.command("select SetupDlg.initial.langs %d" % index), ["1"])
            self.assertIn("label " + label, ui.command("state SetupDlg.initial.install"))
        self.assertEqual(ui.command("select SetupDlg.initial.langs 0"), ["1"])
        self.assertIn("Endbenutzer-Lizenzvereinbarung", "\n".join(ui.command("state SetupDlg.initial.eula")))
        # Pages built later speak the chosen language.
        self.assertEqual(ui.command("click SetupDlg.initial.install"), ["1"])
        ui.wait_for("state SetupDlg.error", shown)
        self.assertIn("Installation fehlgeschlagen", "\n".join(ui.command("state SetupDlg.error.text1")))
        self.finish(wizard, ui)

    def test_a_failed_download_shows_the_error_page_and_try_again_goes_back(self):
        setup, wizard, ui = self.start()
        self.assertEqual(ui.command("click SetupDlg.initial.install"), ["1"])
        ui.wait_for("state SetupDlg.error", shown)
        detail = "\n".join(ui.command("state SetupDlg.error.detail"))
        self.assertIn("getaddrinfo", detail)
        self.assertIn("shown 0", ui.command("state SetupDlg.error.cmdOutBtn"))
        self.assertIn("shown 0", ui.command("state SetupDlg.initial"))
        # Earlier runs' work folders go with "Try again".
        installer = os.path.join(pf.CHANNELS, "installer")
        os.makedirs(os.path.join(installer, "0123456789abcdef"), exist_ok=True)
        self.assertEqual(ui.command("click SetupDlg.error.retry"), ["1"])
        ui.wait_for("state SetupDlg.initial", shown)
        self.assertFalse(os.path.exists(installer))
        # And again: a new package, a new error page.
        self.assertEqual(ui.command("click SetupDlg.initial.install"), ["1"])
        ui.wait_for("state SetupDlg.error", shown)
        self.assertEqual([line for line in ui.command("lists SetupDlg") if line.startswith("error ")],
                         ["error (layout)"])
        self.finish(wizard, ui)

    def test_cancel_inside_its_own_click_while_the_download_runs(self):
        with silent_server() as uri:
            setup, wizard, ui = self.start("_SvrUri=" + uri)
            self.assertEqual(ui.command("click SetupDlg.initial.install"), ["1"])
            ui.wait_for("state SetupDlg.download", shown)
            wizard.wait_for_log("Downloading Yarl Server from " + uri)
            self.assertEqual(ui.command("click SetupDlg.download.cancel"), ["1"])
            ui.wait_for("state SetupDlg.error", shown)
            self.assertIn("Download cancelled", "\n".join(ui.command("state SetupDlg.error.detail")))
            # The dropped page goes once its click has returned.
            ui.wait_for("lists SetupDlg", lambda lines: "download (layout)" not in lines)
            self.finish(wizard, ui)

    def test_cancel_while_the_packages_own_box_runs_inside_its_callback(self):
        with package_server() as uri:
            setup, wizard, ui = self.start("_SvrUri=" + uri)
            boxes = wizard.ui()
            self.assertEqual(ui.command("click SetupDlg.initial.install"), ["1"])
            # The file has no install command: the package's box is up, its
            # modal loop running inside the download's callback.
            boxes.wait_for("dialogs", lambda lines: any(line.endswith(" messagebox") for line in lines))
            self.assertEqual(boxes.command("click SetupDlg.download.cancel"), ["1"])
            ui.wait_for("state SetupDlg.error", shown)
            self.assertIn("Download cancelled", "\n".join(ui.command("state SetupDlg.error.detail")))
            # The dropped page and package wait for the box.
            self.assertIn("download (layout)", ui.command("lists SetupDlg"))
            self.assertEqual(boxes.command("click messagebox.main.buttons.ok"), ["1"])
            boxes.wait_for("lists SetupDlg", lambda lines: "download (layout)" not in lines)
            wizard.wait_for_log("Error getting file")
            self.assertIn("Download cancelled", "\n".join(ui.command("state SetupDlg.error.detail")))
            self.finish(wizard, ui)


if __name__ == "__main__":
    unittest.main()
