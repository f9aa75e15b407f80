#!/bin/sh
# IPsec and Mobile IPv6 as the kernel starts them, with no key manager: the start-up message,
# the namespace's IPsec settings and the families' bundle limits, Debian's `ip xfrm` refused by
# netlink, the per-socket policy options refused, and traffic flowing as before. Each check
# prints "check NAME: ok" or "check NAME: FAIL".
export PATH=/bin:/sbin:/usr/bin
cd /

. /lib/checks.sh
# Debian's ip, not BusyBox's.
ip() { /usr/local/sbin/ip "$@"; }
fails_with() { out=$("$@" 2>&1) && { echo "succeeded: $*"; return 1; }; echo "$out" | grep -q "$ERR" || { echo "$out"; return 1; }; }

echo "xfrm: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
ip link set lo up

dmesg > /tmp/dmesg.out
check mobile_ipv6 has /tmp/dmesg.out 'Mobile IPv6$'
core=/proc/sys/net/core
check xfrm_tunables same "10 2 1 30" "$(echo $(cat $core/xfrm_aevent_etime $core/xfrm_aevent_rseqth $core/xfrm_larval_drop $core/xfrm_acq_expires))"
check xfrm6_gc_thresh same 2048 "$(cat /proc/sys/net/ipv6/xfrm6_gc_thresh)"
check xfrm4_gc_thresh grep -Eq '^[1-9][0-9]*$' /proc/sys/net/ipv4/xfrm4_gc_thresh

# No key manager listens on netlink protocol 6: every request is refused.
ERR='Connection refused'
check xfrm_state_refused fails_with ip xfrm state
check xfrm_policy_refused fails_with ip xfrm policy
check socket_policies xfrm_checks

check ping_lo ping -c 1 -W 5 127.0.0.1

echo "xfrm: done"
reboot -f
