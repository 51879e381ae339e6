#!/usr/bin/env bash
# Builds the program (the plain flavour) and runs the setup wizard in the
# foreground:   run.sh [ARGUMENT...]
#
# The wizard runs from build/<flavour>/run/, a folder holding the program,
# its Resources and the test-feature key, so that its automation socket
# listens and testing/yarltest/mui_client.py can drive it from a second terminal
# (the build's own folder stays without the key).  The process id and the
# socket's path come first; then the program logs to the terminal (level
# 30) and to its log file (level 100), set before the caller's arguments,
# which may change them.  Ctrl-C ends it.  When a wizard of the same user
# already runs, it says so: the new start hands over to the running one
# (which comes to the front) and ends at once.
#
# YARL_FLAVOUR (plain or sanitize) and YARL_BUILD_DIR choose another tree.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
flavour="${YARL_FLAVOUR:-plain}"
build="${YARL_BUILD_DIR:-$root/build/$flavour}"
# The build talks on standard error: standard output starts with the
# process id.
YARL_BUILD_DIR="$build" "$root/scripts/build.sh" "$flavour" --target vuzovuvivovevada >&2

run="$build/run"
mkdir -p "$run"
ln -f "$build/vuzovuvivovevada" "$run/vuzovuvivovevada" 2>/dev/null || cp -f "$build/vuzovuvivovevada" "$run/"
ln -sfn "$build/Resources" "$run/Resources"
cp -f "$root/qocore/base/qoutil/tests/data/TestFeaturesEnableKey" "$run/"

# A wizard of this user that already runs answers on its single-instance
# socket with its version word: this start then only brings it forward.
if python3 - "/tmp/.yarl-$(id -u)/vuzovuvivovevada.SetupComms" <<'PROBE' 2>/dev/null; then
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.settimeout(5)
s.connect(sys.argv[1])
sys.exit(0 if s.recv(4) == bytes.fromhex("5e7cbc03") else 1)
PROBE
  echo "A wizard of yours already runs: this start hands over to it (its window comes to the front) and ends"
  exec "$run/vuzovuvivovevada" 'Log=*:stderr:30,*:file:100' "$@"
fi

echo "Process $$"
echo "Automation socket /tmp/.yarl-$(id -u)/vuzovuvivovevada.MuiComms.$$"
# The third line of standard output says that the wizard's window opened
# once the wizard's log says it is ordered front and then that a window
# shows on the display, never before: a display that does not answer, or
# has no visual the wizard can draw in, shows none, and a box shown in
# its place (a bad argument's) is no wizard's window.  The log goes on to
# standard error through the watcher, which outlives Ctrl-C so that the
# wizard's last lines still arrive.
exec "$run/vuzovuvivovevada" 'Log=*:stderr:30,*:file:100' "$@" 2> >(
  trap '' INT TERM
  wizard= said=
  while IFS= read -r line; do
    printf '%s\n' "$line" >&2
    if [[ "$line" == *"The wizard's window is ordered front"* ]]; then
      wizard=1
    elif [ -n "$wizard" ] && [ -z "$said" ] && [[ "$line" == *"A window shows on X display "* ]]; then
      echo "The wizard's window opened on display ${line##* } (Display=none runs it without one)"
      said=1
    fi
  done
)
