#!/usr/bin/env bash
# run_target.sh TARGET WORK_CORPUS SEED_CORPUS [libFuzzer options...]
# Fuzzes TARGET starting from the seeds; new inputs land in WORK_CORPUS (made if missing), never in
# the checked-in inputs of the repository. With FUZZ_SECONDS set, the target runs that long instead
# of the time and run limits given.
set -euo pipefail
target=$1 work=$2 seeds=$3
shift 3
if [ -n "${FUZZ_SECONDS:-}" ]; then
  args=()
  for arg in "$@"; do
    case $arg in -max_total_time=* | -runs=*) ;; *) args+=("$arg") ;; esac
  done
  set -- "${args[@]}" "-max_total_time=$FUZZ_SECONDS"
fi
mkdir -p "$work"
# The targets write their files for every input: memory-backed storage makes them several times
# faster than a disk.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
for arg in "$@"; do
  case $arg in -artifact_prefix=*) mkdir -p "$(dirname "${arg#-artifact_prefix=}")" ;; esac
done
exec "$target" "$@" "$work" "$seeds"
