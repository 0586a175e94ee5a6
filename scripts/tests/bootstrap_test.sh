#!/usr/bin/env bash
# scripts/bootstrap and Node.js: too old a node, or no npm, stops it with one line that names what
# is needed, before any npm command; a recent enough one with npm lets it go on to `npm ci`.
source "$(dirname "$0")/sandbox.sh"

needed="bootstrap: Node.js ≥ 20.19 with npm is needed (22.12 or later from 21 on); found"

# case NODE NPM EXPECTED: NODE is the version `node --version` answers ("none": no node), NPM
# "npm" or "no npm", EXPECTED "stops" or "goes on".
run_case() {
  local node=$1 npm=$2 expected=$3 name
  name="node-$node-${npm// /-}"
  new_sandbox "$name"
  echo '{"lockfileVersion": 3}' >"$ROOT/deps/package-lock.json"
  [ "$node" != none ] || rm "$BIN/node"
  [ "$npm" = npm ] || rm "$BIN/npm"
  local status=0
  FAKE_NODE=$node in_sandbox scripts/bootstrap >"$scratch/$name/out" 2>"$scratch/$name/err" || status=$?
  local err
  err=$(cat "$scratch/$name/err")
  if [ "$expected" = stops ]; then
    check "$node, $npm: stops" [ $status -ne 0 ]
    check "$node, $npm: says what is needed in one line" \
      [ "$(wc -l <"$scratch/$name/err")" -eq 1 -a "${err#"$needed"}" != "$err" ]
    check "$node, $npm: runs no npm command" bash -c "! grep -q '^npm' '$CALLS'"
  else
    check "$node, $npm: goes on" [ $status -eq 0 -a -z "$err" ]
    check "$node, $npm: installs the pinned packages" grep -q '^npm ci' "$CALLS"
  fi
}

run_case v18.20.4 npm stops     # Debian 12's own nodejs
run_case v22.12.0 "no npm" stops
run_case none npm stops
run_case v20.18.3 npm stops
run_case v21.7.3 npm stops
run_case v22.11.0 npm stops
run_case v20.19.0 npm "goes on"
run_case v22.12.0 npm "goes on"
run_case v24.1.0 npm "goes on"
finish_checks
