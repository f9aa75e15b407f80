#!/bin/sh
# SysRq from all three ways in: the PC keyboard (keys the harness sends through QEMU's monitor),
# /proc/sysrq-trigger, and a break on the serial console. The harness types a line on the
# console each time its keys have had their answer.
export PATH=/bin:/sbin
mkdir -p /proc
mount -t proc proc /proc
echo "sysrq: mask $(cat /proc/sys/kernel/sysrq) key $(cat /proc/sys/kernel/sysrq-key)"
echo "sysrq: trigger mode $(stat -c %a /proc/sysrq-trigger)"
echo "sysrq: keys with the default mask"
read -r line
sysctl -w kernel.sysrq=1
echo "sysrq: keys with everything enabled"
read -r line
# The trigger file runs what the keyboard may not.
sysctl -w kernel.sysrq=0
echo s > /proc/sysrq-trigger
echo "sysrq: synced through the trigger"
# The monitor, one write at a time: enter it, dump from a symbol's address, look a name up and
# dump on from it, then addresses nobody mapped and malformed lines.
addr=$(grep -i ' t handle_sysrq$' /proc/kallsyms | cut -d' ' -f1)
printf 'gd0x%s\r' "$addr" > /proc/sysrq-trigger
printf 'rprintk\rx' > /proc/sysrq-trigger
printf 'd0x10\r' > /proc/sysrq-trigger
printf 'w0x10-0x5\r' > /proc/sysrq-trigger
printf 'w0x10\r' > /proc/sysrq-trigger
printf 'd12z\rq' > /proc/sysrq-trigger
echo "sysrq: monitor done"
sysctl -w kernel.sysrq=438
echo "sysrq: break next"
read -r line
echo "sysrq: reboot next"
sleep 1000
