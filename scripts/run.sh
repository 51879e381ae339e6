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
# already runs, the new start hands over to the running one (which comes to
# the front) and ends at once, and says so once it has: a start that
# refuses its arguments hands nothing over.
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

# Hands the wizard's standard error on and says on standard output what its
# log shows, never before it does: that this start handed over to a running
# wizard, or (the third line) that the wizard's window opened, once the log
# says it is ordered front and then that a window shows on the display.  A
# display that does not answer, or has no visual the wizard can draw in,
# shows none, and a box shown in its place (a bad argument's) is no
# wizard's window.  It outlives Ctrl-C so that the wizard's last lines
# still arrive.
watch_log() {
  trap '' INT TERM
  local line wizard='' said=''
  while IFS= read -r line; do
    printf '%s\n' "$line" >&2
    if [[ "$line" == *"SetupApp: Handed over to the running wizard"* ]]; then
      echo "A wizard of yours already runs: this start handed over to it (its window comes to the front) and ends"
    elif [[ "$line" == *"The wizard's window is ordered front"* ]]; then
      wizard=1
    elif [ -n "$wizard" ] && [ -z "$said" ] && [[ "$line" == *"A window shows on X display "* ]]; then
      echo "The wizard's window opened on display ${line##* } (Display=none runs it without one)"
      said=1
    fi
  done
}

# A wizard of this user that already runs answers on its single-instance
# socket with its version word: this start then prints no process id, and
# it is the program's log that tells whether it handed over.  run.sh stays
# until the watcher has handed on the last line, and ends with the
# program's status.
if python3 - "/tmp/.yarl-$(id -u)/vuzovuvivovevada.SetupComms" <<'PROBE' 2>/dev/null; then
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.settimeout(5)
s.connect(sys.argv[1])
sys.exit(0 if s.recv(4) == bytes.fromhex("5e7cbc03") else 1)
PROBE
  status=0
  { "$run/vuzovuvivovevada" 'Log=*:stderr:30,*:file:100' "$@" 2>&1 >&3 3>&- | watch_log 3>&-; } 3>&1 || status=$?
  exit "$status"
fi

echo "Process $$"
echo "Automation socket /tmp/.yarl-$(id -u)/vuzovuvivovevada.MuiComms.$$"
exec "$run/vuzovuvivovevada" 'Log=*:stderr:30,*:file:100' "$@" 2> >(watch_log)
