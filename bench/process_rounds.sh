#!/usr/bin/env bash
# Whole-process decode times, interleaved: every round runs each command
# once on each file, one process per decode, pinned to one core, the file
# already in the page cache. Prints the median wall time of each command per
# file in milliseconds, wall and CPU (user + system, less disturbed by other
# load on the machine than the wall time), and with CALLGRIND=1 also the instructions each
# command executes (valgrind --tool=callgrind), which stay the same however
# loaded the machine is.
#
#   bench/process_rounds.sh ROUNDS FILE... -- NAME=COMMAND...
#
# COMMAND is run as COMMAND INPUT OUTPUT.bmp; e.g.
#   bench/process_rounds.sh 7 a.png b.tif -- before=/tmp/old/zembo-convert after=build-rel/zembo-convert \
#     stb=build-rel/bench/stb_convert
set -euo pipefail
rounds=$1
shift
files=()
while [[ $# -gt 0 && $1 != -- ]]; do files+=("$1"); shift; done
shift
names=()
commands=()
for pair in "$@"; do names+=("${pair%%=*}"); commands+=("${pair#*=}"); done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
declare -A times cpu
for file in "${files[@]}"; do cat "$file" >/dev/null; done
for ((r = 0; r < rounds; ++r)); do
  for file in "${files[@]}"; do
    for i in "${!names[@]}"; do
      start=$(date +%s%N)
      /usr/bin/time -f '%U %S' -o "$out/time" taskset -c 1 ${commands[$i]} "$file" "$out/out.bmp" \
        >/dev/null 2>&1 || true
      end=$(date +%s%N)
      times["$file|${names[$i]}"]+="$(( (end - start) / 1000 )) "
      cpu["$file|${names[$i]}"]+="$(awk '{printf "%d", ($1 + $2) * 1e6}' "$out/time") "
    done
  done
done
median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{v[NR]=$1} END {printf "%.1f", v[int((NR+1)/2)]/1000}'; }
printf '%-40s' file
for name in "${names[@]}"; do printf '%12s' "$name ms"; done
for name in "${names[@]}"; do printf '%12s' "$name cpu"; done
[[ ${CALLGRIND:-0} == 1 ]] && for name in "${names[@]}"; do printf '%14s' "$name Minstr"; done
echo
for file in "${files[@]}"; do
  printf '%-40s' "$(basename "$file")"
  for name in "${names[@]}"; do printf '%12s' "$(echo "${times["$file|$name"]}" | median)"; done
  for name in "${names[@]}"; do printf '%12s' "$(echo "${cpu["$file|$name"]}" | median)"; done
  if [[ ${CALLGRIND:-0} == 1 ]]; then
    for i in "${!names[@]}"; do
      valgrind --tool=callgrind --callgrind-out-file="$out/cg" ${commands[$i]} "$file" "$out/out.bmp" \
        >/dev/null 2>"$out/cg.log" || true
      instructions=$(grep -o 'Collected : [0-9]*' "$out/cg.log" | grep -o '[0-9]*' || echo 0)
      printf '%14s' "$(awk -v n="$instructions" 'BEGIN {printf "%.1f", n / 1e6}')"
    done
  fi
  echo
done
