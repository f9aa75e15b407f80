#!/bin/sh
# run-fuzz.sh RUNNER TARGET SECONDS WORKDIR SEEDDIR
# The seeds go in by name: an i386 program's directory listing fails on file systems whose
# inode numbers do not fit 32 bits, and libFuzzer would then start from an empty corpus.
# The list goes through a file: the work corpus grows with every run, past what a command
# line may hold.
set -e
runner=$1 target=$2 seconds=$3 work=$4 seeds=$5
mkdir -p "$work"
list="$work.seeds"
find "$seeds" "$work" -type f | paste -sd, - > "$list"
if [ -s "$list" ]; then
	exec $runner "$target" -max_total_time="$seconds" -print_final_stats=0 -seed_inputs=@"$list" "$work"
fi
exec $runner "$target" -max_total_time="$seconds" -print_final_stats=0 "$work"
