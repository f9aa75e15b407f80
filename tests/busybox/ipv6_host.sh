#!/bin/sh
# IPv6 on the network board and QEMU's user network, through BusyBox's ip, cat and sysctl and
# Debian's ip (/usr/local/sbin/ip): lo
# holds ::1, eth0 takes its link-local address and, from the network's router advertisement,
# a fec0::/64 address and a default route; Debian's rdisc6 and ndisc6 ask the router, ping6
# and wget reach it (the web server on the host's ::1); the MTU and the disable switch take
# IPv6 away and give it back; a temporary address becomes the source. Each check prints "check NAME: ok" or "... FAIL".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
# "ip -6 addr" lists the address without "tentative" (detection is over).
valid() { ip -6 addr show dev eth0 > /tmp/addr6 && grep -q "inet6 $1/64" /tmp/addr6 && ! grep -q "$1/64.*tentative" /tmp/addr6; }
param() { tr ' ' '\n' < /proc/cmdline | sed -n "s/^$1=//p"; }
# Detection and the advertisement take a few seconds: up to 15.
settles() {
	i=0
	while ! "$@"; do
		i=$((i + 1))
		[ $i -lt 150 ] || return 1
		sleep 0.1
	done
}

echo "ipv6: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
M=/lib/modules/$(uname -r)

ip link set lo up
check lo_inet6 has /proc/net/if_inet6 '^00000000000000000000000000000001 01 80 10 80       lo$'
check snmp6_named has /proc/net/snmp6 '^Icmp6InEchos +	0$'
check snmp6_no_numbered hasnt /proc/net/snmp6 'Type[0-9]'
check sysctl_conf_lo has /proc/sys/net/ipv6/conf/lo/accept_dad '^-1$'
check sysctl_ratelimit has /proc/sys/net/ipv6/icmp/ratelimit '^1000$'

insmod $M/ringlan.ko
insmod $M/ringlan_board.ko
check eth0_state test -e /proc/net/dev_snmp6/eth0
check link_up ip link set eth0 up
check linklocal settles valid fe80::5054:ff:fe12:3456
check from_advertisement settles valid fec0::5054:ff:fe12:3456
ip -6 route > /tmp/route6
check default_route has /tmp/route6 '^default via fe80::2 dev eth0'
check prefix_route has /tmp/route6 '^fec0::/64 dev eth0'
# Up, gateway, default, autoconfigured and expiring: learned from the advertisement.
check default_flags has /proc/net/ipv6_route '^0{32} 00 0{32} 00 fe80{28}2 00000400 [0-9a-f]{8} [0-9a-f]{8} 00450003     eth0$'
/usr/local/sbin/ip -6 addr > /tmp/addr6_debian 2>&1
check debian_linklocal has /tmp/addr6_debian 'inet6 fe80::5054:ff:fe12:3456/64 scope link'
check debian_advertised has /tmp/addr6_debian 'inet6 fec0::5054:ff:fe12:3456/64 scope site dynamic'
/usr/local/sbin/ip -6 route > /tmp/route6_debian
check debian_default_ra has /tmp/route6_debian '^default via fe80::2 dev eth0 proto ra metric 1024 expires [0-9]+sec'
check ping_router sh -c 'ping6 -c 3 fec0::2 > /tmp/ping_router 2>&1'
check ping_router_answered has /tmp/ping_router '3 packets transmitted, 3 packets received'
rdisc6 -1 eth0 > /tmp/rdisc6 2>&1
check rdisc6_prefix has /tmp/rdisc6 '^ Prefix +: fec0::/64$'
ndisc6 -1 fec0::2 eth0 > /tmp/ndisc6 2>&1
check ndisc6_router has /tmp/ndisc6 '^Target link-layer address: ([0-9A-F]{2}:){5}[0-9A-F]{2}$'
# The web server on the host's ::1, which the user network offers as fec0::2.
check wget_host6 sh -c "wget -q -O /tmp/blob http://[fec0::2]:$(param http_port)/blob"
sha256sum /tmp/blob > /tmp/blob_sum
check wget_host6_sum has /tmp/blob_sum "^$(param http_sum) "
check anycast6_listed test -e /proc/net/anycast6
check eth0_inet6 has /proc/net/if_inet6 '^fe80000000000000505400fffe123456 02 40 20 80     eth0$'
check ns_received sh -c "grep -Eq '^Icmp6InRouterAdvertisements +	[1-9]' /proc/net/snmp6"
check rs_sent sh -c "grep -Eq '^Icmp6OutRouterSolicits +	[1-9]' /proc/net/dev_snmp6/eth0"

check mtu_small ip link set eth0 mtu 1279
check mtu_small_gone sh -c '! test -e /proc/net/dev_snmp6/eth0 && ! grep -q eth0 /proc/net/if_inet6'
check mtu_back ip link set eth0 mtu 1280
check mtu_back_state test -e /proc/net/dev_snmp6/eth0

ip link set eth0 down
ip link set eth0 mtu 1500
ip link set eth0 up
check relinked settles valid fe80::5054:ff:fe12:3456
check disable_on sysctl -w net.ipv6.conf.eth0.disable_ipv6=1
check disabled_gone sh -c '! grep -q eth0 /proc/net/if_inet6'
check disable_off sysctl -w net.ipv6.conf.eth0.disable_ipv6=0
check reenabled settles valid fe80::5054:ff:fe12:3456

# With temporary addresses preferred, the next advertisement makes one beside the stable
# address, and it becomes the source towards the router.
temporary() { /usr/local/sbin/ip -6 addr > /tmp/temp6 && grep -q 'inet6 fec0::.*/64 scope site temporary dynamic' /tmp/temp6; }
check tempaddr_on sysctl -w net.ipv6.conf.eth0.use_tempaddr=2
ip link set eth0 down
ip link set eth0 up
check temporary_made settles temporary
T=$(sed -n 's/.*inet6 \(fec0::[0-9a-f:]*\)\/64 scope site temporary.*/\1/p' /tmp/temp6 | head -n 1)
check temporary_not_stable sh -c "[ -n '$T' ] && [ '$T' != fec0::5054:ff:fe12:3456 ]"
/usr/local/sbin/ip -6 route get fec0::2 > /tmp/get6 2>&1
check temporary_source has /tmp/get6 "src $T( |\$)"
echo "ipv6: done"
reboot -f
