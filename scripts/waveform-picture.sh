#!/usr/bin/env bash
# Draws SCL, SDA and TX of a korvel-emu VCD as a PNG, with the I2C decoder's
# reading of the same file (sigrok-cli) written above the lines.
#   scripts/waveform-picture.sh board.vcd picture.png [title]
# The whole file is drawn: make it small with korvel-emu --vcd-from/--vcd-seconds.
set -euo pipefail
vcd=$1 out=$2 title=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Steps per signal: time in microseconds, level.
awk -v dir="$work" '
  /^\$var/ { name[$4] = $5 }
  /^\$enddefinitions/ { body = 1; next }
  body && /^#/ { t = substr($0, 2) / 1000.0; if (first == "") first = t; last = t; next }
  body && /^[01]/ { c = substr($0, 2); f = dir "/" name[c] ".dat"
                    if (c in level) print t, level[c] > f
                    else print first, 1 - substr($0, 1, 1) > f
                    level[c] = substr($0, 1, 1); print t, level[c] > f }
  END { for (c in name) { f = dir "/" name[c] ".dat"
                          if (c in level) print last, level[c] > f
                          else { print first, 1 > f; print last, 1 > f } }
        print first, last > dir "/span" }
' "$vcd"
read -r first last < "$work/span"

# The decoder's annotations: sample numbers at 100 MHz from time 0.
sigrok-cli -I vcd:downsample=10:skip=0 -i "$vcd" -P i2c:scl=SCL:sda=SDA \
  -A i2c=start:repeat-start:stop:ack:nack:address-read:address-write:data-read:data-write \
  --protocol-decoder-samplenum |
  grep -v -E ': (Read|Write)$' |
  awk '{ split($1, s, "-"); $1 = ""; $2 = ""; sub(/^ +/, "");
                           sub(/^Address (read|write): /, "addr "); sub(/^Data (read|write): /, "");
                           sub(/^Start repeat$/, "Sr"); sub(/^Start$/, "S"); sub(/^Stop$/, "P");
                           printf "%f \"%s\"\n", (s[1] + s[2]) / 2 / 100.0, $0 }' > "$work/ann"

{
  echo "set terminal pngcairo size 1200,360 font 'Sans,10'"
  echo "set output '$out'"
  [ -n "$title" ] && echo "set title '$title' noenhanced"
  echo "set xrange [$first:$last + ($last - $first) * 0.015]; set yrange [-0.5:6.2]; set xlabel 'simulated time (us)'"
  echo "set ytics ('TX' 0.4, 'SDA' 2.4, 'SCL' 4.4); unset key; set grid xtics"
  n=0
  while read -r x label; do
    y=5.7; case $label in *ACK*) y=5.25 ;; esac  # acknowledge bits on a row of their own
    n=$((n + 1))
    echo "set label $n $label at $x,$y center font 'Sans,9'"
  done < "$work/ann"
  echo "plot '$work/SCL.dat' using 1:(\$2*0.8+4) with lines lw 1.5, \\"
  echo "     '$work/SDA.dat' using 1:(\$2*0.8+2) with lines lw 1.5, \\"
  echo "     '$work/TX.dat' using 1:(\$2*0.8) with lines lw 1.5"
} | gnuplot
