#!/usr/bin/env bash
# Builds one flavour and runs every test, the fuzz corpus replays included:
#   test.sh [plain|sanitize]   (default: plain)
# The tree is build/<flavour>, or YARL_BUILD_DIR, as scripts/build.sh has
# it.  The sanitize flavour runs with leak and initialisation-order checks
# on.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
flavour="${1:-plain}"
"$root/scripts/build.sh" "$flavour"

. "$root/scripts/test-env.sh" "$flavour"
cd "${YARL_BUILD_DIR:-$root/build/$flavour}"
ctest --output-on-failure -j "$(nproc)"
