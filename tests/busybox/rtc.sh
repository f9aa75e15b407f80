#!/bin/sh
# The hardware clock as user space sees it: /proc/driver/rtc, /sys/class/rtc/rtc0, BusyBox's
# hwclock and Debian's rtcwake on /dev/rtc0, on QEMU's CMOS clock started a few seconds before
# the new year. The clock crosses into the new year under the running system; the time hwclock
# writes (a leap day's eve) is read back once the clock has moved into the leap day.
export PATH=/bin:/sbin:/usr/bin:/usr/sbin
cd /

. /lib/checks.sh
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs dev /dev 2>/dev/null
rtc=/sys/class/rtc/rtc0
[ -e /dev/rtc0 ] || mknod /dev/rtc0 c $(tr ':' ' ' < $rtc/dev)
echo "rtc: start"

# The system clock, set at boot from the CMOS clock and then from rtc0, agrees with rtc0.
sys=$(date -u +%s)
hw=$(cat $rtc/since_epoch)
check rtc_system_clock_agrees test $((sys - hw)) -ge -2 -a $((sys - hw)) -le 2
check rtc_name same rtc_cmos "$(cat $rtc/name)"
check rtc_hctosys same 1 "$(cat $rtc/hctosys)"
check rtc_max_user_freq same 64 "$(cat $rtc/max_user_freq)"
check rtc_proc_24hr has /proc/driver/rtc '^24hr[[:space:]]+: yes$'
check rtc_proc_periodic_freq has /proc/driver/rtc '^periodic_freq[[:space:]]+: 1024$'
check rtc_proc_battery has /proc/driver/rtc '^batt_status[[:space:]]+: okay$'
emulated=yes
grep -qw nohpet /proc/cmdline && emulated=no
check rtc_proc_hpet_emulated has /proc/driver/rtc "^HPET_emulated[[:space:]]+: $emulated\$"
# The firmware's PnP clock spans ports 0x70-0x77 and so both CMOS banks; the platform device
# stands for the first bank alone when PnP over ACPI is off.
if grep -qw pnpacpi=off /proc/cmdline; then bus=platform nvram=114; else bus=pnp nvram=242; fi
check rtc_bound_on_bus same $bus "$(basename "$(readlink $rtc/device/subsystem)")"
check rtc_nvram_size same $nvram "$(wc -c < $rtc/device/nvram)"

# The year rolls over on the clock itself.
rtc_day() { grep -q "^rtc_date[[:space:]]*: $1\$" /proc/driver/rtc; }
wait_day() { i=0; while ! rtc_day $1 && [ $i -lt 30 ]; do sleep 1; i=$((i + 1)); done; rtc_day $1; }
check rtc_year_rollover wait_day 2027-01-01
check rtc_sysfs_date same 2027-01-01 "$(cat $rtc/date)"
hwclock -r -u -f /dev/rtc0 > /tmp/hw
check rtc_hwclock_reads_new_year has /tmp/hw 'Jan  1 00:0[0-9]:[0-9]{2} 2027'

# One opener at a time.
exec 3</dev/rtc0
check rtc_second_open_busy sh -c '! (exec 4</dev/rtc0) 2>/tmp/busy && grep -qi busy /tmp/busy'
exec 3<&-
check rtc_open_after_close sh -c 'exec 4</dev/rtc0'

# The periodic rate an unprivileged user may ask for: 1 to 4095.
check rtc_max_user_freq_zero sh -c "! echo 0 > $rtc/max_user_freq"
check rtc_max_user_freq_4096 sh -c "! echo 4096 > $rtc/max_user_freq"
check rtc_max_user_freq_garbage sh -c "! echo 12abc > $rtc/max_user_freq"
echo 128 > $rtc/max_user_freq
check rtc_max_user_freq_set same 128 "$(cat $rtc/max_user_freq)"
echo 64 > $rtc/max_user_freq

# The wake alarm: armed a minute ahead once, refused while armed, disarmed by 0.
if [ -e $rtc/wakealarm ]; then
	now=$(cat $rtc/since_epoch)
	echo +60 > $rtc/wakealarm
	alarm=$(cat $rtc/wakealarm)
	check rtc_wakealarm_armed test "$alarm" -ge $((now + 60)) -a "$alarm" -le $((now + 62))
	check rtc_wakealarm_proc has /proc/driver/rtc '^alarm_IRQ[[:space:]]+: yes$'
	check rtc_wakealarm_busy sh -c "! echo +60 > $rtc/wakealarm"
	check rtc_wakealarm_garbage sh -c "! echo soon > $rtc/wakealarm"
	echo 0 > $rtc/wakealarm
	check rtc_wakealarm_disarmed same "" "$(cat $rtc/wakealarm)"
	check rtc_wakealarm_proc_off has /proc/driver/rtc '^alarm_IRQ[[:space:]]+: no$'
	# Debian's rtcwake arms the same alarm through /dev/rtc0 and leaves the machine running.
	check rtc_may_wake same enabled "$(cat $rtc/device/power/wakeup)"
	now=$(cat $rtc/since_epoch)
	rtcwake -m no -s 3 -d rtc0 > /tmp/rtcwake 2>&1
	alarm=$(cat $rtc/wakealarm)
	check rtc_rtcwake_armed test "$alarm" -ge $((now + 3)) -a "$alarm" -le $((now + 5))
	check rtc_rtcwake_said has /tmp/rtcwake 'wakeup using rtc0 at '
	echo 0 > $rtc/wakealarm
else
	fail rtc_wakealarm_armed "no wakealarm file"
fi

# hwclock writes the system time to the clock, which then runs on into the leap day.
date -u -s "2028-02-28 23:59:58" > /dev/null
hwclock -w -u -f /dev/rtc0
check rtc_hwclock_leap_day wait_day 2028-02-29
hwclock -r -u -f /dev/rtc0 > /tmp/hw
check rtc_hwclock_reads_leap_day has /tmp/hw 'Feb 29 00:00:[0-9]{2} 2028'

echo "rtc: done"
sync
reboot -f
