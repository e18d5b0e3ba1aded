#!/usr/bin/env bash
# The first run from a fresh clone: a clean build of what scripts/run builds (the target
# 'runtime') into a build folder of its own, without ccache, then the README's first example;
# prints the wall and processor time of the build and of the run. With --test it also times a
# clean build of everything scripts/test builds and the whole test suite, in the same folder.
#   bench/first_run.sh [--test] [--keep]        (BUILD_DIR, default /tmp/velmora-first-run)
# On fewer cores: taskset -c 0,1 bench/first_run.sh (ninja and ctest take the cores they see).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
full=0 keep=0
for a in "$@"; do
  case $a in
    --test) full=1 ;;
    --keep) keep=1 ;;
    *) echo "usage: bench/first_run.sh [--test] [--keep]" >&2; exit 2 ;;
  esac
done
export BUILD_DIR=${BUILD_DIR:-/tmp/velmora-first-run}
export CCACHE_DISABLE=1
./scripts/setup
rm -rf "$BUILD_DIR"
jobs=$(nproc)
timed() {   # timed LABEL COMMAND...: runs it (its standard output dropped), prints LABEL with
            # the wall, user and system seconds
  local label=$1 t0 t1
  shift
  t0=$(date +%s.%N)
  local before after
  before=$(awk '{print $14+$16, $15+$17}' /proc/$$/stat)
  "$@" >/dev/null
  t1=$(date +%s.%N)
  after=$(awk '{print $14+$16, $15+$17}' /proc/$$/stat)
  python3 - "$label" "$t0" "$t1" "$before" "$after" "$(getconf CLK_TCK)" <<'PY'
import sys
label, t0, t1, b, a, hz = sys.argv[1:]
bu, bs = map(int, b.split()); au, as_ = map(int, a.split()); hz = int(hz)
print(f"{label:<34} wall {float(t1)-float(t0):7.1f} s   user {(au-bu)/hz:7.1f} s   sys {(as_-bs)/hz:6.1f} s")
PY
}
echo "first run on $jobs cores (load $(cut -d' ' -f1-3 /proc/loadavg)), build folder $BUILD_DIR" >&2
timed "build of the runtime (clean)" env TARGETS=runtime ./scripts/build
timed "the first example" ./scripts/run examples/weibull/weibull.prg
if [ $full = 1 ]; then
  timed "build of the rest (scripts/test)" ./scripts/build
  timed "every test (ctest -j$jobs)" ctest --test-dir "$BUILD_DIR" -j "$jobs"
fi
[ $keep = 1 ] || rm -rf "$BUILD_DIR"
