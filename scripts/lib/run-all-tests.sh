#!/usr/bin/env bash
# Runs every suite against the servers that start-test-servers started.
# Each suite runs even when an earlier one failed; the status says whether all passed.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
jobs="${MORVO_JOBS:-$(nproc)}"
export MORVO_REQUIRE_SERVERS=1
passed=0
failed=0

# suite NAME CMD...: runs one suite and counts it.
suite() {
  local name=$1
  shift
  echo "== $name"
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
}

suite "C++ tests (plain build)" ctest --test-dir "$root/build" --output-on-failure -j "$jobs"
suite "C++ tests (sanitizer build)" ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs"
suite "UI unit tests (vitest)" bash -c "cd '$root/ui' && npx vitest run"
suite "Browser tests (Chromium against morvo --serve)" \
  bash -c "cd '$root/ui' && MORVO_BINARY='$root/build/morvo' npx vitest run --config vitest.e2e.config.ts"
suite "Window smoke test (Xvfb)" bash "$root/tests/window_smoke.sh" "$root/build/morvo"

echo "suites: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
