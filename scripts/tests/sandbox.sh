# Shared by the tests of the scripts: a scratch copy of scripts/ under a root of its own, run with a
# PATH that holds only the system tools they use and stand-ins for node, npm, cmake and ctest.
# The stand-ins append each call to $CALLS and answer as the FAKE_* variables say.
set -euo pipefail

source_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# check DESCRIPTION COMMAND...: one line per check; the run fails at the end when any failed.
check() {
  if "${@:2}"; then
    echo "ok   $1"
  else
    echo "FAIL $1"
    failures=$((failures + 1))
  fi
}

finish_checks() {
  if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
  fi
}

# The tools the scripts run, taken from this machine; node and npm are left out on purpose.
system_tools=(bash env dirname basename id tr grep sed cmp cp mv rm mkdir cat nproc tee tail head
  mktemp sort wc paste sleep xargs readlink realpath dpkg-query chmod ls true false)

# stand_in NAME BODY: a fake tool in $BIN.
stand_in() {
  printf '#!/usr/bin/env bash\n%s\n' "$2" >"$BIN/$1"
  chmod +x "$BIN/$1"
}

# new_sandbox NAME: a root with a copy of scripts/ (lint replaced by a stand-in), a package list
# without packages and a page folder without lock file; sets ROOT, BIN and CALLS.
new_sandbox() {
  ROOT="$scratch/$1/root"
  BIN="$scratch/$1/bin"
  CALLS="$scratch/$1/calls"
  mkdir -p "$ROOT/deps" "$ROOT/ui" "$BIN"
  cp -r "$source_root/scripts" "$ROOT/scripts"
  rm -rf "$ROOT/scripts/tests"
  echo "# no packages" >"$ROOT/deps/debian-packages.txt"
  echo "{}" >"$ROOT/ui/package.json"
  : >"$CALLS"
  local tool
  for tool in "${system_tools[@]}"; do
    ln -s "$(command -v "$tool")" "$BIN/$tool"
  done
  export CALLS
  stand_in node 'echo "node $*" >>"$CALLS"; echo "${FAKE_NODE:-v22.12.0}"'
  stand_in npm 'echo "npm $*" >>"$CALLS"
if [ "$*" = "run --silent test:ci" ]; then echo "${FAKE_PAGE:-7 passed, 0 failed}"; exit "${FAKE_PAGE_RC:-0}"; fi
if [ "$1" = ci ]; then mkdir -p node_modules; fi'
  stand_in cmake 'echo "cmake $*" >>"$CALLS"
if [ "$1" = --build ]; then echo "[1/1] building $2"; [ "$2" != "${FAKE_BUILD_FAIL:-}" ]; exit; fi
while [ $# -gt 0 ]; do if [ "$1" = -B ]; then [ "$2" != "${FAKE_CONFIGURE_FAIL:-}" ]; exit; fi; shift; done'
  stand_in ctest 'echo "ctest $*" >>"$CALLS"
dir=$2
if [ "$dir" = "${FAKE_CTEST_FAIL:-}" ]; then echo "90% tests passed, 2 tests failed out of 20"; exit 8; fi
echo "100% tests passed, 0 tests failed out of 20"'
  cat >"$ROOT/scripts/lint" <<'LINT'
#!/usr/bin/env bash
echo "lint $*" >>"$CALLS"
status=0
for name in clang-format clang-tidy "prettier ui" "eslint ui" "prettier e2e" "eslint e2e"; do
  if [ "$name" = "${FAKE_LINT_FAIL:-}" ]; then echo "lint: $name FAILED (0 s)"; status=1; else echo "lint: $name passed (0 s)"; fi
done
exit $status
LINT
}

# in_sandbox COMMAND...: runs a command of the sandbox's root with only its tools on PATH.
in_sandbox() {
  (cd "$ROOT" && PATH="$BIN" "$@")
}
