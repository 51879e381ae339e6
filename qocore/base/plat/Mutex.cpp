#include "qocore/base/plat/Mutex.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace plat {

namespace {

pthread_mutexattr_t* makeRecursiveAttr() noexcept {
  static pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  if (pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) != 0) {
    // Nothing better can be done this early: go on with a plain mutex.
    static const char kWarning[] = "WARNING: system libpthread has no recursive mutexes; deadlock may result.";
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, kWarning, sizeof(kWarning) - 1);
  }
  return &attr;
}

}  // namespace

const pthread_mutexattr_t* recursiveMutexAttr() noexcept {
  // Function-local, so a static initialiser of any library may use it
  // before this file's own initialisers have run.
  static const pthread_mutexattr_t* const attr = makeRecursiveAttr();
  return attr;
}

CondVar::CondVar() noexcept {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  // steady_clock is CLOCK_MONOTONIC, which the deadlines are read on.
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&cond_, &attr);
  pthread_condattr_destroy(&attr);
}

CondVar::~CondVar() { pthread_cond_destroy(&cond_); }

void CondVar::wait(Mutex& mutex) noexcept { pthread_cond_wait(&cond_, mutex.native()); }

bool CondVar::waitUntil(Mutex& mutex, std::chrono::steady_clock::time_point deadline) noexcept {
  using namespace std::chrono;
  // A deadline before the clock's start is as passed as one at it.
  const nanoseconds since = std::max(deadline.time_since_epoch(), nanoseconds::zero());
  timespec at;
  at.tv_sec = static_cast<time_t>(duration_cast<seconds>(since).count());
  at.tv_nsec = static_cast<long>((since % seconds(1)).count());
  return pthread_cond_timedwait(&cond_, mutex.native(), &at) != ETIMEDOUT;
}

void CondVar::notifyAll() noexcept { pthread_cond_broadcast(&cond_); }

}  // namespace plat
