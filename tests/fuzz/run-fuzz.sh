#!/bin/sh
# run-fuzz.sh RUNNER TARGET SECONDS WORKDIR SEEDDIR
# The seeds go in by name: an i386 program's directory listing fails on file systems whose
# inode numbers do not fit 32 bits, and libFuzzer would then start from an empty corpus.
set -e
runner=$1 target=$2 seconds=$3 work=$4 seeds=$5
mkdir -p "$work"
list=$(find "$seeds" "$work" -type f | paste -sd, -)
exec $runner "$target" -max_total_time="$seconds" -print_final_stats=0 \
	${list:+-seed_inputs="$list"} "$work"
