"""Child processes that the kernel kills when the test process ends, and
not before.

A child started with PR_SET_PDEATHSIG SIGKILL is killed when its parent
ends, and its parent is the thread that forked it, not the process: a
child forked from a thread that ends (a threading.Thread, a pool's worker)
would be killed then, while the test still uses it.  So every child that
must end with the test process, however it ends (SIGKILL included), is
forked here, from the spawner: one thread per process, never ended (a
daemon thread waiting for the next start), which ends only with the
process, and then the kernel kills its children.  A process forked from
this one starts a spawner of its own on its first start.  The C++ tools
fork theirs the same way (testing/Spawner.h).

    process = spawner.popen([executable, ...], stdout=log, preexec_fn=setup)

`popen` takes what subprocess.Popen takes and answers the Popen: a child
of this process, which any thread may wait for or signal.

`on_a_thread_that_ends` runs a call on a thread that has ended when it
returns, as a test of such a child needs.
"""

import concurrent.futures
import ctypes
import os
import queue
import signal
import subprocess
import threading
import time

from yarltest import bounds

_PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)

# The process the spawner belongs to and its queue of starts, once one
# runs.
_spawner = None
_starting = threading.Lock()


def _reset_in_child():
    # A fork may copy the lock held by another thread, which the child
    # has not: it starts with a lock of its own (and, by the process id,
    # a spawner of its own).
    global _starting
    _starting = threading.Lock()


os.register_at_fork(after_in_child=_reset_in_child)


def _serve(starts):
    while True:
        start, future = starts.get()
        if not future.set_running_or_notify_cancel():
            continue
        try:
            future.set_result(start())
        except BaseException as e:
            future.set_exception(e)


def _starts():
    """The spawner's queue, the spawner started first when this process
    has none running."""
    global _spawner
    with _starting:
        if _spawner is None or _spawner[0] != os.getpid():
            starts = queue.SimpleQueue()
            thread = threading.Thread(target=_serve, args=(starts,), name="spawner", daemon=True)
            # Started with every signal blocked, which it keeps: a signal
            # sent to the process goes to a thread that expects it, and
            # none interrupts the spawner's wait.
            previous = signal.pthread_sigmask(signal.SIG_BLOCK, signal.valid_signals())
            try:
                thread.start()
            finally:
                signal.pthread_sigmask(signal.SIG_SETMASK, previous)
            _spawner = (os.getpid(), starts)
        return _spawner[1]


def popen(args, preexec_fn=None, **popen_args):
    """subprocess.Popen(args, **popen_args), forked from the spawner.  In
    the child, before `preexec_fn` and the exec: the signal mask of the
    calling thread (not the spawner's, which blocks every signal, and
    blocked signals survive exec), and the death signal, SIGKILL.  A child
    whose spawner ended before that was in place exits with 126 at once:
    it belongs to no test any more."""
    parent = os.getpid()
    mask = signal.pthread_sigmask(signal.SIG_BLOCK, [])

    def in_child():
        signal.pthread_sigmask(signal.SIG_SETMASK, mask)
        if _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0) != 0 or os.getppid() != parent:
            os._exit(126)
        if preexec_fn is not None:
            preexec_fn()

    future = concurrent.futures.Future()
    _starts().put((lambda: subprocess.Popen(args, preexec_fn=in_child, **popen_args), future))
    return future.result()


def on_a_thread_that_ends(call, deadline=bounds.STEP):
    """Runs `call` on a thread of its own and answers its result once that
    thread has ended as the kernel sees it: its task gone from /proc, which
    the kernel removes only after it has signalled the children the thread
    forked (PR_SET_PDEATHSIG); a join alone returns before that.  What
    `call` raises is raised here; TimeoutError when the task outlives
    `deadline` seconds."""
    outcome = {}

    def run():
        outcome["tid"] = threading.get_native_id()
        try:
            outcome["result"] = call()
        except BaseException as e:
            outcome["error"] = e

    thread = threading.Thread(target=run)
    thread.start()
    thread.join()
    task = "/proc/self/task/%d" % outcome["tid"]
    end = time.monotonic() + deadline
    while os.path.exists(task):
        if time.monotonic() >= end:
            raise TimeoutError("the thread's task %s outlived %g s" % (task, deadline))
        time.sleep(0.001)
    if "error" in outcome:
        raise outcome["error"]
    return outcome["result"]
