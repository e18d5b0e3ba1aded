#!/bin/sh
# Time and peak memory of a run of many small fitted PROBIT steps, with the listing only and
# with the HTML report and JSON lines as well. Each step's end renders only that step's output
# and lets go of it, and a large report is rewritten only now and then (always at the end), so
# the time should grow about linearly with the number of steps, the reports' time stay within
# about twice the listing's, and the peak memory stay flat.
#
#   bench/output_steps.sh [STATHOST] [STEPS...]      (default steps: 500 1000 2000)
set -eu
bin=$(realpath "${1:-build/bin/stathost}")
[ $# -gt 0 ] && shift
steps=${*:-500 1000 2000}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
command -v /usr/bin/time >/dev/null || { echo "needs GNU time (/usr/bin/time)" >&2; exit 2; }
printf 'r,n,dose\n' > "$dir/d.csv"
i=0
while [ $i -lt 40 ]; do
  printf '%d,10,%d\n' $((i % 10)) $((i + 1)) >> "$dir/d.csv"
  i=$((i + 1))
done
cd "$dir"
for n in $steps; do
  python3 -c "import sys; open('p.prg', 'w').write('probit data=d; model r/n = dose; run;\n' * int(sys.argv[1]))" "$n"
  for mode in listing reports; do
    if [ $mode = listing ]; then set -- --listing out.lst; else set -- --listing out.lst --html out.html --json out.jsonl; fi
    /usr/bin/time -f '%e %M' -o time.txt "$bin" --log /dev/null "$@" p.prg >/dev/null 2>&1 || true
    read -r secs kb < time.txt
    awk -v n="$n" -v m="$mode" -v s="$secs" -v kb="$kb" \
      'BEGIN { printf "%6d steps  %-8s %8.2f s  peak %7.1f MB\n", n, m, s, kb / 1e3 }'
  done
done
