#!/bin/sh
# The C2 port core over the test board's software target: the port's files, the ids once the
# lines are connected, flash programming enabled, erased, written and read back in the core's
# 128-byte chunks, the refusals, a reset that needs programming enabled again, and a target
# that never answers. Each check prints "check NAME: ok" or "... FAIL".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
fails() { ! "$@" 2>/dev/null; }
# fails_with REGEX COMMAND...: the command fails with an error message matching REGEX.
fails_with() { re=$1; shift; out=$("$@" 2>&1) && return 1; echo "$out" | grep -Eq "$re" || { echo "$out"; return 1; }; }
BUSY='[Bb]usy'
INVAL='Invalid argument'

echo "c2port: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
M=/lib/modules/$(uname -r)
C=/sys/class/c2port/c2port0

check core_load insmod $M/core.ko
check board_load insmod $M/c2board.ko
# logged LINE: the kernel log holds LINE.
logged() { dmesg | grep -qxF -- "$1" || dmesg | grep -qF -- "] $1"; }
check banner logged "Silicon Labs C2 port support v. 0.51.0"
check added logged "c2port c2port0: C2 port c2board added"
check flash_line logged "c2port c2port0: c2board flash has 2 blocks x 512 bytes (1024 bytes total)"
check name same c2board "$(cat $C/name)"
check geometry same "2 512 1024" "$(cat $C/flash_blocks_num) $(cat $C/flash_block_size) $(cat $C/flash_size)"
check flash_file_size same 1024 "$(stat -c %s $C/flash_data)"
check id_needs_access fails_with "$BUSY" cat $C/dev_id
check access_not_a_number fails_with "$INVAL" sh -c "echo abc > $C/access"
echo 1 > $C/access
check access_on same 1 "$(cat $C/access)"
check dev_id same 15 "$(cat $C/dev_id)"
check rev_id same 2 "$(cat $C/rev_id)"
check erase_needs_programming fails_with "$BUSY" sh -c "echo 1 > $C/flash_erase"
check read_needs_programming fails_with "$BUSY" dd if=$C/flash_data bs=16 count=1

echo 1 > $C/flash_access
check programming_on same 1 "$(cat $C/flash_access)"
check erase sh -c "echo 1 > $C/flash_erase"
check erased same "ff ff ff ff" "$(dd if=$C/flash_data bs=4 count=1 2>/dev/null | od -An -tx1 | tr -s ' ' | sed 's/^ //;s/ $//')"
check write sh -c "printf hello | dd of=$C/flash_data bs=5 seek=0 conv=notrunc 2>/dev/null"
check read_back same hello "$(dd if=$C/flash_data bs=5 count=1 2>/dev/null)"
check chunk_at_0 same 128 "$(dd if=$C/flash_data bs=200 count=1 2>/dev/null | wc -c)"
check chunk_at_1000 same 24 "$(dd if=$C/flash_data bs=1000 skip=1 count=1 2>/dev/null | wc -c)"
check chunk_at_end same 0 "$(dd if=$C/flash_data bs=1024 skip=1 count=1 2>/dev/null | wc -c)"
check write_at_end fails_with "$INVAL" sh -c "printf x | dd of=$C/flash_data bs=1024 seek=1 conv=notrunc"

echo 1 > $C/reset
check reset_ends_programming same 0 "$(cat $C/flash_access)"
check erase_after_reset fails_with "$BUSY" sh -c "echo 1 > $C/flash_erase"
echo 1 > $C/flash_access
check erase_again sh -c "echo 1 > $C/flash_erase"

echo 1 > /sys/module/c2board/parameters/silent
check silent_target fails_with 'I/O error|Input/output error' cat $C/dev_id
check silent_logged logged "c2port c2port0: cannot read from c2board"
echo 0 > /sys/module/c2board/parameters/silent
check answers_again same 15 "$(cat $C/dev_id)"

echo 0 > $C/access
check board_unload rmmod c2board
check port_gone fails test -e $C
check removed logged "c2port c2port0: C2 port c2board removed"
check core_unload rmmod core
echo "c2port: done"
reboot -f
