#pragma once
// yarl_test::forkFromSpawner: forks a child that the kernel kills
// (SIGKILL) when the test process ends, however it ends, and not before.
//
// A child started with PR_SET_PDEATHSIG is killed when its parent ends,
// and its parent is the thread that forked it, not the process: a child
// forked from a thread that ends (a std::thread, a std::async task, a
// pool's worker) would be killed then, while the test still uses it.  So
// every child that must end with the test process is forked from the
// spawner: one thread per process, never ended, which ends only with the
// process, and then the kernel kills its children.  A process forked from
// this one (which has no copy of the thread) starts a spawner of its own
// on its first call.  The Python tools fork theirs the same way
// (testing/yarltest/spawner.py).
//
//   const pid_t pid = yarl_test::forkFromSpawner([&] {
//     ::execv(argv[0], argv);   // in the child
//     ::_exit(127);
//   });
//
// The child is this process's own: any of its threads may wait for it
// (waitpid, pidfd_open) or signal it.

#include <sys/types.h>

#include <functional>

namespace yarl_test {

// Forks a child from the spawner and runs `inChild` in it, with the
// calling thread's signal mask (not the spawner's, which blocks every
// signal so that none sent to the process lands on it; blocked signals
// survive exec) and the death signal in place.  `inChild` runs in the
// child of a process with threads: it makes only the calls that are safe
// there (it allocates nothing) and ends by exec or _exit; should it
// return, the child exits with 127.  A child whose spawner ended before
// the death signal was in place exits with 126 at once: it belongs to no
// test any more.  Answers the child's process id, or -1 with errno set
// when the fork failed; throws std::system_error when no spawner can be
// started.
pid_t forkFromSpawner(const std::function<void()>& inChild);

}  // namespace yarl_test
