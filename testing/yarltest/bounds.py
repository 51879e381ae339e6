"""How long the tests wait, in one place.

A test waits for what it needs (a page shown, a window mapped, a log line,
an answer, a process's end, a transfer between two programs), polling it
or blocking on it, and never sleeps a fixed time instead.  A wait's bound
only turns a hang into a failure that names what did not come before
CTest's time-out ends the whole test: a test that passes never reaches
it, on a quiet machine or a busy one.  So a bound is not what the wait
takes but that times a margin that load does not eat:

    bounds.bound(alone)

bounds a wait for what takes at most `alone` seconds in the sanitized
build with the test run alone (pinned to two cores, `taskset -c 0,1`).
The waits of the whole-program tests take their bounds from here, named
by what they wait for; the xinput tool's waits take them in milliseconds
(`ms`).

A test asserts no speed: how long something takes is a benchmark's
(bench/, scripts/bench.sh and its table of targets), measured on a machine
kept quiet.  What a test may assert of time is an order (an answer came
while another client still held the server) or a floor a timer sets (the
loop ends no sooner than 500 ms after the launch).
"""

# At load 26 to 35 on six shared cores (busy loops beside a full run of
# the sanitized whole-program tests) a wait took up to about 20 times its
# time alone: a 4 MiB paste between two X clients took under 0.5 s alone
# and more than 10 s there.  Twice that.
MARGIN = 40


def bound(alone):
    """The bound of a wait for what takes at most `alone` seconds alone."""
    return alone * MARGIN


def ms(seconds):
    """A bound in whole milliseconds, as the xinput tool takes it."""
    return int(seconds * 1000)


# One step of a program under test: an answer of its automation socket, a
# page or a window shown, a line in its log, its end once asked, a paste
# of 4 MiB from another client, a screenshot that settles.  Each takes at
# most 1.5 s alone.
STEP = bound(1.5)
# scripts/run.sh's build step, up to its first line: with nothing to build
# a fraction of a second (it configures nothing then), but when the tree
# changed since the program was last built, what changed is compiled and
# the program linked again, which no margin of a step covers.  A build of
# everything takes longer than any test's time-out: CTest's ends such a
# wait first.
BUILD = 240
