#!/usr/bin/env bash
# Replays every fuzz target's corpus (its seeds and what make fuzz found) once
# through the target built with source coverage, and reports per target the
# lines and branches of the project's sources it reaches. Usage:
#   fuzz-coverage.sh COVERAGE_BUILD_DIR [FUZZ_BUILD_DIR]
# Writes COVERAGE_BUILD_DIR/report/T/index.html (every line with its count)
# and prints, per target, each source file it links with its lines and
# branches reached.
set -euo pipefail

cov=${1:?usage: fuzz-coverage.sh COVERAGE_BUILD_DIR [FUZZ_BUILD_DIR]}
fuzz=${2:-build/fuzz}
seeds=tests/fuzz/corpus
sources=(Core Platform Sim Tools Emu)

while read -r t _; do
  [ -n "$t" ] || continue
  corpora=("$seeds/$t")
  [ -d "$fuzz/corpus/$t" ] && corpora+=("$fuzz/corpus/$t")
  rm -f "$cov/$t.profraw"
  LLVM_PROFILE_FILE="$cov/$t.profraw" "$cov/bin/fuzz-$t" -runs=0 "${corpora[@]}" >"$cov/$t.log" 2>&1 || {
    echo "fuzz-coverage: replaying $t failed (see $cov/$t.log)" >&2
    exit 1
  }
  llvm-profdata merge -o "$cov/$t.profdata" "$cov/$t.profraw"
  files=()
  for s in "${sources[@]}"; do
    while IFS= read -r f; do files+=("$f"); done < <(find "$s" -name '*.cpp' | sort)
  done
  echo "== $t ($(find "${corpora[@]}" -type f | wc -l) inputs)"
  # Columns of llvm-cov's report: 8-10 lines (count, missed, cover), 11-13 branches.
  llvm-cov report "$cov/bin/fuzz-$t" -instr-profile="$cov/$t.profdata" "${files[@]}" 2>/dev/null |
    awk -v root="$PWD/" 'NR > 2 && $1 !~ /^-/ {
      name = $1 == "TOTAL" ? "all of them" : substr($1, index($1, root) == 1 ? length(root) + 1 : 1)
      printf "  %-36s lines %5s, %7s reached   branches %4s, %7s reached\n", name, $8, $10, $11, $13 }'
  llvm-cov show "$cov/bin/fuzz-$t" -instr-profile="$cov/$t.profdata" -format=html \
    -output-dir="$cov/report/$t" "${files[@]}" 2>/dev/null
done <"$cov/fuzz-targets.txt"
echo "line by line: $cov/report/TARGET/index.html"
