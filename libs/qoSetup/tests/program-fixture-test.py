#!/usr/bin/env python3
"""program-fixture-test.py --build <folder> --scratch <folder> --key-dir <folder>

The whole-program fixture (program_fixture.py) killed with SIGKILL leaves
nothing behind: a child runs a test on it that starts the wizard (as root,
as CI runs) and waits; the child is killed, once as its runner would kill
it (the process it started, unshare) and once as the test's own Python
(PID 1 of its namespace), and then no process of its namespaces is left,
the wizard included, and with them its mounts.
"""

import json
import os
import shutil
import sys
import tempfile
import unittest

from yarltest import arguments
from yarltest import bounds
from yarltest import mui_client
from yarltest import program_fixture as pf
from yarltest import staging

SELF = os.path.abspath(__file__)
CHILD = "--child"
if sys.argv[-1:] == [CHILD]:
    # Before the arguments are taken off: the child starts itself again
    # with all of them.
    pf.enter_private_namespace()
ARGS = arguments.parse("build", "scratch", "key_dir")
NAMED_ARGS = ["--build", ARGS.build, "--scratch", ARGS.scratch, "--key-dir", ARGS.key_dir]
REPORT_VARIABLE = "YARL_FIXTURE_REPORT"


def child():
    """A test on the fixture that starts the wizard, reports and waits."""
    # Opened before the fixture's own /tmp hides the report's folder.
    report = open(os.environ[REPORT_VARIABLE], "w")
    setup = pf.Setup(ARGS.build, ARGS.scratch, ARGS.key_dir)
    wizard = setup.start(name="wizard")
    ui = wizard.ui()
    ui.wait_for("state SetupDlg.initial", mui_client.shown, deadline=pf.DEADLINE)
    report.write(json.dumps(dict(staging.namespace_ids(), root=setup.root)) + "\n")
    report.close()
    # Not a wait for anything: the test kills it.
    pf.wait_until(lambda: False, 600, "being killed")


class FixtureKillTest(unittest.TestCase):
    def test_a_test_killed_with_sigkill_leaves_nothing_running_or_mounted(self):
        for init in (False, True):
            with self.subTest("the test's own Python" if init else "the process its runner started"):
                folder = tempfile.mkdtemp(prefix="fixture-kill-")
                self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
                # The child's start and its wizard's first page: more than
                # one step, each within a step's bound.
                process, facts = staging.start_reporting([sys.executable, SELF] + NAMED_ARGS + [CHILD], REPORT_VARIABLE,
                                                         folder, 2 * bounds.STEP)
                self.addCleanup(lambda p=process: p.poll() is None and (p.kill(), p.wait()))
                self.addCleanup(shutil.rmtree, facts["root"], ignore_errors=True)
                wizards = [pid for pid in staging.processes_in(facts)
                           if staging.read_text("/proc/%d/comm" % pid).strip() == pf.APP[:15]]
                self.assertEqual(len(wizards), 1)
                staging.kill_staging(process, facts, init)


if __name__ == "__main__":
    if sys.argv[1:] == [CHILD]:
        child()
    unittest.main()
