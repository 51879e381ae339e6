#!/usr/bin/env python3
"""mui-client-test.py --fixture <mui_fixture> --key-dir <folder with TestFeaturesEnableKey>

The automation client against the real server: the fixture process starts
its windows and the server as the program does, and the client finds the
socket by the process id, reads every reply exactly (empty lists
included), keeps pipelined replies in order, polls with a deadline, and
drives a modal message box from a second connection while the click that
opened it waits for its answer.  Every kind of element the toolkit's
peers build answers "listitems" and "state" in whole replies; a quit while
a message box is up ends the process.
"""

import os
import shutil
import subprocess
import tempfile
import unittest

from yarltest import arguments
from yarltest import bounds
from yarltest import mui_client

ARGS = arguments.parse("fixture", "key_dir")
FIXTURE, KEY_DIR = ARGS.fixture, ARGS.key_dir
CLIENT = mui_client.__file__

# The fixture's dialogs: the wizard, its superbox's popup list and its
# auto-hider's content.  Message boxes take the serial numbers after them.
DIALOGS = ["0 wizard", "1 wizard_body_search_popup", "2 hider"]
FIRST_BOX = len(DIALOGS)


class Fixture:
    """The fixture process; `with_key` puts the test-feature key in its
    data folder."""

    def __init__(self, folder, with_key):
        self.tmp = os.path.join(folder, "tmp")
        data = os.path.join(folder, "data")
        os.makedirs(self.tmp)
        os.makedirs(data)
        # The channel folder's parent is shared like /tmp.
        os.chmod(self.tmp, 0o1777)
        if with_key:
            shutil.copy(os.path.join(KEY_DIR, "TestFeaturesEnableKey"), data)
        self.process = subprocess.Popen([FIXTURE, self.tmp, data, "30"], stdout=subprocess.PIPE, text=True)
        self.ready = self.process.stdout.readline().strip()
        assert self.ready.startswith("READY "), self.ready
        self.folder = mui_client.channel_folder("yarl", self.tmp)
        self.clients = []

    def client(self):
        client = mui_client.MuiClient.for_pid(self.process.pid, self.folder, deadline=bounds.STEP)
        self.clients.append(client)
        return client

    def stop(self):
        for client in self.clients:
            client.close()
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.process.stdout.close()


class MuiClientTest(unittest.TestCase):
    def start(self, with_key=True):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        fixture = Fixture(folder.name, with_key)
        self.addCleanup(fixture.stop)
        return fixture

    def test_without_the_test_feature_key_no_socket_exists(self):
        fixture = self.start(with_key=False)
        self.assertEqual(fixture.ready, "READY -")
        self.assertIsNone(mui_client.socket_for_pid(fixture.process.pid, fixture.folder))
        with self.assertRaises(TimeoutError):
            mui_client.MuiClient.for_pid(fixture.process.pid, fixture.folder, deadline=0.2)

    def test_finds_the_socket_by_process_id_and_reads_each_reply_exactly(self):
        fixture = self.start()
        path = mui_client.socket_for_pid(fixture.process.pid, fixture.folder)
        self.assertEqual(fixture.ready, "READY " + path)
        self.assertEqual(os.path.basename(path), "muifixture.MuiComms.%d" % fixture.process.pid)
        self.assertEqual(mui_client.socket_for_pid(fixture.process.pid, fixture.folder, "muifixture"), path)
        self.assertIsNone(mui_client.socket_for_pid(fixture.process.pid, fixture.folder, "other"))

        ui = fixture.client()
        cases = [
            ("version", "1\n\n"),
            ("dialogs", "\n".join(DIALOGS) + "\n\n"),
            # Empty lists: an empty line, then the terminating one.
            ("listitems wizard.body.next", "\n\n"),
            ("checklayout wizard", "\n\n"),
            # Nothing named below a leaf, and no popup menu: the terminating
            # line alone.
            ("lists wizard.body.next", "\n"),
            ("popupmenu", "\n"),
            ("listitems wizard.body.pages", "0:One\n1:Two\n\n"),
            ("state nosuch", "0\n\n"),
            ("x" * 2000, "0\n\n"),
            ("version", "1\n\n"),
        ]
        for line, reply in cases:
            self.assertEqual(ui.ask(line), reply, line[:40])

        # Lines sent at once are answered in order, each framed on its own.
        lines = ["listitems wizard.body.next", "lists wizard.body.next", "dialogs", "bogus", "version"]
        for line in lines:
            ui.send(line)
        self.assertEqual(
            [ui.reply() for _ in lines], ["\n\n", "\n", "\n".join(DIALOGS) + "\n\n", "0\n\n", "1\n\n"]
        )

        self.assertEqual(ui.command("listitems wizard.body.color"), ["1:Red", "-1:Green", "2:Blue"])
        self.assertEqual(ui.command("checklayout wizard"), [])
        self.assertEqual(ui.command("lists wizard.body.next"), [])
        self.assertEqual(ui.command("select wizard.body.nosuch 1"), ["0"])
        with self.assertRaises(ValueError):
            ui.send("version\nversion")

    def test_waits_for_a_state_until_its_deadline(self):
        fixture = self.start()
        ui = fixture.client()
        self.assertEqual(ui.command("select wizard.body.pages 1"), ["1"])
        lines = ui.wait_for("state wizard.body.pages", lambda lines: "page 1" in lines, deadline=bounds.STEP)
        self.assertIn("element Pager", lines)
        with self.assertRaises(TimeoutError) as raised:
            ui.wait_for("state wizard.body.pages", lambda lines: "page 0" in lines, deadline=0.3)
        self.assertIn("page 1", str(raised.exception))

    def test_commands_are_answered_while_a_modal_message_box_runs(self):
        fixture = self.start()
        first, second = fixture.client(), fixture.client()
        # The click runs the box's modal loop: its reply waits for the box.
        first.send("click wizard.body.ask")
        dialogs = second.wait_for("dialogs", lambda lines: any(l.endswith(" messagebox") for l in lines), deadline=bounds.STEP)
        self.assertEqual(dialogs, DIALOGS + ["%d messagebox" % FIRST_BOX])
        self.assertEqual(second.command("version"), ["1"])
        self.assertIn("main.buttons.yes (button)", second.command("lists messagebox"))
        self.assertIn("label No", second.command("state messagebox.main.buttons.no"))
        self.assertEqual(second.command("click messagebox.main.buttons.yes"), ["1"])

        # The box ended and the loop returned: the click is answered, the
        # box is gone and its answer shown.
        self.assertEqual(first.reply(), "1\n\n")
        self.assertEqual(second.command("dialogs"), DIALOGS)
        self.assertIn("label yes", second.command("state wizard.body.answer"))

        # A second box, with the next serial number, ended by closing its
        # window: no answer was chosen.
        first.send("click wizard.body.ask")
        second.wait_for("dialogs", lambda lines: "%d messagebox" % (FIRST_BOX + 1) in lines, deadline=bounds.STEP)
        self.assertEqual(second.command("close %d" % (FIRST_BOX + 1)), ["1"])
        self.assertEqual(first.reply(), "1\n\n")
        self.assertIn("label no", second.command("state wizard.body.answer"))

    def test_lines_after_a_modal_click_wait_for_its_reply(self):
        fixture = self.start()
        first, second = fixture.client(), fixture.client()
        first.send("click wizard.body.ask")
        second.wait_for("dialogs", lambda lines: "%d messagebox" % FIRST_BOX in lines, deadline=bounds.STEP)
        first.send("bogus")
        first.send("version")
        self.assertEqual(second.command("click messagebox.main.buttons.yes"), ["1"])
        self.assertEqual([first.reply() for _ in range(3)], ["1\n\n", "0\n\n", "1\n\n"])

    def test_a_client_leaving_during_its_modal_click_leaves_the_server_running(self):
        fixture = self.start()
        first, second = fixture.client(), fixture.client()
        first.send("click wizard.body.ask")
        second.wait_for("dialogs", lambda lines: "%d messagebox" % FIRST_BOX in lines, deadline=bounds.STEP)
        first.close()
        self.assertEqual(second.command("version"), ["1"])
        self.assertEqual(second.command("click messagebox.main.buttons.yes"), ["1"])
        # The box goes once its loop has returned.
        second.wait_for("dialogs", lambda lines: lines == DIALOGS, deadline=bounds.STEP)
        self.assertIn("label yes", second.command("state wizard.body.answer"))
        self.assertIsNone(fixture.process.poll())

    def test_closing_the_wizard_ends_the_process(self):
        fixture = self.start()
        ui = fixture.client()
        self.assertEqual(ui.command("close wizard"), ["1"])
        self.assertEqual(fixture.process.wait(timeout=bounds.STEP), 0)

    def test_closing_the_wizard_while_a_message_box_runs_ends_the_process(self):
        fixture = self.start()
        first, second = fixture.client(), fixture.client()
        first.send("click wizard.body.ask")
        second.wait_for("dialogs", lambda lines: "%d messagebox" % FIRST_BOX in lines, deadline=bounds.STEP)
        # The quit ends the box's loop and then the application's.
        self.assertEqual(second.command("close wizard"), ["1"])
        self.assertEqual(fixture.process.wait(timeout=bounds.STEP), 0)

    def test_every_kind_of_element_answers_listitems_and_state_in_whole_replies(self):
        fixture = self.start()
        ui = fixture.client()
        named = [line.rsplit(" (", 1) for line in ui.command("lists wizard")]
        kinds = {kind.rstrip(")") for _, kind in named}
        for kind in ["layout", "button", "edit", "check", "choice", "list", "pager", "static", "slider", "frame",
                     "line", "image", "scroll", "splitter", "text", "superbox", "progressBar"]:
            self.assertIn(kind, kinds)
        self.assertIn("popup-dialogid wizard_body_search_popup", ui.command("state wizard.body.search"))
        paths = ["wizard." + path for path, _ in named]
        paths += [line.split(" ", 1)[1] for line in DIALOGS] + ["hider.pin"]

        # Sent at once: a reply that runs into the next one shows in every
        # reply after it.
        for path in paths:
            ui.send("listitems " + path)
            ui.send("state " + path)
        ui.send("version")
        items, states = {}, {}
        for path in paths:
            items[path] = ui.reply()
            states[path] = ui.reply()
        self.assertEqual(ui.reply(), "1\n\n")

        for path in paths:
            for reply in (items[path], states[path]):
                self.assertTrue(reply.endswith("\n\n"), (path, reply))
                self.assertNotIn("\n\n", reply[:-2] if reply != "\n\n" else "", (path, reply))
            self.assertTrue(states[path].startswith("shown "), (path, states[path]))
        self.assertEqual(items["wizard.body.progress"], "25%\n\n")
        self.assertIn("element Superbox\n", states["wizard.body.search"])
        self.assertEqual(items["wizard.body.pages"], "0:One\n1:Two\n\n")
        self.assertEqual(items["wizard.body.note"], "\n\n")

    def test_the_password_moves_between_the_edits_of_the_clear_text_field(self):
        fixture = self.start()
        ui = fixture.client()
        row = "wizard.body.secret."
        self.assertEqual(ui.command("settext %shidden s3cret" % row), ["1"])
        self.assertEqual(ui.command("click %sclearObsBtn" % row), ["1"])
        self.assertIn("value s3cret", ui.command("state %sclear" % row))
        self.assertEqual(ui.command("click %sclearObsBtn" % row), ["1"])
        # Hidden again: the plain edit keeps no copy.
        self.assertIn("value ", ui.command("state %sclear" % row))
        self.assertIn("value <hidden>", ui.command("state %shidden" % row))


class StateReaderTest(unittest.TestCase):
    """The readers of a "state" reply that the tests share, on replies as
    the elements write them (MuElement::describe and its kinds)."""

    EDIT = ["shown 1", "enabled 1", "locked 0", "pos 12,-3", "size 200,24", "label Two lines", "of label",
            "element Edit", "type plain", "value  spaced ", "valuestr x"]
    HIDDEN = ["shown 0", "enabled 0", "locked 0", "pos 0,0", "size 0,0", "element Static", "type Normal", "bold 0"]

    def test_each_reader_on_a_table_of_replies(self):
        cases = [
            # (reply, shown, pos, size, label, value, valuestr)
            (self.EDIT, True, (12, -3), (200, 24), "Two lines\nof label", " spaced ", "x"),
            (self.HIDDEN, False, (0, 0), (0, 0), "", None, None),
            # A label that is empty, and the label's text "element" ends
            # nothing unless it starts a line.
            (["shown 1", "pos 1,2", "size 3,4", "label ", "element Button"], True, (1, 2), (3, 4), "", None, None),
            (["shown 1", "pos 1,2", "size 3,4", "label an element Text", "value 0"], True, (1, 2), (3, 4),
             "an element Text\nvalue 0", "0", None),
        ]
        for reply, shown, pos, size, label, value, valuestr in cases:
            with self.subTest(reply=reply):
                self.assertIs(mui_client.shown(reply), shown)
                self.assertEqual(mui_client.pair(reply, "pos"), pos)
                self.assertEqual(mui_client.pair(reply, "size"), size)
                self.assertEqual(mui_client.label(reply), label)
                self.assertEqual(mui_client.value(reply), value)
                self.assertEqual(mui_client.value(reply, "valuestr"), valuestr)

    def test_a_failure_or_an_empty_reply_has_nothing_to_read(self):
        for reply in (["0"], []):
            with self.subTest(reply=reply):
                self.assertFalse(mui_client.shown(reply))
                with self.assertRaisesRegex(KeyError, "no 'pos' line"):
                    mui_client.pair(reply, "pos")
                self.assertEqual(mui_client.label(reply), "")
                self.assertIsNone(mui_client.value(reply))


class ElementRectTest(unittest.TestCase):
    """An element's rectangle in its window from the "state" replies of it
    and its named ancestors, on a table of replies."""

    @staticmethod
    def element(x, y, w, h):
        return ["shown 1", "enabled 1", "locked 0", "pos %d,%d" % (x, y), "size %d,%d" % (w, h), "element Button"]

    def asker(self, replies):
        """Answers the table's reply to each command, and keeps the
        commands asked."""
        asked = []

        def ask(command):
            asked.append(command)
            return replies.get(command, ["0"])

        return ask, asked

    def test_the_named_ancestors_add_up_and_the_wizards_pages_lie_in_its_pager(self):
        replies = {
            # A box laid out by its own layouts.
            "state box.main": self.element(10, 20, 300, 200),
            "state box.main.buttons": self.element(5, 150, 290, 40),
            "state box.main.buttons.ok": self.element(200, 4, 80, 32),
            # The wizard, 600 wide and 500 high; its page 560 x 400 lies
            # in the pager, 20 from the sides and the bottom, whatever
            # the page's own position says.
            "state SetupDlg": self.element(0, 0, 600, 500),
            "state SetupDlg.settings": self.element(7, 9, 560, 400),
            "state SetupDlg.settings.pwd": self.element(30, 100, 400, 28),
            "state SetupDlg.settings.pwd.clear": self.element(0, 2, 360, 24),
        }
        cases = [
            (("box", "main.buttons.ok"), {}, (215, 174, 80, 32)),
            (("box", "main.buttons.ok"), {"origin": (1000, 300)}, (1215, 474, 80, 32)),
            (("box", "main"), {"origin": (1, 2), "scale": 2}, (21, 42, 600, 400)),
            (("SetupDlg", "settings"), {}, (20, 80, 560, 400)),
            (("SetupDlg", "settings.pwd.clear"), {}, (50, 182, 360, 24)),
            (("SetupDlg", "settings.pwd.clear"), {"origin": (100, 50), "scale": 2}, (200, 414, 720, 48)),
        ]
        for args, options, rect in cases:
            with self.subTest(args=args, options=options):
                ask, _ = self.asker(replies)
                self.assertEqual(mui_client.element_rect(ask, *args, **options), rect)
        self.assertEqual(mui_client.centre((215, 174, 80, 32)), (255, 190))
        self.assertEqual(mui_client.centre((20, 80, 5, 3)), (22, 81))

    def test_an_element_gone_along_the_path_raises_key_error(self):
        ask, asked = self.asker({"state box.main": self.element(10, 20, 300, 200)})
        with self.assertRaisesRegex(KeyError, "no 'pos' line in \\['0'\\]"):
            mui_client.element_rect(ask, "box", "main.gone")
        self.assertEqual(asked, ["state box.main", "state box.main.gone"])


if __name__ == "__main__":
    unittest.main()
