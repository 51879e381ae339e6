# shellcheck shell=bash
# The environment every test run has, sourced by scripts/test.sh and
# scripts/repeat.sh with the flavour as its argument:
#   . scripts/test-env.sh [plain|sanitize]
# glib allocates through malloc, so the leak checker sees what the text
# renderer's libraries keep (its slice allocator would hide it).
export G_SLICE=always-malloc
# The suites run headless whatever display the caller has; the tests that
# need one start their own X server.
unset DISPLAY
if [ "${1:-plain}" = sanitize ]; then
  export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
fi
