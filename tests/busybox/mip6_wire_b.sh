#!/bin/sh
# Guest B of two on one virtual wire, a mobile node away from home (see mip6_wire_a.sh): with
# xfrmtest's route optimisation its sockets bound to the home address 2001:db8:2::2 talk to A
# over UDP and TCP through the care-of address 2001:db8:1::2, and A's answers, sent to the
# care-of address with the home address in a type-2 routing header, reach them; states with an
# SPI or in another mode are refused. Each check prints "check NAME: ok" or FAIL.
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
. /lib/wire.sh

echo "mip6_wire_b: start"
check wire_up wire_up 2001:db8:1::2
check insmod insmod $M/xfrmtest.ko mip6=mn home=2001:db8:2::2 coa=2001:db8:1::2 cn=2001:db8:1::1
# Before its states the module asked for two the headers refuse.
dmesg > /tmp/dmesg.out
check ro_spi_refused has /tmp/dmesg.out 'xfrmtest: home-address state with spi 1: -22$'
check ro_spi_reason has /tmp/dmesg.out 'mip6_destopt_init_state: spi is not 0: 1$'
check ro_mode_refused has /tmp/dmesg.out 'xfrmtest: routing-header state in transport mode: -22$'
check ro_mode_reason has /tmp/dmesg.out "mip6_rthdr_init_state: state's mode is not 2: 0$"
check a_ready wire_sync wait 7000 300 a-ready
# Added once A is known ready: the meetings go from the care-of address.
check home_address /usr/local/sbin/ip -6 addr add 2001:db8:2::2/128 dev eth0 home nodad
check ro_udp wire_echo ask 2001:db8:1::1 5001 udp 60 from=2001:db8:2::2
check ro_tcp wire_echo ask 2001:db8:1::1 5001 tcp 60 from=2001:db8:2::2
check home_address_gone /usr/local/sbin/ip -6 addr del 2001:db8:2::2/128 dev eth0

check told_peer wire_sync tell 2001:db8:1::99 7000 300 b-done
check told_a wire_sync tell 2001:db8:1::1 7000 300 b-done
echo "mip6_wire_b: done"
reboot -f
