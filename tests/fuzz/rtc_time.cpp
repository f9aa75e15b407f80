// Clock times from any bytes through the class's checks and conversions and /dev/rtcN's setting
// calls, and any text to the wakealarm and max_user_freq files, on a clock of a fake driver:
// a time passes the check exactly when the calls take it, what reaches the driver is a valid
// time (the one given, for the clock), a valid time within 32-bit seconds comes back the same
// from its seconds, and the files take a write whole or refuse it with an error.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "host_kernel.h"
#include "sysfs_files_host.h"
#include "../unit/rtc/rtc_world.h"

#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/rtc.h>

namespace {

struct fake_clock {
	rtc_time now;
	rtc_time set;
	rtc_wkalrm alarm;
	int sets;
	int alarms;
} clk;

int fake_read_time(device *, rtc_time *tm)
{
	*tm = clk.now;
	return 0;
}
int fake_set_time(device *, rtc_time *tm)
{
	clk.set = *tm;
	clk.sets++;
	return 0;
}
int fake_read_alarm(device *, rtc_wkalrm *a)
{
	*a = clk.alarm;
	return 0;
}
int fake_set_alarm(device *, rtc_wkalrm *a)
{
	clk.alarm = *a;
	clk.alarms++;
	return 0;
}
int fake_alarm_irq_enable(device *, unsigned int) { return 0; }

const rtc_class_ops fake_ops = {
	.open = nullptr,
	.release = nullptr,
	.ioctl = nullptr,
	.read_time = fake_read_time,
	.set_time = fake_set_time,
	.read_alarm = fake_read_alarm,
	.set_alarm = fake_set_alarm,
	.proc = nullptr,
	.set_mmss = nullptr,
	.irq_set_state = nullptr,
	.irq_set_freq = nullptr,
	.read_callback = nullptr,
	.alarm_irq_enable = fake_alarm_irq_enable,
	.update_irq_enable = nullptr,
};

struct opened {
	rtc_device *rtc;
	inode ino;
	file f;
};

opened *start()
{
	if (!rtc_world_up())
		__builtin_trap();
	device *parent = __root_device_register("rtc_fuzz", nullptr);
	if (IS_ERR_OR_NULL(parent))
		__builtin_trap();
	parent->power.can_wakeup = 1;
	static opened o{};
	o.rtc = rtc_device_register("fake", parent, &fake_ops, nullptr);
	if (IS_ERR(o.rtc))
		__builtin_trap();
	o.ino.i_cdev = &o.rtc->char_dev;
	if (o.rtc->char_dev.ops->open(&o.ino, &o.f))
		__builtin_trap();
	return &o;
}

bool same_time(const rtc_time &a, const rtc_time &b)
{
	return a.tm_sec == b.tm_sec && a.tm_min == b.tm_min && a.tm_hour == b.tm_hour && a.tm_mday == b.tm_mday &&
	       a.tm_mon == b.tm_mon && a.tm_year == b.tm_year;
}

void check_round_trip(const rtc_time &t)
{
	if (rtc_valid_tm(&t) || t.tm_year > 205)  // past 2105 the seconds leave 32 bits
		return;
	unsigned long secs;
	rtc_tm_to_time(&t, &secs);
	rtc_time back{};
	rtc_time_to_tm(secs, &back);
	if (!same_time(t, back) || rtc_valid_tm(&back))
		__builtin_trap();
}

// A disabled alarm written back as read takes its unset fields from the clock's time first.
bool alarm_takes(rtc_time t, bool enabled)
{
	if (!enabled) {
		int *field[] = {&t.tm_sec, &t.tm_min, &t.tm_hour, &t.tm_mday, &t.tm_mon, &t.tm_year};
		const int now[] = {clk.now.tm_sec, clk.now.tm_min, clk.now.tm_hour, clk.now.tm_mday, clk.now.tm_mon, clk.now.tm_year};
		for (size_t i = 0; i < sizeof(now) / sizeof(now[0]); i++)
			if (*field[i] == -1)
				*field[i] = now[i];
	}
	return rtc_valid_tm(&t) == 0;
}

void check_calls(opened *o, const rtc_time &t, bool enabled)
{
	auto ioc = [&](unsigned int cmd, const void *arg) {
		return o->rtc->char_dev.ops->unlocked_ioctl(&o->f, cmd, (unsigned long)arg);
	};
	bool valid = rtc_valid_tm(&t) == 0;
	int sets = clk.sets;
	long r = ioc(RTC_SET_TIME, &t);
	if (valid ? r != 0 || clk.sets != sets + 1 || !same_time(clk.set, t) : r != -EINVAL || clk.sets != sets)
		__builtin_trap();

	rtc_wkalrm wk{};
	wk.enabled = enabled;
	wk.time = t;
	clk.alarm = {};
	r = ioc(RTC_WKALM_SET, &wk);
	if ((r != 0 && r != -EINVAL) || (r == 0 && rtc_valid_tm(&clk.alarm.time)) || (r == 0) != alarm_takes(t, enabled))
		__builtin_trap();

	// Only the time of day counts here: the call completes the date.
	clk.alarm = {};
	r = ioc(RTC_ALM_SET, &t);
	if ((r != 0 && r != -EINVAL) || (r == 0 && rtc_valid_tm(&clk.alarm.time)))
		__builtin_trap();
}

void check_files(opened *o, const std::string &text)
{
	kobject *k = &o->rtc->dev.kobj;
	clk.alarm = {};
	long r = host_sysfs_write(k, "wakealarm", text.c_str());
	if (r != (long)text.size() && r != -EINVAL)
		__builtin_trap();
	if (r > 0 && rtc_valid_tm(&clk.alarm.time))
		__builtin_trap();
	int before = o->rtc->max_user_freq;
	r = host_sysfs_write(k, "max_user_freq", text.c_str());
	if (r == (long)text.size() ? o->rtc->max_user_freq < 1 || o->rtc->max_user_freq > 4095
				   : r != -EINVAL || o->rtc->max_user_freq != before)
		__builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static opened *o = start();
	int32_t fields[7] = {};
	size_t head = size < sizeof(fields) ? size : sizeof(fields);
	memcpy(fields, data, head);
	rtc_time t{};
	t.tm_sec = fields[0];
	t.tm_min = fields[1];
	t.tm_hour = fields[2];
	t.tm_mday = fields[3];
	t.tm_mon = fields[4];
	t.tm_year = fields[5];
	clk.now = rtc_valid_tm(&t) == 0 ? t : tm_of(2026, 6, 5, 7, 8, 9);
	check_round_trip(t);
	check_calls(o, t, fields[6] & 1);
	// sysfs hands a store at most a page, terminated.
	std::string text(reinterpret_cast<const char *>(data) + head, size - head);
	text = text.substr(0, 4095).c_str();
	check_files(o, text);
	return 0;
}
