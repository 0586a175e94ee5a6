#!/bin/sh
# Builds the page in UI_DIR (npm ci when its lock file changed, then `npm run build`) and embeds
# UI_DIR/dist with EMBED_TOOL into OUTPUT. Runs under a lock on UI_DIR, so several build trees
# never write ui/dist at the same time.
#   build-page.sh UI_DIR EMBED_TOOL FUNCTION OUTPUT PLACEHOLDER
set -eu
ui=$1
if [ -z "${KORVELLE_PAGE_LOCKED:-}" ]; then
  KORVELLE_PAGE_LOCKED=1 exec flock "$ui" "$0" "$@"
fi
tool=$2 function=$3 output=$4 placeholder=$5
cd "$ui"
stamp=node_modules/.korvelle-lock
if [ ! -f "$stamp" ] || ! cmp -s "$stamp" package-lock.json; then
  npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
  cp package-lock.json "$stamp"
fi
npm run --silent build
"$tool" --function "$function" --output "$output" --dist "$ui/dist" --placeholder "$placeholder"
