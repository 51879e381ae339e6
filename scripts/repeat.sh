#!/usr/bin/env bash
# Runs chosen CTest tests of one flavour round after round, as CI's
# two-core machine would see them: pinned to two cores, beside busy loops
# pinned to the same cores, with the environment scripts/test.sh sets.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

usage() {
  cat <<EOF
usage: $0 [OPTION...] REGEX [-- CTEST ARGUMENT...]
Runs the CTest tests that REGEX selects (as ctest -R) ROUNDS times, each
round one ctest run pinned to CPUS beside BUSY busy loops pinned to the
same cores (one to each core of CPUS in turn), and stops at the first
round that fails, printing its output.  At the end it says how many
rounds ran and how many passed; the exit status is 0 only when every
round passed.

  --flavour plain|sanitize  the tree and test environment (default: sanitize,
                            what CI runs)
  --rounds N                rounds to run (default: 20)
  --cpus LIST               the cores, as taskset -c takes them (default: 0,1)
  --busy N                  busy loops beside the tests (default: one per core
                            of CPUS; 0 for none)
  --jobs N                  tests run at once in a round, ctest -j (default:
                            the number of cores of CPUS, as CI runs them)
  --build                   build the flavour first (scripts/build.sh);
                            without it nothing is built: the tree is run as
                            it is
  -h, --help                this text

The tree is build/<flavour>, or YARL_BUILD_DIR.  Arguments after -- go to
every ctest run (say, -E to leave tests out).  The busy loops end when this
script ends, however it ends.
EOF
}

flavour=sanitize rounds=20 cpus=0,1 busy="" jobs="" build=0
while [ $# -gt 0 ]; do
  case "$1" in
    --flavour) flavour="${2:?--flavour needs a value}"; shift 2 ;;
    --rounds) rounds="${2:?--rounds needs a value}"; shift 2 ;;
    --cpus) cpus="${2:?--cpus needs a value}"; shift 2 ;;
    --busy) busy="${2:?--busy needs a value}"; shift 2 ;;
    --jobs) jobs="${2:?--jobs needs a value}"; shift 2 ;;
    --build) build=1; shift ;;
    -h | --help) usage; exit 0 ;;
    --) break ;;
    -*) echo "$0: unknown option $1" >&2; usage >&2; exit 2 ;;
    *) break ;;
  esac
done
if [ $# -eq 0 ] || [ "$1" = -- ]; then
  echo "$0: no REGEX given" >&2
  usage >&2
  exit 2
fi
regex="$1"
shift
extra=()
if [ $# -gt 0 ]; then
  if [ "$1" != -- ]; then
    echo "$0: unexpected argument $1" >&2
    exit 2
  fi
  shift
  extra=("$@")
fi
case "$flavour" in
  plain | sanitize) ;;
  *) echo "$0: --flavour is plain or sanitize, not $flavour" >&2; exit 2 ;;
esac
for n in "$rounds" ${busy:+"$busy"} ${jobs:+"$jobs"}; do
  if ! [[ "$n" =~ ^[0-9]+$ ]]; then
    echo "$0: $n is no count" >&2
    exit 2
  fi
done

# The cores of CPUS one by one (taskset's list: 0,1 or 0-3 or 0,2-3), for
# the busy loops, which each take one core.
cores=()
IFS=, read -ra parts <<<"$cpus"
for part in "${parts[@]}"; do
  if [[ "$part" =~ ^([0-9]+)-([0-9]+)$ ]]; then
    for ((c = BASH_REMATCH[1]; c <= BASH_REMATCH[2]; c++)); do cores+=("$c"); done
  elif [[ "$part" =~ ^[0-9]+$ ]]; then
    cores+=("$part")
  else
    echo "$0: --cpus takes a list of cores such as 0,1 or 0-3, not $cpus" >&2
    exit 2
  fi
done
if [ ${#cores[@]} -eq 0 ]; then
  echo "$0: --cpus names no core" >&2
  exit 2
fi
taskset -c "$cpus" true || { echo "$0: cannot pin to cores $cpus" >&2; exit 2; }
busy="${busy:-${#cores[@]}}"
jobs="${jobs:-${#cores[@]}}"

if [ "$build" = 1 ]; then
  "$root/scripts/build.sh" "$flavour"
fi
. "$root/scripts/test-env.sh" "$flavour"
tree="${YARL_BUILD_DIR:-$root/build/$flavour}"
if [ ! -f "$tree/CTestTestfile.cmake" ]; then
  echo "$0: $tree holds no built tree (build it, or pass --build)" >&2
  exit 2
fi
cd "$tree"

# A pattern that selects nothing would pass every round.
selected=$(ctest -N -R "$regex" "${extra[@]}" | sed -n 's/^Total Tests: //p')
if [ "${selected:-0}" -eq 0 ]; then
  echo "$0: no test of $tree matches $regex" >&2
  exit 2
fi

work=$(mktemp -d)
loops=()
run=""
stop_loops() {
  local pid
  if [ -n "$run" ]; then
    kill -- "-$run" 2>/dev/null || true
  fi
  for pid in "${loops[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${loops[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  loops=()
  rm -rf "$work"
}
trap stop_loops EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# Each loop spins in user space and looks every so often whether this
# script still runs, so that even a script killed outright (no trap runs
# then) leaves no loop behind for long.
for ((i = 0; i < busy; i++)); do
  core="${cores[i % ${#cores[@]}]}"
  # shellcheck disable=SC2016 # the loop's own shell expands $1 and n
  taskset -c "$core" bash -c 'n=0; while :; do n=$((n + 1)); if [ $((n % 200000)) -eq 0 ] && ! kill -0 "$1" 2>/dev/null; then exit 0; fi; done' busy "$$" &
  loops+=("$!")
done

echo "$selected test(s) matching '$regex' in $tree ($flavour), $rounds round(s) on cores $cpus beside $busy busy loop(s), ctest -j $jobs"
passed=0
ran=0
for ((round = 1; round <= rounds; round++)); do
  ran=$round
  start=$SECONDS
  # In the background, so that a signal to this script ends the round at
  # once (a trap waits for a command in the foreground), and in a process
  # group of its own, so that the round's tests end with it.
  setsid taskset -c "$cpus" ctest -R "$regex" --output-on-failure -j "$jobs" "${extra[@]}" >"$work/round.out" 2>&1 &
  run=$!
  status=0
  wait "$run" || status=$?
  run=""
  if [ "$status" -eq 0 ]; then
    passed=$((passed + 1))
    echo "round $round of $rounds passed ($((SECONDS - start)) s)"
  else
    echo "round $round of $rounds FAILED ($((SECONDS - start)) s); its output:"
    cat "$work/round.out"
    echo "round $round of $rounds FAILED"
    break
  fi
done
echo "$ran round(s) ran, $passed passed"
[ "$passed" -eq "$rounds" ]
