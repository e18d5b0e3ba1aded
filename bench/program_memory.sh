#!/bin/sh
# Peak memory of stathost on large generated programs, against the size of the program text.
#
#   bench/program_memory.sh [STATHOST] [MB]
#
# Writes each program (about MB megabytes, default 10) to a scratch folder, runs it (and, for
# the long statement and the small steps, --dump-statements), and prints the peak resident set
# (GNU time's "Maximum resident set size") and its ratio to the text. The ratios to keep in view:
# one long MODEL statement at most about 8 times the text, many small steps a small multiple.
# Programs:
#   options   OPTIONS statements of a few pairs each
#   model     one MODEL statement of about MB/4 million names
#   steps     tiny PROBIT steps ("probit; run;", no data set: each ends at its first statement)
set -eu
bin=$(realpath "${1:-build/bin/stathost}")
mb=${2:-10}
bytes=$((mb * 1000000))
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
command -v /usr/bin/time >/dev/null || { echo "needs GNU time (/usr/bin/time)" >&2; exit 2; }

printf 'y,x1,x2,x3,x4,n,r,dose\n' > "$dir/d.csv"
i=0
while [ $i -lt 40 ]; do
  printf '%d,%d,%d,%d,%d,10,%d,%d\n' $i $((i % 7)) $((i % 5)) $((i % 3)) $((i % 11)) $((i % 10)) $((i + 1)) >> "$dir/d.csv"
  i=$((i + 1))
done

python3 - "$dir" "$bytes" <<'EOF'
import sys
d, n = sys.argv[1], int(sys.argv[2])
def write(name, head, unit, tail):
    count = max(1, (n - len(head) - len(tail)) // len(unit))
    with open(f"{d}/{name}.prg", "w") as f:
        f.write(head)
        f.write(unit * count)
        f.write(tail)
write("options", "", "options pagesize=60 linesize=120;\n", "")
write("model", "velmora data=d;\n  model y =", " x1 x2 x3 x4" , " / dist=normal;\nrun;\n")
write("steps", "", "probit; run;\n", "")
EOF

measure() {  # label, then the command
  label=$1
  shift
  /usr/bin/time -v -o "$dir/time.txt" "$@" >/dev/null 2>&1 || true
  kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$dir/time.txt")
  secs=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$dir/time.txt")
  text=$(wc -c < "$prog")
  awk -v l="$label" -v kb="$kb" -v t="$text" -v s="$secs" \
    'BEGIN { printf "%-28s text %6.1f MB  peak %7.1f MB  %5.1fx  %s\n", l, t / 1e6, kb / 1e3, kb * 1e3 / t, s }'
}

cd "$dir"
for p in options model steps; do
  prog=$dir/$p.prg
  measure "$p (run)" "$bin" --log /dev/null --listing /dev/null "$prog"
  case $p in
  model|steps) measure "$p (--dump-statements)" "$bin" --dump-statements "$prog" ;;
  esac
done
