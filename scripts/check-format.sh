#!/usr/bin/env bash
# Fails when a C++ file of the tree differs from what clang-format (.clang-format) makes of it.
# Checks only, changes nothing: clang-format --dry-run --Werror over every tracked .cpp and .h of
# src/, tests/, bench/, backend/ and fuzz/ (or over the files given as arguments).
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "check-format: clang-format is not installed (scripts/setup.sh)"; exit 2; }
if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' \
    'backend/*.cpp' 'backend/*.h' 'fuzz/*.cpp' 'fuzz/*.h')
fi
[ ${#files[@]} -gt 0 ] || { echo "check-format: no files"; exit 0; }
if clang-format --dry-run --Werror "${files[@]}"; then
  echo "check-format: ${#files[@]} files formatted"
else
  echo "check-format: run clang-format -i on the files above"
  exit 1
fi
