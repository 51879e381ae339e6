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

# glib allocates through malloc, so the leak checker sees what the text
# renderer's libraries keep (its slice allocator would hide it).
export G_SLICE=always-malloc
# The suites run headless whatever display the caller has; the tests that
# need one start their own X server.
unset DISPLAY
if [ "$flavour" = sanitize ]; then
  export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
fi
cd "${YARL_BUILD_DIR:-$root/build/$flavour}"
ctest --output-on-failure -j "$(nproc)"
