#!/usr/bin/env bash
# The EFI loader's check passes a program that reaches its data only relative to itself and
# refuses one that stores an absolute address (a pointer in its data, or code built without
# position independence), as the loader is linked: from 0, relocations kept.
set -euo pipefail
check=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

build() {
	printf '%s\n' "$3" > "$dir/$1.cpp"
	g++ -m32 -ffreestanding -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -O1 $2 \
		-fvisibility=hidden -nostdlib -static -no-pie -Wl,-e,entry -Wl,-Ttext=0x1000 \
		-Wl,--emit-relocs -o "$dir/$1" "$dir/$1.cpp"
}

build relative -fpic 'static int counter; extern "C" int entry() { return ++counter; }'
build pointer -fpic 'static int counter; int *where = &counter; extern "C" int entry() { return ++*where; }'
build absolute -fno-pic 'static int counter; extern "C" int entry() { return ++counter; }'

fail=0
"$check" "$dir/relative" || { echo "a position-independent loader was refused"; fail=1; }
for bad in pointer absolute; do
	if "$check" "$dir/$bad" 2>/dev/null; then
		echo "a loader with an absolute address ($bad) was accepted"
		fail=1
	fi
done
exit $fail
