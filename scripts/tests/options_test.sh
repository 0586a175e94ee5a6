#!/usr/bin/env bash
# Every build option that CMakeLists.txt offers configures, alone and with the others it is used
# with; without the application nothing of GTK or WebKitGTK is built; the fuzz targets ask for
# clang at configure time instead of failing in the build.
#   options_test.sh CMAKE
source "$(dirname "$0")/sandbox.sh"
cmake=$1

configure() {  # configure NAME OPTION...: answers whether the configuration succeeded
  local name=$1
  shift
  "$cmake" -S "$source_root" -B "$scratch/$name" -G Ninja "$@" >"$scratch/$name.log" 2>&1 ||
    { grep -A4 'CMake Error' "$scratch/$name.log" | head -20; return 1; }
}

n=0
for options in "-DKORVELLE_BUILD_APP=OFF" "-DKORVELLE_BUILD_APP=OFF -DKORVELLE_BUILD_BENCH=OFF" \
  "-DKORVELLE_BUILD_APP=OFF -DKORVELLE_TEST_HOOKS=ON" "-DKORVELLE_TEST_HOOKS=ON" \
  "-DKORVELLE_BUILD_BENCH=OFF -DKORVELLE_WERROR=ON"; do
  n=$((n + 1))
  # shellcheck disable=SC2086
  check "configures with $options" configure "options$n" $options
done
check "without the application, no GTK target" bash -c \
  "[ -f '$scratch/options1/build.ninja' ] && ! grep -qi 'gtk\\|webkit' '$scratch/options1/build.ninja'"

if ! grep -q '^CMAKE_CXX_COMPILER:.*clang' "$scratch/options1/CMakeCache.txt"; then
  check "the fuzz targets refuse another compiler than clang" bash -c \
    "! '$cmake' -S '$source_root' -B '$scratch/fuzz' -G Ninja -DKORVELLE_FUZZ=ON >'$scratch/fuzz.log' 2>&1"
  check "and say so" grep -q 'KORVELLE_FUZZ needs clang' "$scratch/fuzz.log"
fi
finish_checks
