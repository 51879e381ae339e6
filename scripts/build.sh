#!/usr/bin/env bash
# Configures and builds one flavour: build.sh [plain|sanitize] [BUILD ARGUMENT...]
# The tree goes to build/<flavour> (YARL_BUILD_DIR names another folder).
# Further arguments go to `cmake --build` (say, --target <name>).  Warnings
# are errors in both flavours.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
flavour="${1:-plain}"
shift || true
# The sanitized flavour is also the checked one: without NDEBUG, so the
# debug-only checks (the loops' and timer manager's owner thread) run too.
# It compiles the test sources in batches (cmake/Yarl.cmake, YARL_TEST_UNITY),
# the plain flavour each on its own.
case "$flavour" in
  plain) sanitize=OFF type=RelWithDebInfo unity=OFF ;;
  sanitize) sanitize=ON type=Debug unity=ON ;;
  *) echo "usage: $0 [plain|sanitize] [BUILD ARGUMENT...]" >&2; exit 2 ;;
esac

"$root/scripts/deps.sh"
build="${YARL_BUILD_DIR:-$root/build/$flavour}"
# Configured when the tree is new or its cache holds other settings than
# these; otherwise the build itself runs CMake again when a CMakeLists.txt
# or a file it reads has changed (build.ninja depends on them), so that a
# build with nothing to do (scripts/run.sh's every start) configures
# nothing.
settings=("CMAKE_HOME_DIRECTORY:INTERNAL=$root" "CMAKE_GENERATOR:INTERNAL=Ninja" "CMAKE_BUILD_TYPE:STRING=$type"
  "YARL_WERROR:BOOL=ON" "YARL_SANITIZE:BOOL=$sanitize" "YARL_TEST_UNITY:BOOL=$unity")
held=$(grep -cxF -f <(printf '%s\n' "${settings[@]}") "$build/CMakeCache.txt" 2>/dev/null || true)
if [ ! -f "$build/build.ninja" ] || [ "$held" != "${#settings[@]}" ]; then
  cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE="$type" -DYARL_WERROR=ON -DYARL_SANITIZE="$sanitize" -DYARL_TEST_UNITY="$unity" >/dev/null
fi
cmake --build "$build" --parallel "$(nproc)" "$@"
