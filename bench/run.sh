#!/usr/bin/env bash
# Runs every benchmark of a (release) build; each prints its ratios against a reference measured
# in the same run. Benchmarks that need root say so and are skipped without it.
set -uo pipefail
build=${1:-build-release}
root=$(cd "$(dirname "$0")/.." && pwd)
status=0
for b in "$root/$build"/bin/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" || status=1
done
for s in "$root"/bench/*.sh; do
  [ "$(basename "$s")" = run.sh ] && continue
  [ -x "$s" ] || continue
  echo "== $(basename "$s")"
  "$s" "$root/$build" || status=1
done
exit $status
