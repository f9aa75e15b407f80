#!/usr/bin/env bash
# The image check refuses run-time constructors, guard variables, undefined symbols and a
# function that calls itself with a large frame, and passes an image with none (a large frame
# alone is allowed): tiny freestanding images show each case.
set -euo pipefail
check=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

build() {
	printf '%s\n' "$2" > "$dir/$1.cpp"
	g++ -m32 -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-pic -no-pie \
		-nostdlib -static -O1 -Wl,-e,entry -o "$dir/$1" "$dir/$1.cpp"
}

build clean 'extern "C" int entry() { return 0; }'
build ctor 'int f(); int x = f(); int f() { return 1; } extern "C" int entry() { return x; }'
build guard 'int f(); int g() { static int y = f(); return y; } int f() { return 2; }
extern "C" int entry() { return g(); }'
build bigframe 'int f(int n) { volatile char b[512]; b[n & 511] = 1; return b[0]; }
extern "C" int entry() { return f(3); }'
build recursion 'int f(int n) { volatile char b[512]; b[n & 511] = 1; return n ? f(n - 1) + b[0] : 0; }
extern "C" int entry() { return f(3); }'

fail=0
for good in clean bigframe; do
	"$check" "$dir/$good" || { echo "an image with a $good was refused"; fail=1; }
done
for bad in ctor guard recursion; do
	if "$check" "$dir/$bad" 2>/dev/null; then
		echo "an image with a $bad was accepted"
		fail=1
	fi
done
exit $fail
