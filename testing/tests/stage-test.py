#!/usr/bin/env python3
"""stage-test.py --cloud-fixture <cloud_fixture>

The stage of the whole-program tests on its own: it runs; a program linked
against the build's core library runs inside, with a library it loads
from another mount than "/" copied in beside it; the test user exists only
there; `sudo -n` as that user runs the copied program, and only that one,
as root and keeps the sanitizer options; the stage sees its own processes
and kills them; a staged run past its time is ended and kills what it
started; a test killed with SIGKILL leaves nothing of its stage running
or mounted; an attached run (a person's, at a terminal) ended by Ctrl-C or
by SIGTERM cleans up and returns only once nothing of its stage is left,
its mount folder removed; a stage started on a thread that ends runs
on, and ends when its test is killed; and the machine is untouched
afterwards.  As an ordinary user the stage refuses with a clear message.
"""

import contextlib
import json
import os
import pwd
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import unittest

from yarltest import arguments
from yarltest import bounds
from yarltest import stage as S
from yarltest import staging

ARGS = arguments.parse("cloud_fixture")
CLOUD_FIXTURE = ARGS.cloud_fixture
SELF = [os.path.abspath(__file__)] + ARGS.named

USER = "yarlstage"
REPORT_VARIABLE = "YARL_STAGE_REPORT"
PROBE = "/etc/yarl-stage-probe"
# Fixed system paths the stage writes; the host's stay as they were.
SYSTEM_PATHS = ["/etc/yarl/CloudConfig.pkg", "/usr/sbin/installer", "/Library", PROBE, S.STAGE_DIR,
                S.SUDOERS_RULE]
# A staged run of several steps, each bounded by one step's bound.
RUN_BOUND = 2 * bounds.STEP
SUDO_ENV = {"PATH": "/usr/bin:/bin", "HOME": "/home/" + USER, "ASAN_OPTIONS": "probe=1", "UBSAN_OPTIONS": "",
            "OTHER": "dropped"}


def inner(stage):
    """Inside the namespace: builds the stage, probes it and prints what it
    found as JSON."""
    facts = {}
    try:
        env = stage.copy("/usr/bin/env", S.BIN_DIR + "/env")
        # A library on another mount than "/" (the stage's own tmpfs), as
        # a build tree on another disk would be: the overlay does not show
        # it, so the copy brings it in.
        elsewhere = os.path.join(stage.mount, "elsewhere")
        os.mkdir(elsewhere)
        libz = [line.split()[2] for line in subprocess.run(["ldd", CLOUD_FIXTURE], stdout=subprocess.PIPE,
                                                           text=True, check=True).stdout.splitlines()
                if line.split()[0] == "libz.so.1"][0]
        shutil.copy(libz, elsewhere)
        os.environ["LD_LIBRARY_PATH"] = elsewhere
        fixture = stage.copy(CLOUD_FIXTURE, S.BIN_DIR + "/cloud_fixture")
        del os.environ["LD_LIBRARY_PATH"]
        stage.enter()
        for path in ("/etc/yarl/CloudConfig.pkg", "/usr/sbin/installer", "/Library/probe", PROBE):
            stage.write(path, "probe\n")
        account = stage.add_user(USER)
        stage.allow_sudo(USER, env)
        facts["uid"] = account.pw_uid
        facts["home"] = os.path.isdir(account.pw_dir) and os.stat(account.pw_dir).st_uid == account.pw_uid
        loaded = dict(os.environ, LD_LIBRARY_PATH=elsewhere)
        facts["fixture"] = subprocess.run([fixture], stderr=subprocess.PIPE, text=True, timeout=bounds.STEP,
                                          env=loaded).stderr
        facts["libz"] = [line.split()[2] for line in subprocess.run(
            ["ldd", fixture], stdout=subprocess.PIPE, text=True, timeout=bounds.STEP, env=loaded).stdout.splitlines()
            if line.split()[0] == "libz.so.1"]
        facts["elsewhere"] = elsewhere

        def as_user(*args):
            process = stage.start_as(account, args, SUDO_ENV, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True)
            out, err = process.communicate(timeout=bounds.STEP)
            return {"status": process.returncode, "out": out, "err": err}

        facts["id"] = as_user("/usr/bin/id", "-u")
        facts["sudoId"] = as_user("/usr/bin/sudo", "-n", env, "/usr/bin/id", "-u")
        facts["sudoEnv"] = as_user("/usr/bin/sudo", "-n", env)
        facts["sudoOther"] = as_user("/usr/bin/sudo", "-n", "/usr/bin/id", "-u")
        # A process of the user's that stays until the stage kills it.
        stays = stage.start_as(account, ["/usr/bin/tail", "-f", "/dev/null"], SUDO_ENV)
        facts["seen"] = S.wait_until(lambda: stays.pid in stage.stage_processes(), bounds.STEP, "the process")
        facts["parentSeen"] = os.getppid() in stage.stage_processes()
        facts["sanitizer"] = stage.sanitizer_environment()
        facts["namespaces"] = staging.namespace_ids()
    finally:
        stage.close()
    facts["after"] = stage.stage_processes()
    print(json.dumps(facts))
    return 0


def killable(stage):
    """Inside the namespaces: starts a process as root, and one as root
    through the test user's sudo, writes a line of the namespaces' ids and
    the mount point to the file $YARL_STAGE_REPORT, and waits to be
    killed."""
    try:
        # Opened before the chroot, which hides the host's folders.
        report = open(os.environ[REPORT_VARIABLE], "w")
        env = stage.copy("/usr/bin/env", S.BIN_DIR + "/env")
        stage.enter()
        account = stage.add_user(USER)
        stage.allow_sudo(USER, env)
        stage.start(["/usr/bin/tail", "-f", "/dev/null"])
        stage.start_as(account, ["/usr/bin/sudo", "-n", env, "/usr/bin/tail", "-f", "/dev/null"], SUDO_ENV)
        S.wait_until(lambda: len([p for p in stage.stage_processes()
                                      if S.Stage.command_line(p)[:1] == ["/usr/bin/tail"]]) == 2, bounds.STEP,
                         "both processes")
        report.write(json.dumps(dict(staging.namespace_ids(), mount=stage.mount)) + "\n")
        report.close()
        # Not a wait for anything: the test kills it.
        S.wait_until(lambda: False, 600, "being killed")
    finally:
        stage.close()
    return 0


def hang(stage):
    """Inside the namespace: starts a process, then waits for ever."""
    try:
        stage.enter()
        stage.start(["/usr/bin/tail", "-f", "/dev/null"])
        print("STAYS %s" % json.dumps(staging.namespace_ids()), flush=True)
        # Not a wait for anything: the run's time-out ends it.
        S.wait_until(lambda: False, 600, "nothing")
    finally:
        stage.close()
    return 0


def remove_empty_folder(path):
    """Removes the folder if it is there and empty, and never anything in
    it: a stage's mount point, whose tmpfs lies in the stage's mount
    namespace alone."""
    with contextlib.suppress(OSError):
        os.rmdir(path)


class StageTest(unittest.TestCase):
    def test_the_stage_runs_its_user_and_sudo_and_leaves_the_machine_as_it_was(self):
        before = {path: os.path.lexists(path) for path in SYSTEM_PATHS}
        # More than any one wait inside, so that one of those names what
        # did not come.
        done = S.run_in_namespace(SELF + ["--inner"], timeout=RUN_BOUND)
        self.assertEqual(done.returncode, 0, done.stderr)
        facts = json.loads(done.stdout.splitlines()[-1])

        self.assertGreaterEqual(facts["uid"], 1000)
        self.assertTrue(facts["home"])
        self.assertIn("usage: cloud_fixture", facts["fixture"])
        self.assertEqual(facts["libz"], [facts["elsewhere"] + "/libz.so.1"])
        self.assertEqual(facts["id"]["out"], "%d\n" % facts["uid"])
        self.assertEqual((facts["sudoId"]["status"], facts["sudoId"]["out"]), (0, "0\n"), facts["sudoId"]["err"])
        variables = dict(line.split("=", 1) for line in facts["sudoEnv"]["out"].splitlines())
        self.assertEqual((variables["USER"], variables["ASAN_OPTIONS"]), ("root", "probe=1"))
        self.assertNotIn("OTHER", variables)
        # The rule names the copied program only.
        self.assertNotEqual(facts["sudoOther"]["status"], 0)
        self.assertEqual(facts["sudoOther"]["out"], "")
        self.assertTrue(facts["seen"])
        self.assertFalse(facts["parentSeen"])
        self.assertEqual(facts["after"], [])
        inherited = os.environ.get("ASAN_OPTIONS")
        self.assertEqual(facts["sanitizer"]["ASAN_OPTIONS"],
                         (inherited + ":" if inherited else "") + "log_path=%s/asan" % S.SANITIZER_DIR)

        with self.assertRaises(KeyError):
            pwd.getpwnam(USER)
        self.assertEqual({path: os.path.lexists(path) for path in SYSTEM_PATHS}, before)
        # Nothing of the stage is left: no process, and so no mount.
        self.assertEqual(done.namespaces, facts["namespaces"])
        self.assertEqual(done.left, [])

    def test_a_run_past_its_time_is_ended_and_kills_what_it_started(self):
        # The time-out under test: long enough for the stage to start its
        # process on a loaded machine, and no longer, as the run always
        # lasts it.
        with self.assertRaises(S.StageError) as raised:
            S.run_in_namespace(SELF + ["--hang"], timeout=15)
        text = str(raised.exception)
        self.assertIn("did not end within 15 s", text)
        self.assertIn("stage: ended by signal %d" % signal.SIGTERM, text)
        self.assertEqual(json.loads(text.split("STAYS ")[1].splitlines()[0]), raised.exception.namespaces)
        self.assertEqual(raised.exception.left, [])

    def test_a_test_killed_with_sigkill_leaves_nothing_of_its_stage(self):
        # The test process itself, and the staged script (PID 1 of its
        # namespace), killed from outside.
        for init in (False, True):
            with self.subTest("the staged script" if init else "the test"):
                folder = tempfile.mkdtemp(prefix="stage-kill-")
                self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
                process, facts = staging.start_reporting([sys.executable] + SELF + ["--killable"], REPORT_VARIABLE,
                                                         folder, RUN_BOUND)
                self.addCleanup(lambda p=process: p.poll() is None and (p.kill(), p.wait()))
                # A SIGKILL leaves the mount point's empty folder behind.
                self.addCleanup(remove_empty_folder, facts["mount"])
                # unshare, the staged script, the process as root, sudo and
                # its child.
                self.assertGreaterEqual(len(staging.processes_in(facts)), 5)
                staging.kill_staging(process, facts, init)
                self.assertFalse(os.path.ismount(facts["mount"]))

    def test_a_stage_started_on_a_thread_that_ends_runs_until_its_test_is_killed(self):
        # A test process starts a namespace (staging.start_in_namespace) on
        # its own thread, or on one that waits until the namespace's PID 1
        # runs and then ends; names the namespace's ids; and is killed.
        cases = [("its own thread", "process, init = start()"),
                 ("a thread that ended", "process, init = spawner.on_a_thread_that_ends(start)")]
        for what, start in cases:
            with self.subTest(what):
                script = textwrap.dedent("""
                    import json, subprocess, sys, time
                    from yarltest import spawner, staging

                    def start():
                        process = staging.start_in_namespace(["tail", "-f", "/dev/null"], stdin=subprocess.DEVNULL)
                        init = staging.wait_until(lambda: staging.init_of(process) or process.poll() is not None,
                                                  %r, "the namespace's PID 1")
                        if init is True:
                            sys.exit("the namespace ended with %%d" %% process.returncode)
                        return process, init

                    """ % bounds.STEP) + start + textwrap.dedent("""
                    print(json.dumps(staging.namespace_ids(init)), flush=True)
                    time.sleep(600)
                    """)
                test = subprocess.Popen([sys.executable, "-c", script], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, text=True)
                self.addCleanup(lambda p=test: p.poll() is None and (p.kill(), p.wait()))
                self.addCleanup(test.stdout.close)
                self.assertTrue(select.select([test.stdout], [], [], bounds.STEP)[0], "the test named no namespace")
                line = test.stdout.readline()
                self.assertTrue(line, "the test named no namespace (status %s)" % test.poll())
                ids = json.loads(line)
                # unshare and PID 1 run on after the thread's end ...
                self.assertGreaterEqual(len(staging.processes_in(ids)), 2)
                # ... and end with the test.
                staging.kill_staging(test, ids, init=False)

    def test_an_attached_run_ended_by_ctrl_c_or_sigterm_leaves_nothing_of_its_stage(self):
        # Ctrl-C reaches the terminal's whole process group; SIGTERM the
        # runner alone.
        cases = [("Ctrl-C", lambda p: os.killpg(p.pid, signal.SIGINT), S.INTERRUPTED_STATUS, "Ctrl-C"),
                 ("SIGTERM", lambda p: p.terminate(), 1, "signal %d" % signal.SIGTERM)]
        for what, end, status, reason in cases:
            with self.subTest(what):
                folder = tempfile.mkdtemp(prefix="stage-attached-")
                self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
                output = os.path.join(folder, "output")
                # As at a terminal: a process group of its own, which
                # Ctrl-C reaches whole, and SIGINT not ignored (Python
                # keeps it ignored when started so, as a background job
                # is).
                process, facts = staging.start_reporting(
                    [sys.executable] + SELF + ["--attached"], REPORT_VARIABLE, folder, RUN_BOUND,
                    start_new_session=True, preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
                # Should the runner be killed below, its own end never
                # removes the mount point: the tmpfs on it lies in the
                # stage's mount namespace alone, so here it is an empty
                # folder.
                self.addCleanup(remove_empty_folder, facts["mount"])
                self.addCleanup(lambda p=process: p.poll() is None and (p.kill(), p.wait()))
                # Held, so that no other staging's namespaces take their
                # numbers once they have ended.
                with staging.holding_namespaces(staging.init_of_namespace(facts)) as held:
                    self.assertEqual(held, {"pid": facts["pid"], "mnt": facts["mnt"]})
                    self.assertGreaterEqual(len(staging.processes_in(facts)), 5)
                    end(process)
                    self.assertEqual(process.wait(timeout=bounds.STEP), status, staging.read_text(output))
                    self.assertIn("stage: ended by " + reason, staging.read_text(output))
                    self.assertEqual(staging.processes_in(facts), [])
                self.assertFalse(os.path.exists(facts["mount"]))

    def test_an_ordinary_user_is_told_that_the_stage_needs_root(self):
        done = subprocess.run(["setpriv", "--reuid", "nobody", "--regid", "nogroup", "--clear-groups",
                               sys.executable] + SELF + ["--inner"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True, timeout=bounds.STEP)
        self.assertEqual(done.returncode, 1)
        self.assertIn("the stage needs root", done.stderr)


if __name__ == "__main__":
    scenarios = {"--inner": inner, "--hang": hang, "--killable": killable, "--attached": killable}
    if len(sys.argv) == 2 and sys.argv[1] in scenarios:
        scenario = sys.argv[1]
        sys.argv = SELF + [scenario]
        sys.exit(S.main(scenarios[scenario], timeout=RUN_BOUND, attached=scenario == "--attached"))
    unittest.main()
