#!/bin/sh
# The frames drivers plug into, through the test modules: an LED on the disk-activity
# trigger, a battery and a mains supply, loopback SPI masters with a protocol driver, a
# hardware monitor with I2C board information; their sysfs files and the refusals.
# Each check prints "check NAME: ok" or "... FAIL".
export PATH=/bin:/sbin
cd /

. /lib/checks.sh
# fails COMMAND...: the command fails.
fails() { ! "$@" 2>/dev/null; }

echo "frames: start"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
M=/lib/modules/$(uname -r)
L=/sys/class/leds/ledtest
P=/sys/class/power_supply

check ledtest_load insmod $M/ledtest.ko
check led_trigger same "none [ide-disk] " "$(cat $L/trigger)"
echo 1 > $L/activity
sleep 1
check led_blinked same 1 "$(cat $L/lit)"
check led_off_after same 0 "$(cat $L/brightness)"
check led_bad_name fails sh -c "echo no-such-trigger > $L/trigger"
check led_kept same "none [ide-disk] " "$(cat $L/trigger)"
echo none > $L/trigger
check led_none same "[none] ide-disk " "$(cat $L/trigger)"

check supplytest_load insmod $M/supplytest.ko
check psy_status same Full "$(cat $P/BAT0/status)"
check psy_type same Battery "$(cat $P/BAT0/type)"
check psy_tech same Li-ion "$(cat $P/BAT0/technology)"
check psy_model same QV-100 "$(cat $P/BAT0/model_name)"
check psy_mains same Mains "$(cat $P/AC/type)"
check psy_online same 1 "$(cat $P/AC/online)"
check psy_uevent has $P/BAT0/uevent '^POWER_SUPPLY_STATUS=Full$'
check psy_uevent_name has $P/BAT0/uevent '^POWER_SUPPLY_NAME=BAT0$'
check psy_triggers has $L/trigger 'BAT0-charging-or-full BAT0-charging BAT0-full AC-online'
check psy_readonly fails sh -c "echo 1 > $P/BAT0/status"
echo 9 > /sys/module/supplytest/parameters/status
check psy_out_of_range fails cat $P/BAT0/status
dmesg > /tmp/dmesg
check psy_told has /tmp/dmesg 'supplytest: BAT0 told its supply changed'
check psy_system has /tmp/dmesg 'supplytest: system supplied 1'
check psy_unload rmmod supplytest
check psy_gone fails test -e $P/BAT0

check spitest_load insmod $M/spitest.ko
check spi_dynamic test -e /sys/class/spi_master/spi32766
check spi_bus1 test -e /sys/class/spi_master/spi1
check spi_device test -e /sys/bus/spi/devices/spi1.0
check spi_modalias same spitest-echo "$(cat /sys/bus/spi/devices/spi1.0/modalias)"
check spi_bound test -e /sys/bus/spi/devices/spi1.0/driver
dmesg > /tmp/dmesg
check spi_echo has /tmp/dmesg 'spitest: spi1.0 echoed ed cb a9 87'
check spi_too_long has /tmp/dmesg 'spitest: 20 out and 13 in gives -22'
check spi_unload rmmod spitest
check spi_gone fails test -e /sys/bus/spi/devices/spi1.0

check hwmontest_load insmod $M/hwmontest.ko
check hwmon_class test -e /sys/class/hwmon/hwmon0
dmesg > /tmp/dmesg
check hwmon_i2c has /tmp/dmesg 'hwmontest: hwmon0, I2C board info 0, first dynamic bus 4'

check regtest_load insmod $M/regtest.ko
R=/sys/class/regulator
check reg_main same vmain "$(cat $R/regulator.0/name)"
check reg_core same vcore "$(cat $R/regulator.1/name)"
check reg_users same 1 "$(cat $R/regulator.1/num_users)"
check reg_state same enabled "$(cat $R/regulator.1/state)"
check reg_uV same 1800000 "$(cat $R/regulator.1/microvolts)"
check reg_min same 1800000 "$(cat $R/regulator.1/min_microvolts)"
check reg_max same 3000000 "$(cat $R/regulator.1/max_microvolts)"
check reg_supply test -e $R/regulator.1/supply
check reg_consumer_link test -e $R/regulator.1/regtest-vcc
check reg_load same 0 "$(cat /sys/devices/platform/regtest/microamps_requested_vcc)"
echo 2500000 > /sys/module/regtest/parameters/request
check reg_set same 2500000 "$(cat $R/regulator.1/microvolts)"
check reg_outside fails sh -c "echo 3600000 > /sys/module/regtest/parameters/request"
check reg_kept same 2500000 "$(cat $R/regulator.1/microvolts)"
dmesg > /tmp/dmesg
check reg_fixed_line has /tmp/dmesg 'regulator: vmain: 5000 mV'
check reg_core_line has /tmp/dmesg 'regulator: vcore: 1800 <--> 3000 mV'
check reg_enabled has /tmp/dmesg 'regtest: vcc enabled 0 at 1800000 uV'
check reg_unload rmmod regtest
check reg_gone fails test -e $R/regulator.1

check dmatest_load insmod $M/dmatest.ko
D=/sys/class/dma
check dma_chan0 test -e $D/dma0chan0
check dma_chan1 test -e $D/dma0chan1
check dma_in_use same 1 "$(cat $D/dma0chan0/in_use)"
dmesg > /tmp/dmesg
check dma_copied has /tmp/dmesg 'dmatest: copied 3000 bytes through dma0chan[01]: match'
check dma_count same 1 "$(( $(cat $D/dma0chan0/memcpy_count) + $(cat $D/dma0chan1/memcpy_count) ))"
check dma_bytes same 3000 "$(( $(cat $D/dma0chan0/bytes_transferred) + $(cat $D/dma0chan1/bytes_transferred) ))"
check dma_unload rmmod dmatest
check dma_gone fails test -e $D/dma0chan0

# QEMU's injected NMI carries no reason bit: the handler calls it unknown and a loaded
# memory-error driver is not told of it.
check edactest_load insmod $M/edactest.ko
# The wait watches the NMI count, not the log: an NMI that finds this CPU reading the log
# would wait for the log's lock forever.
nmis() { awk '$1 == "NMI:" { print $2 }' /proc/interrupts; }
before=$(nmis)
echo "frames: waiting for an NMI"
for i in 1 2 3 4 5 6 7 8 9 10; do
	[ "$(nmis)" != "$before" ] && break
	sleep 1
done
sleep 1
dmesg > /tmp/dmesg
check nmi_unknown has /tmp/dmesg 'Uhhuh. NMI received for unknown reason [0-9a-f][0-9a-f] on CPU 0'
check nmi_continues has /tmp/dmesg 'Dazed and confused, but trying to continue'
check edac_unload rmmod edactest
dmesg > /tmp/dmesg
check edac_not_told has /tmp/dmesg 'edactest: 0 memory errors asserted'

check led_unload rmmod ledtest
echo "frames: done"
reboot -f
