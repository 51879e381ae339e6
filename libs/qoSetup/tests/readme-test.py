#!/usr/bin/env python3
"""readme-test.py --build <folder> --scratch <folder> --key-dir <folder> --source <repository>

The README's walk through the running wizard, as a newcomer types it:
scripts/run.sh in the foreground (on this test's build tree), then every
`python3 testing/yarltest/mui_client.py ...` line of the README from a second
terminal, in the README's order, each answering what the README says;
run.sh's third line says that the wizard's window opened only once it shows
on the display DISPLAY names (an Xvfb the test starts), never for an error
box shown in its place; a second start by run.sh says that it handed over
to the running wizard only once it has (not when its argument is
refused); without a window the log's last line is the one the README
names.  What the program
does whatever starts it (Ctrl-C and a bad argument end it as the README
says) is checked on the program itself, started as the other
whole-program tests start it: every start through run.sh asks the build
whether the program is up to date, and one whose tree is configured with
its settings configures nothing again.  It runs in a private mount
namespace (program_fixture.py), so the wizard's folders are the test's
own.
"""

import os
import re
import shutil
import signal
import subprocess
import unittest

from yarltest import arguments
from yarltest import bounds
from yarltest import program_fixture as pf
from yarltest import staging

pf.enter_private_namespace()
ARGS = arguments.parse("build", "scratch", "key_dir", "source")
BUILD, SCRATCH, KEY_DIR, REPO = ARGS.build, ARGS.scratch, ARGS.key_dir, ARGS.source


def readme_blocks():
    with open(os.path.join(REPO, "README.md")) as f:
        text = f.read()
    return re.findall(r"```sh\n(.*?)```", text, re.S)


def readme_prose():
    """The README with its lines joined, as a reader takes its sentences."""
    with open(os.path.join(REPO, "README.md")) as f:
        return " ".join(f.read().split())


def commands_of(block):
    """The block's command lines without their comments."""
    return [line.split("#", 1)[0].strip() for line in block.splitlines() if line.split("#", 1)[0].strip()]


def flavour_of(build):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        return "sanitize" if re.search(r"^YARL_SANITIZE:BOOL=ON$", f.read(), re.M) else "plain"


class ReadmeTest(unittest.TestCase):
    def setUp(self):
        # The key lies beside the test's own copy of the program, for the
        # starts that do without run.sh.
        self.setup = pf.Setup(BUILD, SCRATCH, KEY_DIR)
        self.addCleanup(self.setup.close)
        self.env = dict(os.environ)
        # The README's walk is the headless one, whatever display the
        # caller has.
        self.env.pop("DISPLAY", None)
        self.env.update(self.setup.env())
        # CMake as run.sh finds it writes down how each start runs it.
        self.cmake_calls = os.path.join(self.setup.root, "cmake-calls")
        tools = os.path.join(self.setup.root, "tools")
        staging.write_file(os.path.join(tools, "cmake"), '#!/bin/sh\nprintf "%%s\\n" "$*" >> "%s"\nexec %s "$@"\n' % (
            self.cmake_calls, shutil.which("cmake")), 0o755)
        self.env["PATH"] = tools + ":" + self.setup.env()["PATH"] + ":" + os.environ.get("PATH", "")
        self.env["YARL_BUILD_DIR"] = BUILD
        self.env["YARL_FLAVOUR"] = flavour_of(BUILD)

    def run_script(self, command, *args):
        """The README's run command with arguments, in the foreground."""
        words = command.split()
        self.assertEqual(words[0], "scripts/run.sh")
        out = open(os.path.join(self.setup.root, "run.out"), "wb")
        err = open(os.path.join(self.setup.root, "run.err"), "wb")
        self.addCleanup(out.close)
        self.addCleanup(err.close)
        process = subprocess.Popen(
            [os.path.join(REPO, words[0])] + list(args) + ["LogDir=" + self.setup.logs], cwd=REPO, env=self.env,
            stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        self.addCleanup(lambda: process.poll() is None and (process.kill(), process.wait()))
        return process

    def wait_for_wizard(self):
        """Waits for the wizard run_script started: run.sh's first line
        comes after its build step, which builds the program first when
        the tree has changed since."""
        pf.wait_until(lambda: self.output("run.out"), bounds.BUILD, "run.sh's build step")
        pf.wait_until(lambda: "Listening on" in self.output("run.err"), what="the wizard")

    def cmake_calls_so_far(self):
        """The argument lines of every CMake that run.sh started, in
        order."""
        return self.output("cmake-calls").splitlines() if os.path.exists(self.cmake_calls) else []

    def output(self, name):
        with open(os.path.join(self.setup.root, name), errors="replace") as f:
            return f.read()

    def close_wizard(self, wizard):
        """Closes the wizard's window from a second terminal, as a person
        would, and waits for it to end with 0."""
        self.assertEqual(self.second_terminal("python3 testing/yarltest/mui_client.py close SetupDlg"), (0, ["1"]))
        self.assertEqual(wizard.wait(timeout=pf.DEADLINE), 0, self.output("run.err"))

    @staticmethod
    def end_wizard(wizard):
        """Ends a wizard a failed case left running: the next case's
        wizard would find this one."""
        if wizard.poll() is None:
            wizard.kill()
            wizard.wait()

    def second_terminal(self, command):
        words = command.split()
        result = subprocess.run(words, cwd=REPO, env=self.env, capture_output=True,
                                text=True, timeout=pf.DEADLINE)
        return result.returncode, result.stdout.splitlines()

    def test_the_readmes_walk_through_the_wizard(self):
        blocks = readme_blocks()
        first = commands_of(blocks[0])
        self.assertEqual(first[1], "scripts/test.sh [plain|sanitize]")
        run_command = first[0].replace("[ARGUMENT...]", "").strip()
        walk = [c for block in blocks for c in commands_of(block) if c.startswith("python3 testing/yarltest/mui_client.py")]
        self.assertEqual(len(walk), 7, walk)

        wizard = self.run_script(run_command)
        self.wait_for_wizard()
        lines = self.output("run.out").splitlines()
        self.assertEqual(lines[0], "Process %d" % wizard.pid)
        socket_path = "/tmp/.yarl-0/vuzovuvivovevada.MuiComms.%d" % wizard.pid
        self.assertEqual(lines[1], "Automation socket " + socket_path)
        self.assertTrue(os.path.exists(socket_path))
        self.assertIn("SetupComms: Listening on /tmp/.yarl-0/vuzovuvivovevada.SetupComms", self.output("run.err"))
        # The key lies beside the program it runs, not beside the build's.
        self.assertFalse(os.path.exists(os.path.join(BUILD, "TestFeaturesEnableKey")))

        # What each line answers, as the README says.
        def expect(command, status, lines):
            words = command.split()[2:]
            if words[0] == "dialogs":
                self.assertEqual(lines, ["0 SetupDlg", "1 aboutdlg"])
            elif words[:2] == ["state", "SetupDlg.initial"]:
                self.assertEqual(lines[0], "shown 1")
            elif words[0] in ("select", "click", "close"):
                self.assertEqual(lines, ["1"])
            elif words[:2] == ["state", "SetupDlg.error.detail"]:
                self.assertEqual(lines[0], "shown 1")
                self.assertIn("getaddrinfo", "\n".join(lines))
            self.assertEqual(status, 0, command)

        for command in walk:
            words = command.split()[2:]
            if words[:2] == ["state", "SetupDlg.error.detail"]:
                # The error page follows once the name has failed to resolve.
                pf.wait_until(lambda: self.second_terminal(command)[0] == 0, what="the error page")
            status, lines = self.second_terminal(command)
            expect(command, status, lines)
            if words[0] == "select":
                status, lines = self.second_terminal("python3 testing/yarltest/mui_client.py state SetupDlg.initial.install")
                self.assertIn("label Akzeptieren und installieren", lines)
        self.assertEqual(wizard.wait(timeout=pf.DEADLINE), 0, self.output("run.err"))
        # A failure answers 1; no wizard, 2.
        self.assertEqual(self.second_terminal("python3 testing/yarltest/mui_client.py dialogs")[0], 2)

    def test_the_third_line_says_a_window_opens_only_when_display_is_set(self):
        run_command = commands_of(readme_blocks()[0])[0].replace("[ARGUMENT...]", "").strip()
        # The README's run takes the display from its caller's DISPLAY.
        server = self.setup.start_display()
        window_line = "The wizard's window opened on display %s (Display=none runs it without one)" % server.display
        shows = "Showing windows on X display %s" % server.display
        for display, third in ((None, []), (server.display, [window_line])):
            with self.subTest(display=display):
                if display:
                    self.env["DISPLAY"] = display
                else:
                    self.env.pop("DISPLAY", None)
                wizard = self.run_script(run_command)
                try:
                    self.wait_for_wizard()
                    if display:
                        # Said once the window shows, not before.
                        pf.wait_until(lambda: len(self.output("run.out").splitlines()) > 2, what="the third line")
                        self.assertIn("A window shows on X display " + display, self.output("run.err"))
                    lines = self.output("run.out").splitlines()
                    self.assertEqual(lines[0], "Process %d" % wizard.pid)
                    self.assertEqual(lines[2:], third)
                    # The line says what the wizard does.
                    self.assertEqual(shows in self.output("run.err"), bool(display), self.output("run.err"))
                    self.close_wizard(wizard)
                finally:
                    self.end_wizard(wizard)
        # A box shown in the wizard's place (a bad argument's) is no
        # wizard's window: run.sh says nothing of it.  Its standard output
        # is a pipe here, which the watcher holds until it has handed on
        # the last line, so that all it said is read once the box has gone.
        self.env["DISPLAY"] = server.display
        err_path = os.path.join(self.setup.root, "box.err")
        with open(err_path, "wb") as err:
            box = subprocess.Popen(
                [os.path.join(REPO, run_command.split()[0]), "NoSuchSetting=1", "LogDir=" + self.setup.logs],
                cwd=REPO, env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=err)
        try:
            pf.wait_until(lambda: "A window shows on X display " + server.display in self.output("box.err"),
                          bounds.BUILD, "the error box")
        finally:
            # run.sh has become the program: the box goes, the watcher sees
            # its standard error end.
            box.kill()
            out, _ = box.communicate(timeout=pf.DEADLINE)
        self.assertEqual(out.decode().splitlines()[2:], [], self.output("box.err"))
        self.assertTrue(server.running())

    def test_a_second_start_says_it_handed_over_only_once_it_has(self):
        run_command = commands_of(readme_blocks()[0])[0].replace("[ARGUMENT...]", "").strip()
        handed_over = ("A wizard of yours already runs: this start handed over to it (its window comes to the front)"
                       " and ends")
        # The README quotes the line as run.sh prints it.
        self.assertIn('("%s ...")' % handed_over.split(" (")[0], readme_prose())
        wizard = self.setup.start()
        wizard.wait_for_log("Listening on")
        # (arguments, status, standard output, what standard error says)
        cases = (
            ([], 0, [handed_over], "SetupApp: Handed over to the running wizard"),
            # Refused before any hand-over: nothing is said of one.
            (["NoSuchSetting=1"], 1, [], "NoSuchSetting=1"),
        )
        for args, status, out, err in cases:
            with self.subTest(args=args):
                second = subprocess.run([os.path.join(REPO, run_command.split()[0])] + args +
                                        ["LogDir=" + self.setup.logs], cwd=REPO, env=self.env,
                                        stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                        timeout=bounds.BUILD + bounds.STEP)
                self.assertEqual(second.returncode, status, second.stderr)
                self.assertEqual(second.stdout.splitlines(), out, second.stderr)
                self.assertIn(err, second.stderr)
                # The running one carries on, and the README's walk still
                # reaches it.
                self.assertIsNone(wizard.process.poll())
        self.assertEqual(self.second_terminal("python3 testing/yarltest/mui_client.py close SetupDlg"), (0, ["1"]))
        self.assertEqual(wizard.wait(), 0, wizard.stderr())

    def test_without_a_window_the_last_log_line_is_the_readmes(self):
        run_command = commands_of(readme_blocks()[0])[0].replace("[ARGUMENT...]", "").strip()
        said = re.search(r'With `Display=none` \(`(scripts/run.sh Display=none)`\), or without a display, you see '
                         r'no window\. You see log lines, the last of them "([^"]*)", and then it waits\.',
                         readme_prose())
        self.assertIsNotNone(said)
        last = said.group(2).replace("<uid>", str(os.getuid()))
        server = self.setup.start_display()
        # Both ways the README names: no display, and one at hand but not
        # used.
        for display, args in ((None, []), (server.display, said.group(1).split()[1:])):
            with self.subTest(display=display, args=args):
                if display:
                    self.env["DISPLAY"] = display
                else:
                    self.env.pop("DISPLAY", None)
                wizard = self.run_script(run_command, *args)
                try:
                    self.wait_for_wizard()
                    # The automation answers from the wizard's loop: the
                    # lines of its start are all written by then.
                    _, shown = self.second_terminal("python3 testing/yarltest/mui_client.py state SetupDlg.initial")
                    self.assertEqual(shown[:1], ["shown 1"])
                    lines = self.output("run.err").splitlines()
                    # After the line's head: priority, time, host, program.
                    self.assertEqual(re.sub(r"^<\d+> \S+ \S+ vuzovuvivovevada\[\d+\]: ", "", lines[-1]), last,
                                     lines[-3:])
                    self.assertEqual(self.output("run.out").splitlines()[2:], [])
                    self.close_wizard(wizard)
                finally:
                    self.end_wizard(wizard)
        self.assertTrue(server.running())

    def test_a_start_with_nothing_to_build_configures_nothing(self):
        # The first start configures the tree only when it is new or was
        # configured with other settings; the second finds it configured.
        run_command = commands_of(readme_blocks()[0])[0].replace("[ARGUMENT...]", "").strip()
        for _ in range(2):
            before = len(self.cmake_calls_so_far())
            wizard = self.run_script(run_command)
            self.wait_for_wizard()
            self.assertEqual(self.second_terminal("python3 testing/yarltest/mui_client.py close SetupDlg"), (0, ["1"]))
            self.assertEqual(wizard.wait(timeout=pf.DEADLINE), 0, self.output("run.err"))
        calls = self.cmake_calls_so_far()[before:]
        # One build, with the program as its target, and nothing else.
        self.assertEqual([call.split()[0] for call in calls], ["--build"], calls)
        self.assertIn("--target vuzovuvivovevada", calls[0])

    def test_ctrl_c_ends_the_wizard_with_0(self):
        wizard = self.setup.start()
        wizard.wait_for_log("Listening on")
        status, lines = self.second_terminal("python3 testing/yarltest/mui_client.py state SetupDlg.nosuch")
        self.assertEqual((status, lines), (1, ["0"]))
        wizard.signal(signal.SIGINT)
        self.assertEqual(wizard.wait(), 0, wizard.stderr())
        self.assertIn("Got signal SIGINT", wizard.stderr())

    def test_a_bad_argument_ends_it_at_once_with_1(self):
        status, _, err = self.setup.run("NoSuchSetting=1", "LogDir=" + self.setup.logs)
        self.assertEqual(status, 1, err)
        self.assertIn("NoSuchSetting=1", err)


if __name__ == "__main__":
    unittest.main()
