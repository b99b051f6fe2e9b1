#!/usr/bin/env bash
# Runs every suite against the servers that start-test-servers started.
# Each suite runs even when an earlier one failed; the status says whether all passed.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
jobs="${MORVO_JOBS:-$(nproc)}"
status=0

echo "== C++ tests (plain build)"
ctest --test-dir "$root/build" --output-on-failure -j "$jobs" || status=1
echo "== C++ tests (sanitizer build)"
ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs" || status=1

exit $status
