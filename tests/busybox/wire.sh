# The common start of the boots on the virtual wire, sourced by their scripts (packed as
# /lib/wire.sh): /proc and /sys, the network board, lo, and eth0 up with the IPv6 address $1/64,
# returning once duplicate detection has ended for eth0's addresses.
# M is left naming the modules' folder.
wire_up() {
	mount -t proc proc /proc
	mount -t sysfs sysfs /sys
	M=/lib/modules/$(uname -r)
	insmod $M/ringlan.ko && insmod $M/ringlan_board.ko || return 1
	ip link set lo up
	ip link set eth0 up && ip -6 addr add "$1"/64 dev eth0 || return 1
	# Until duplicate detection ends an address takes no packets and sends none (the other
	# side would see the link-local one): a peer told "ready" sooner sends into nothing.
	wire_tries=0
	while ip -6 addr show dev eth0 | grep -q tentative; do
		wire_tries=$((wire_tries + 1))
		[ $wire_tries -lt 300 ] || return 1
		sleep 0.1
	done
}
