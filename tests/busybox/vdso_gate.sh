#!/bin/sh
# With "vdso=2" every program finds the vDSO at the fixed page below 4 GiB, the gate page,
# which no region of its address space holds: /proc/PID/maps lists it after the last
# mapping, and reading its own memory there goes to the kernel's own tables.
export PATH=/bin:/sbin:/usr/bin:/usr/sbin
cd /

. /lib/checks.sh
mount -t proc proc /proc
echo "vdso_gate: start"
gate_page=$((0xffffe000 / 4096))
gate_magic() { dd if=/proc/$1/mem bs=4096 skip=$gate_page count=1 2>/dev/null | head -c 4 | od -An -c | tr -d ' '; }
check gate_page_read_self same '177ELF' "$(gate_magic self)"
check gate_listed_last same 'ffffe000-fffff000 r-xp 00000000 00:00 0 [vdso]' "$(tail -n 1 /proc/self/maps | tr -s ' ')"
echo "vdso_gate: done"
reboot -f
