#!/bin/sh
# Peak memory of stathost over the BY groups of one step: a Weibull fit BY an identifier of
# groups of three rows, printed (listing, HTML report and JSON lines) and under NOPRINT, at a
# growing number of groups. Prints the peak resident set (GNU time's "Maximum resident set
# size") of each run and its growth per group against the smallest run; what a printed group
# leaves behind is written out and let go of, so the growth per group stays at a few hundred
# bytes (the data set itself) whatever the number of groups.
#
#   bench/bygroup_memory.sh [STATHOST] [GROUPS...]      (default 2000 20000 100000)
set -eu
bin=$(realpath "${1:-build/bin/stathost}")
[ $# -gt 0 ] && shift
groups=${*:-2000 20000 100000}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
command -v /usr/bin/time >/dev/null || { echo "needs GNU time (/usr/bin/time)" >&2; exit 2; }
cd "$dir"

peak() {  # peak resident set in KB of the command
  /usr/bin/time -f %M -o time.txt "$@" >/dev/null 2>&1 || true
  tail -n 1 time.txt
}

first=""
for g in $groups; do
  awk -v g="$g" 'BEGIN {
    print "id,t,c,x"; s = 7
    for (i = 0; i < g; i++)
      for (k = 0; k < 3; k++) {
        s = (s * 1103515245 + 12345) % 2147483648; x = s / 2147483648 * 2 - 1
        s = (s * 1103515245 + 12345) % 2147483648; u = (s + 0.5) / 2147483648
        printf "%d,%.6g,%d,%.4g\n", i, exp(1 + 0.5 * x) * (-log(u)) ^ (1 / 1.5), k < 2, x
      }
  }' > d.csv
  echo "velmora data=d; by id; model t*c(0) = x; run;" > p.prg
  echo "velmora data=d noprint; by id; model t*c(0) = x; run;" > n.prg
  printed=$(peak "$bin" --lib work=. --listing out.lst --log out.log --html out.html --json out.jsonl p.prg)
  quiet=$(peak "$bin" --lib work=. --listing /dev/null --log /dev/null n.prg)
  if [ -z "$first" ]; then first=$g; p0=$printed; q0=$quiet; fi
  awk -v g="$g" -v p="$printed" -v q="$quiet" -v g0="$first" -v p0="$p0" -v q0="$q0" 'BEGIN {
    dg = g - g0
    printf "%7d groups  printed %7.1f MB", g, p / 1e3
    if (dg > 0) printf " (%5.0f B/group)", (p - p0) * 1e3 / dg
    printf "  noprint %7.1f MB", q / 1e3
    if (dg > 0) printf " (%5.0f B/group)", (q - q0) * 1e3 / dg
    printf "\n"
  }'
done
