#!/usr/bin/env bash
# scripts/test ends with one line per stage and a verdict, also when a build or a stage fails
# (the later stages still run), and scripts/run builds the same build folder with the same
# configuration, so that neither rebuilds what the other built.
source "$(dirname "$0")/sandbox.sh"

# summary NAME: the lines after "== summary" of the run kept as NAME.
summary() {
  sed -n '/^== summary$/,$p' "$scratch/$1.out" | tail -n +2
}

# run_test NAME [VARIABLE=VALUE...]: scripts/test in a fresh sandbox; keeps its output and status.
run_test() {
  local name=$1
  shift
  new_sandbox "$name"
  local status=0
  env "$@" PATH="$BIN" bash -c "cd '$ROOT' && scripts/test" >"$scratch/$name.out" 2>&1 || status=$?
  echo $status >"$scratch/$name.status"
  cp "$CALLS" "$scratch/$name.calls"
}

expect_summary() {  # expect_summary NAME STATUS LINES...
  local name=$1 status=$2
  shift 2
  check "$name: exits $status" [ "$(cat "$scratch/$name.status")" = "$status" ]
  check "$name: summary" [ "$(summary "$name")" = "$(printf '%s\n' "$@")" ]
  [ "$(summary "$name")" = "$(printf '%s\n' "$@")" ] || summary "$name" | sed 's/^/    got: /'
}

run_test passing
expect_summary passing 0 \
  "page tests: passed (7 passed, 0 failed)" \
  "sanitizer build and tests: passed (20 tests, 0 failed)" \
  "release build and tests: passed (20 tests, 0 failed)" \
  "lint: passed (6 of 6 checks passed)" \
  "all passed"

run_test failing FAKE_BUILD_FAIL=build FAKE_CTEST_FAIL=build-asan FAKE_LINT_FAIL=clang-tidy
expect_summary failing 1 \
  "page tests: passed (7 passed, 0 failed)" \
  "sanitizer build and tests: FAILED (20 tests, 2 failed)" \
  "release build and tests: FAILED (build failed; tests not run)" \
  "lint: FAILED (5 of 6 checks passed; failed: clang-tidy)" \
  "FAILED: sanitizer build and tests, release build and tests, lint"
check "failing: no tests run over a failed build" bash -c "! grep -q 'ctest --test-dir build ' '$scratch/failing.calls'"

run_test early FAKE_PAGE="5 passed, 2 failed" FAKE_PAGE_RC=1 FAKE_CONFIGURE_FAIL=build-asan
expect_summary early 1 \
  "page tests: FAILED (5 passed, 2 failed)" \
  "sanitizer build and tests: FAILED (build failed; tests not run)" \
  "release build and tests: passed (20 tests, 0 failed)" \
  "lint: passed (6 of 6 checks passed)" \
  "FAILED: page tests, sanitizer build and tests"

run_test no-node FAKE_NODE=v18.20.4
expect_summary no-node 1 "bootstrap: FAILED" "FAILED: bootstrap"
check "no-node: builds nothing" bash -c "! grep -q '^cmake' '$scratch/no-node.calls'"

# The application's build folder: what scripts/run configures is what scripts/test configures.
configure_of() {  # the configure call of build/ in a calls file
  grep -E '^cmake .* -B build( |$)' "$1"
}
new_sandbox run
(cd "$ROOT" && PATH="$BIN" scripts/run >/dev/null 2>&1) || true
check "run and test configure build/ alike" \
  [ -n "$(configure_of "$CALLS")" -a "$(configure_of "$CALLS")" = "$(configure_of "$scratch/passing.calls")" ]
finish_checks
