#!/usr/bin/env bash
# Runs the robustness sweep: every fuzz target of the fuzz build at once, for
# SECONDS seconds of wall-clock time, on JOBS processes. Usage:
#   fuzz.sh SECONDS JOBS [BUILD_DIR]
# The firmware target runs for the whole time on at least half of the
# processes (its inputs are the slowest and reach the most code); the others
# run beside it, one process each, for the whole time if there are processes
# enough, else in rounds that share the time. Each target's corpus is its seeds (tests/fuzz/corpus/T)
# plus what earlier runs found (BUILD_DIR/corpus/T, shared by its processes).
# Logs go to BUILD_DIR/logs, findings (the input that failed) to
# BUILD_DIR/findings/T. Prints executions, executions per second and edges
# covered per target; exits 1 if any process found something.
set -euo pipefail

seconds=${1:?usage: fuzz.sh SECONDS JOBS [BUILD_DIR]}
jobs=${2:?usage: fuzz.sh SECONDS JOBS [BUILD_DIR]}
build=${3:-build/fuzz}
seeds=tests/fuzz/corpus
primary=firmware

case "$seconds$jobs" in *[!0-9]*) echo "fuzz.sh: SECONDS and JOBS are whole numbers" >&2; exit 2 ;; esac
[ "$seconds" -ge 1 ] && [ "$jobs" -ge 1 ] || { echo "fuzz.sh: SECONDS and JOBS are at least 1" >&2; exit 2; }
# One line per target: its name, then the libFuzzer options of its runs.
targets=()
declare -A options
while read -r name opts; do
  [ -n "$name" ] || continue
  targets+=("$name")
  options[$name]=$opts
done <"$build/fuzz-targets.txt"
[ ${#targets[@]} -gt 0 ] || { echo "fuzz.sh: no fuzz target in $build/fuzz-targets.txt" >&2; exit 2; }

rm -rf "$build/logs" "$build/findings"
mkdir -p "$build/logs"
pids=()
logs=()
trap 'kill $(jobs -p) 2>/dev/null || true' INT TERM

# Starts one fuzzing process of target $1 (process number $2) for $3 seconds.
start() {
  local t=$1 k=$2 secs=$3
  mkdir -p "$build/corpus/$t" "$build/findings/$t"
  # libFuzzer ends itself after -max_total_time; timeout only catches a
  # process that would not.
  # shellcheck disable=SC2086 # the options are separate words
  timeout -k 10 $((secs + 120)) "$build/bin/fuzz-$t" -max_total_time="$secs" -timeout=30 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/findings/$t/" ${options[$t]} \
    "$build/corpus/$t" "$seeds/$t" >"$build/logs/$t.$k.log" 2>&1 &
  pids+=($!)
  logs+=("$build/logs/$t.$k.log")
}

# The firmware target (the slowest inputs, the most code) gets the spare
# processes, and at least half of them; the other targets one process each,
# for the whole time if they fit beside it, else in rounds sharing the time.
n=${#targets[@]}
others=()
for t in "${targets[@]}"; do [ "$t" = "$primary" ] || others+=("$t"); done
declare -A workers seconds_of
if [ "$jobs" -lt 2 ] || [ ${#others[@]} -eq $n ]; then
  # No room for the firmware target beside the others: all in rounds.
  slots=$jobs primary_workers=0 others=("${targets[@]}")
else
  primary_workers=$((jobs - ${#others[@]}))
  half=$(((jobs + 1) / 2))
  [ "$primary_workers" -ge "$half" ] || primary_workers=$half
  slots=$((jobs - primary_workers))
fi
rounds=1
[ ${#others[@]} -eq 0 ] || rounds=$(((${#others[@]} + slots - 1) / slots))
round_seconds=$((seconds / rounds))
[ "$round_seconds" -ge 1 ] || round_seconds=1

failed=()
all_pids=()
all_logs=()
if [ "$primary_workers" -gt 0 ]; then
  workers[$primary]=$primary_workers
  seconds_of[$primary]=$seconds
  for ((k = 0; k < primary_workers; ++k)); do start "$primary" "$k" "$seconds"; done
  all_pids=("${pids[@]}")
  all_logs=("${logs[@]}")
fi
for ((i = 0; i < ${#others[@]}; i += slots)); do
  pids=()
  logs=()
  for t in "${others[@]:i:slots}"; do
    workers[$t]=1
    seconds_of[$t]=$round_seconds
    start "$t" 0 "$round_seconds"
  done
  for j in "${!pids[@]}"; do wait "${pids[$j]}" || failed+=("${logs[$j]}"); done
done
for j in "${!all_pids[@]}"; do wait "${all_pids[$j]}" || failed+=("${all_logs[$j]}"); done
pids=()

# The summary: executions of all a target's processes, and the edges its
# whole corpus covers (one pass over it) of all instrumented edges.
printf '%-15s %9s %8s %12s %9s %16s\n' target processes seconds executions exec/s "edges covered"
for t in "${targets[@]}"; do
  execs=0
  for log in "$build/logs/$t".*.log; do
    e=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    execs=$((execs + ${e:-0}))
  done
  pass=$("$build/bin/fuzz-$t" -runs=0 "$build/corpus/$t" "$seeds/$t" 2>&1 || true)
  cov=$(sed -n 's/.*INITED cov: \([0-9]*\).*/\1/p' <<<"$pass" | tail -n 1)
  total=$(sed -n 's/.*(\([0-9]*\) inline 8-bit counters).*/\1/p' <<<"$pass" | head -n 1)
  printf '%-15s %9s %8s %12s %9s %16s\n' "$t" "${workers[$t]}" "${seconds_of[$t]}" "$execs" $((execs / seconds_of[$t])) \
    "${cov:-?} of ${total:-?}"
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: FINDING; the processes' logs:" >&2
  printf '  %s\n' "${failed[@]}" >&2
  echo "the inputs (run one with build/fuzz/bin/fuzz-TARGET FILE):" >&2
  find "$build/findings" -type f -printf '  %p\n' >&2
  exit 1
fi
echo "fuzz: ${#targets[@]} targets, $seconds s, $jobs processes, no finding"
