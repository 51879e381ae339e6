#!/usr/bin/env bash
# The whole road of the setup wizard in a window on your X display, in the
# world of the end-to-end tests:
#
#   sudo --preserve-env=DISPLAY,XAUTHORITY scripts/demo.sh [--installer-fails] [--sign-up] [--proxy]
#
# It builds the program and the stage's helpers (the plain flavour, as the
# user who ran sudo, so the build tree stays theirs), then runs the stage
# (testing/yarltest/demo_stage.py): a throw-away copy of this machine with the mock
# cloud, the stage's installer and browser and a user of its own, who runs
# the wizard on your display.  It needs root for that, and a display of this
# machine (its socket in /tmp/.X11-unix, not TCP) with its X authority
# cookie ($XAUTHORITY, else ~/.Xauthority) unless it asks for none; without
# them it says so and ends with 1.  Closing the wizard, or Ctrl-C,
# ends everything.
#
#   --installer-fails   the installer ends with status 3: the error page
#   --sign-up           the stage's browser answers the sign-up portal
#                       (the free trial), not the sign-in one
#   --proxy             the download goes through a proxy of the stage's
#
# YARL_FLAVOUR (plain or sanitize) and YARL_BUILD_DIR choose another tree.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

usage() {
  echo "usage: sudo --preserve-env=DISPLAY,XAUTHORITY $0 [--installer-fails] [--sign-up] [--proxy]"
}
for option in "$@"; do
  case "$option" in
    --installer-fails | --sign-up | --proxy) ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done

if [ "$(id -u)" -ne 0 ]; then
  echo "demo.sh: the stage needs root (namespaces, mounts, chroot and a user of its own); run it as" >&2
  echo "  sudo --preserve-env=DISPLAY,XAUTHORITY scripts/demo.sh${*:+ $*}" >&2
  exit 1
fi
# The test tools' package (testing/yarltest), as CTest finds it.
export PYTHONPATH="$root/testing${PYTHONPATH:+:$PYTHONPATH}"
# The display and its cookie, before anything is built.
python3 -m yarltest.demo_stage check || exit 1

flavour="${YARL_FLAVOUR:-plain}"
build="${YARL_BUILD_DIR:-$root/build/$flavour}"
targets=(vuzovuvivovevada cloud_fixture fake_installed_server password_check)
# The packages as root (no sudo prompt); the build as the user who ran sudo.
"$root/scripts/deps.sh"
echo "Building the program and the stage's helpers in $build" >&2
if [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
  runuser -u "$SUDO_USER" -- env YARL_BUILD_DIR="$build" "$root/scripts/build.sh" "$flavour" --target "${targets[@]}" >&2
else
  YARL_BUILD_DIR="$build" "$root/scripts/build.sh" "$flavour" --target "${targets[@]}" >&2
fi

exec python3 -m yarltest.demo_stage run "$build" "$root" "$@"
