#!/usr/bin/env bash
# scripts/run-qemu's settings: each bad one is named on one line with status 2 and QEMU never
# starts; good ones reach QEMU as the network options they stand for. A stand-in QEMU first in
# PATH records its arguments.
set -euo pipefail
script=$(realpath "$1")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf '#!/bin/sh\necho "$@" > %s/started\n' "$dir" > "$dir/qemu-system-i386"
chmod +x "$dir/qemu-system-i386"

fail=0
# bad SETTINGS... -- what the one line names
bad() {
	local settings=() want
	while [ "$1" != -- ]; do settings+=("$1"); shift; done
	want=$2
	rm -f "$dir/started"
	local status=0
	env PATH="$dir:$PATH" "${settings[@]}" "$script" "$dir/image" < /dev/null > "$dir/out" 2> "$dir/err" || status=$?
	if [ $status -ne 2 ] || [ -e "$dir/started" ] || [ -s "$dir/out" ] || [ "$(wc -l < "$dir/err")" -ne 1 ] ||
		! grep -q -- "$want" "$dir/err"; then
		echo "FAIL ${settings[*]}: status $status, QEMU $( [ -e "$dir/started" ] && echo started || echo 'not started'), said: $(cat "$dir/out" "$dir/err")"
		fail=1
	fi
}
# good SETTINGS... -- text the QEMU command line holds
good() {
	local settings=() want
	while [ "$1" != -- ]; do settings+=("$1"); shift; done
	want=$2
	rm -f "$dir/started"
	env PATH="$dir:$PATH" "${settings[@]}" "$script" "$dir/image" < /dev/null > /dev/null 2> "$dir/err" || true
	if [ ! -e "$dir/started" ] || ! grep -q -F -- "$want" "$dir/started"; then
		echo "FAIL ${settings[*]}: QEMU was not started with '$want': $(cat "$dir/started" "$dir/err" 2>/dev/null)"
		fail=1
	fi
}

bad QUORV_CPUS=0 -- "QUORV_CPUS is a number of CPUs from 1 to 32, not '0'"
bad QUORV_CPUS=abc -- "not 'abc'"
bad QUORV_CPUS=33 -- "not '33'"
bad QUORV_CPUS=-1 -- "not '-1'"
bad QUORV_NET=wifi -- "QUORV_NET is user, restrict or none, not 'wifi'"
bad QUORV_FWD=tcp::8080:80 -- "QUORV_FWD takes .* not 'tcp::8080:80'"
bad QUORV_FWD=tcp::8080-:99999 -- "not 'tcp::8080-:99999'"
bad "QUORV_FWD=tcp::8080-:80 sctp::1-:2" -- "not 'sctp::1-:2'"
bad QUORV_FWD=guest:10.0.2.100-127.0.0.1:80 -- "not 'guest:10.0.2.100-127.0.0.1:80'"
bad "QUORV_FWD=tcp::8080-:80,hostfwd=tcp::1-:2" -- "not 'tcp::8080-:80,hostfwd=tcp::1-:2'"
bad QUORV_NET=none QUORV_FWD=tcp::8080-:80 -- "QUORV_FWD needs a network: QUORV_NET is none"
bad QUORV_DISPLAY=vnc -- "QUORV_DISPLAY is gtk, sdl or curses, not 'vnc'"

good -- "-smp 2,sockets=2"
good QUORV_CPUS=4 -- "-smp 4,sockets=4"
good -- "-netdev user,id=n0 -device ne2k_isa,netdev=n0"
good QUORV_NET=none -- "-nic none"
good QUORV_NET=restrict "QUORV_FWD=tcp::8080-:80 udp:127.0.0.1:5353-:53" -- \
	"-netdev user,id=n0,restrict=on,hostfwd=tcp::8080-:80,hostfwd=udp:127.0.0.1:5353-:53 -device ne2k_isa,netdev=n0"
good QUORV_FWD=guest:10.0.2.100:8000-127.0.0.1:8001 -- \
	"guestfwd=tcp:10.0.2.100:8000-cmd:$(dirname "$(dirname "$script")")/scripts/tcp-relay 127.0.0.1 8001"
exit $fail
