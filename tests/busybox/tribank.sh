#!/bin/sh
# The module tribank in the test stand-in acquisition framework: a board of two chips at
# 0x300 and 0x304, a chip whose ports are taken, no chip at all, and one on pc-testdev's
# read-back register at 0xe0 whose port A reads back what the bit instruction wrote.
# Each check prints "check NAME: ok" or "... FAIL".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
fails() { ! "$@" 2>/dev/null; }
logged() { dmesg | grep -qF -- "$1"; }

echo "tribank: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
M=/lib/modules/$(uname -r)

check framework_load insmod $M/vantro.ko
check tribank_load insmod $M/tribank.ko
check two_chips same "attach: ok" "$(vantro_ctl attach tribank 0x300 0x304)"
check two_chips_logged logged "vantro0: tribank: 0x0300 0x0304"
check two_subdevices same "subdevices: 2 5/24 5/24" "$(vantro_ctl info)"
check detach same "detach: ok" "$(vantro_ctl detach)"
check detach_logged logged "vantro0: tribank: remove"
check ports_given_back same "attach: ok" "$(vantro_ctl attach tribank 0x300)"
vantro_ctl detach >/dev/null
check no_chips same "attach: error 22" "$(vantro_ctl attach tribank)"
check no_chips_logged logged "vantro0: tribank: no devices specified"
# 0x60 is the keyboard controller's.
check conflict same "attach: ok" "$(vantro_ctl attach tribank 0x60 0x300)"
check conflict_logged logged "vantro0: tribank: 0x0060 (I/O port conflict) 0x0300"
check conflict_unused same "subdevices: 2 0/0 5/24" "$(vantro_ctl info)"
check unused_refused fails vantro_ctl bits 0 0 0
vantro_ctl detach >/dev/null

check testdev same "attach: ok" "$(vantro_ctl attach tribank 0xe0)"
check port_a_output same "config: 1 0x000000" "$(vantro_ctl config 0 3 1)"
check query_output same "config: 2 0x000001" "$(vantro_ctl config 0 5 28)"
check query_input same "config: 2 0x000000" "$(vantro_ctl config 0 8 28)"
check bad_config fails vantro_ctl config 0 3 7
check write_port_a same "bits: 2 0x00005a" "$(vantro_ctl bits 0 0xff 0x5a)"
check read_only same "bits: 2 0x00005a" "$(vantro_ctl bits 0 0 0)"
check detach_testdev same "detach: ok" "$(vantro_ctl detach)"

check tribank_unload rmmod tribank
check framework_unload rmmod vantro
echo "tribank: done"
reboot -f
