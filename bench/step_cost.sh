#!/bin/sh
# The fixed cost of a step: the processor time (user and system) and the system calls that each
# of many small fitted steps takes beyond the run's start-up, for PROBIT (events/trials, 40 rows)
# and VELMORA (Weibull, 10 rows), the listing and the log written to files. A step's data set
# unchanged since the last step is taken again without being read, and without its lock file
# when its folder shows no writer at work (no lock file, no journal); a log line is one write.
# A step costs some 11 system calls (by name, with strace; 27 before, 42 before that): one look
# into the data set's folder (open, two reads of its names, close) and the current directory,
# the identities of its metadata file and data file, the listing appended to a file held open
# for the run, two log lines, and a wake-up of the module's data pass. In instructions
# (callgrind, 300 steps less one): PROBIT 0.70 million a step (1.71 before), VELMORA 0.58
# million (1.54 before); processor time on an idle machine some 100 us a step for PROBIT (94
# user, 6 system; 268 before) and 90 us for VELMORA (256 before). Processor time is noisy on a
# busy machine: count instructions to compare.
#
#   bench/step_cost.sh [STATHOST] [STEPS]      (default 5000 steps)
set -eu
bin=$(realpath "${1:-build/bin/stathost}")
steps=${2:-5000}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
command -v /usr/bin/time >/dev/null || { echo "needs GNU time (/usr/bin/time)" >&2; exit 2; }
cd "$dir"
python3 - "$steps" <<'EOF'
import sys
n = int(sys.argv[1])
with open('d.csv', 'w') as f:
    f.write('r,n,dose\n' + ''.join('%d,10,%d\n' % (i % 10, i + 1) for i in range(40)))
with open('w.csv', 'w') as f:
    f.write('t,c,x\n' + ''.join('%g,%d,%g\n' % (1 + (i * 37 % 11) / 3, i % 4 != 0, i / 10) for i in range(10)))
open('probit.prg', 'w').write('probit data=d; model r/n = dose; run;\n' * n)
open('velmora.prg', 'w').write('velmora data=w; model t*c(0) = x; run;\n' * n)
open('none.prg', 'w').write('options linesize=80;\n')
EOF
# The data sets' times a while back, as a user's files are (a file changed within the last
# second is read again at each step): the modification time set back, the status-change time,
# which nothing sets back, left to age a second.
touch -d '1 hour ago' d.csv w.csv
sleep 1.1
# Processor seconds (user, system) of a run of PROG.
cpu() {
  /usr/bin/time -f '%U %S' -o time.txt "$bin" --log out.log --listing out.lst "$1" >/dev/null 2>&1 || true
  cat time.txt
}
# The system calls of a run of PROG by name: "name count" lines.
calls() {
  strace -f -c -o "calls.$1" "$bin" --log out.log --listing out.lst "$1" >/dev/null 2>&1 || true
  awk '$1 ~ /^[0-9.]+$/ && NF >= 5 && $NF != "total" { print $NF, $4 }' "calls.$1" > "counts.$1"
}
set -- $(cpu none.prg)
u0=$1 s0=$2
for proc in probit velmora; do
  set -- $(cpu $proc.prg)
  awk -v p=$proc -v n="$steps" -v u="$1" -v s="$2" -v u0="$u0" -v s0="$s0" 'BEGIN {
    printf "%-8s %6d steps  user %6.0f us  system %5.0f us  a step\n", p, n,
           (u - u0) / n * 1e6, (s - s0) / n * 1e6 }'
  if command -v strace >/dev/null; then
    calls none.prg
    calls $proc.prg
    awk -v n="$steps" 'NR == FNR { base[$1] = $2; next }
      { c = ($2 - base[$1]) / n; if (c >= 0.5) { per[$1] = c; total += c } }
      END { printf "         system calls a step: %.1f (", total; sep = ""
            for (k in per) { printf "%s%s %.1f", sep, k, per[k]; sep = ", " } print ")" }' \
      counts.none.prg counts.$proc.prg
  fi
done
