# The checks' helpers, sourced by the BusyBox test scripts (packed as /lib/checks.sh). A check
# prints "check NAME: ok" or "check NAME: FAIL ..." on the console; the boot test expects every
# ok line in order and fails on any FAIL.
ok() { echo "check $1: ok"; }
fail() { echo "check $1: FAIL $2"; }
# check NAME COMMAND...: the command's status decides.
check() {
	name=$1
	shift
	if "$@"; then ok "$name"; else fail "$name" "$*"; fi
}
# has FILE REGEX: FILE holds a line matching the extended REGEX; hasnt FILE REGEX: it holds none.
has() { grep -Eq -- "$2" "$1" || { echo "no line matching '$2' in $1:"; cat "$1"; return 1; }; }
hasnt() { ! grep -Eq -- "$2" "$1" || { echo "a line matches '$2' in $1:"; cat "$1"; return 1; }; }
# same EXPECTED ACTUAL
same() { [ "$1" = "$2" ] || { echo "expected '$1', got '$2'"; return 1; }; }
# eventually CMD...: retries CMD for up to 5 s, for what the kernel finishes a moment later.
eventually() {
	i=0
	while ! "$@" >/dev/null 2>&1; do
		i=$((i + 1))
		[ $i -lt 50 ] || { "$@"; return 1; }
		sleep 0.1
	done
}
# wait_file FILE SECONDS: waits up to SECONDS for FILE to exist.
wait_file() {
	i=0
	while [ ! -e "$1" ] && [ $i -lt "$2" ]; do sleep 1; i=$((i + 1)); done
	[ -e "$1" ]
}
