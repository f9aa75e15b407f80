#!/bin/sh
# ICMP and raw sockets on lo: BusyBox's ping gets three replies with ttl=64 and moves the echo
# counters of /proc/net/snmp by three each; our raw_icmp program checks raw sockets, the ICMP
# filter, header-included sends, IP_TTL, the error queue and /proc/net/raw.
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
# The value of column $2 in the values line of group $1 of /proc/net/snmp.
snmp() {
	awk -v g="$1:" -v c="$2" '$1 == g { if (!n) { for (i = 2; i <= NF; i++) col[$i] = i; n = 1 }
		else { v = (c in col) ? $col[c] : 0 } } END { print v + 0 }' /proc/net/snmp
}

echo "icmpraw: start"
mount -t proc proc /proc
ip link set lo up

before="$(snmp Icmp InEchos) $(snmp Icmp InEchoReps) $(snmp Icmp OutEchos) $(snmp Icmp OutEchoReps)"
before_msg="$(snmp IcmpMsg InType0) $(snmp IcmpMsg InType8) $(snmp IcmpMsg OutType0) $(snmp IcmpMsg OutType8)"
ping -c 3 127.0.0.1 > /tmp/ping.out 2>&1
check ping_status [ $? = 0 ]
check ping_replies same 3 "$(grep -c '^64 bytes from 127\.0\.0\.1: seq=[0-2] ttl=64 ' /tmp/ping.out)"
check ping_summary grep -q '^3 packets transmitted, 3 packets received, 0% packet loss$' /tmp/ping.out
after="$(snmp Icmp InEchos) $(snmp Icmp InEchoReps) $(snmp Icmp OutEchos) $(snmp Icmp OutEchoReps)"
after_msg="$(snmp IcmpMsg InType0) $(snmp IcmpMsg InType8) $(snmp IcmpMsg OutType0) $(snmp IcmpMsg OutType8)"
set -- $before
check snmp_icmp_echo same "$(($1 + 3)) $(($2 + 3)) $(($3 + 3)) $(($4 + 3))" "$after"
set -- $before_msg
check snmp_icmpmsg_echo same "$(($1 + 3)) $(($2 + 3)) $(($3 + 3)) $(($4 + 3))" "$after_msg"

# Echo requests are answered no more once the host ignores them.
echo 1 > /proc/sys/net/ipv4/icmp_echo_ignore_all
check ping_ignored sh -c '! ping -c 1 -W 1 127.0.0.1 > /dev/null 2>&1'
echo 0 > /proc/sys/net/ipv4/icmp_echo_ignore_all

/bin/raw_icmp
check raw_icmp [ $? = 0 ]
echo "icmpraw: done"
reboot -f
