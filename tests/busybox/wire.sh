# The common start of the boots on the virtual wire, sourced by their scripts (packed as
# /lib/wire.sh): /proc and /sys, the network board, lo, and eth0 up with the IPv6 address $1/64.
# M is left naming the modules' folder.
wire_up() {
	mount -t proc proc /proc
	mount -t sysfs sysfs /sys
	M=/lib/modules/$(uname -r)
	insmod $M/ringlan.ko && insmod $M/ringlan_board.ko || return 1
	ip link set lo up
	ip link set eth0 up && ip -6 addr add "$1"/64 dev eth0
}
