#!/usr/bin/env bash
# CSV import benchmark: `connect` of a "csv" record through `morvo --stdio`
# against the sqlite3 CLI's `.import --csv` of the same file into :memory:,
# alternated in one run. Prints the median times, their ratio (target: at
# most 1.0) and Morvo's peak memory against the file size (target: at most 3).
#
#   bench/csv_import.sh [MORVO_BINARY] [ROWS] [RUNS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
morvo="${1:-$root/build/morvo}"
rows="${2:-1000000}"
runs="${3:-3}"
command -v sqlite3 >/dev/null || { echo "sqlite3 CLI not found" >&2; exit 1; }
[ -x "$morvo" ] || { echo "no binary at $morvo (build first)" >&2; exit 1; }

work="$(mktemp -d /tmp/morvo-bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT
csv="$work/orders.csv"
awk -v n="$rows" 'BEGIN {
  print "id,customer,email,city,amount,ordered_at"
  srand(42)
  split("Berlin Lisbon Osaka Nairobi Lima Quito", cities, " ")
  for (i = 1; i <= n; i++) {
    c = int(rand() * 100000)
    printf "%d,Customer %d,customer%d@example.com,%s,%.2f,2024-%02d-%02d\n",
      i, c, c, (i % 7 == 0 ? "\"Washington, D.C.\"" : cities[1 + i % 6]), rand() * 1000,
      1 + i % 12, 1 + i % 28
  }
}' > "$csv"
size=$(stat -c %s "$csv")

now_ns() { date +%s%N; }

# One Morvo import: prints "nanoseconds peak_kib".
morvo_once() {
  local start end line pid hwm
  coproc MORVO { exec "$morvo" --stdio; }
  pid=$MORVO_PID
  local request
  request=$(printf '{"id":1,"cmd":"connect","args":{"config":{"id":"b","name":"b","db_type":"csv","host":"","port":0,"username":"","password":"","database":"","filename":"%s"}}}' "$csv")
  start=$(now_ns)
  printf '%s\n' "$request" >&"${MORVO[1]}"
  IFS= read -r line <&"${MORVO[0]}"
  end=$(now_ns)
  hwm=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
  exec {MORVO[1]}>&-
  wait "$pid" || true
  case "$line" in *'"ok"'*) ;; *) echo "morvo failed: $line" >&2; exit 1 ;; esac
  echo "$((end - start)) $hwm"
}

cli_once() {
  local start end
  start=$(now_ns)
  sqlite3 :memory: ".import --csv $csv orders" "SELECT count(*) FROM orders;" >/dev/null
  end=$(now_ns)
  echo "$((end - start))"
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }

morvo_times=() cli_times=() peak=0
for ((r = 0; r < runs; r++)); do
  read -r t hwm < <(morvo_once)
  morvo_times+=("$t")
  (( hwm > peak )) && peak=$hwm
  cli_times+=("$(cli_once)")
done
m=$(printf '%s\n' "${morvo_times[@]}" | median)
c=$(printf '%s\n' "${cli_times[@]}" | median)
awk -v m="$m" -v c="$c" -v peak="$peak" -v size="$size" -v rows="$rows" 'BEGIN {
  printf "rows: %d, file: %.1f MiB\n", rows, size / 1048576
  printf "morvo connect (median): %.3f s\n", m / 1e9
  printf "sqlite3 .import (median): %.3f s\n", c / 1e9
  printf "ratio morvo/cli: %.2f (target <= 1.0)\n", m / c
  printf "morvo peak memory: %.1f MiB = %.2f x file size (target <= 3)\n", peak / 1024, peak * 1024 / size
}'
