#!/usr/bin/env bash
# Draws a loss scenario's per-second CSV (from vorlane_demo --csv) as an SVG: target and
# received bitrate on the left axis, loss before and after recovery on the right one.
#   scripts/plot_loss.sh run.csv [run.svg]
set -euo pipefail
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 FILE.csv [FILE.svg]" >&2
  exit 2
fi
csv=$1
svg=${2:-${csv%.csv}.svg}
[ -r "$csv" ] || { echo "$0: cannot read $csv" >&2; exit 1; }
command -v gnuplot > /dev/null || { echo "$0: gnuplot is missing (scripts/setup.sh installs gnuplot-nox)" >&2; exit 1; }
title=$(basename "$csv" .csv)
# The file names reach gnuplot as variables, never as script text.
gnuplot -e "csv='${csv//\'/}'; out='${svg//\'/}'; name='${title//\'/}'" /dev/stdin <<'PLOT'
set terminal svg size 900,480 dynamic enhanced background rgb 'white'
set output out
set datafile separator ','
set key autotitle columnhead outside bottom center horizontal
set title name noenhanced
set xlabel 'second'
set ylabel 'Mbit/s'
set y2label 'packets per second'
set ytics nomirror
set y2tics
set yrange [0:*]
set y2range [0:*]
set grid
plot csv using 1:($2/1e6) with lines lw 2 title 'target bitrate', \
     csv using 1:($3/1e6) with lines lw 2 title 'received bitrate', \
     csv using 1:4 axes x1y2 with linespoints title 'loss before recovery', \
     csv using 1:5 axes x1y2 with linespoints title 'loss after recovery'
PLOT
echo "$svg"
