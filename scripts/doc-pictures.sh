#!/usr/bin/env bash
# Takes the README's pictures (doc/initial-page.png, doc/settings-page.png)
# anew from the wizard's window on an Xvfb of their own:  doc-pictures.sh
# It builds the program and the road's tools (the plain flavour unless
# YARL_FLAVOUR says sanitize; YARL_BUILD_DIR names another tree) and runs
# scripts/doc-pictures.py, as root, as the whole-program tests run.  Open
# the pictures before committing them.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
flavour="${YARL_FLAVOUR:-plain}"
build="${YARL_BUILD_DIR:-$root/build/$flavour}"
YARL_BUILD_DIR="$build" "$root/scripts/build.sh" "$flavour" --target vuzovuvivovevada setup_resources cloud_fixture xinput
exec python3 "$root/scripts/doc-pictures.py" "$build"
