// Clocks registered with the class through a fake driver: numbering, the time and alarm calls
// (alarms the hardware matches only in part completed from the clock's own time), the periodic
// interrupt's one kernel client, the interrupt report, the class files and /dev/rtcN's calls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "capable_host.h"
#include "sysfs_files_host.h"
#include "rtc_world.h"

#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/idr.h>
#include <quorv/fcntl.h>
#include <quorv/file.h>
#include <quorv/rtc.h>

namespace {

std::string str(const rtc_time &t)
{
	char b[64];
	snprintf(b, sizeof(b), "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
		 t.tm_hour, t.tm_min, t.tm_sec);
	return b;
}

// The fake clock: its time, its alarm as the hardware reports it, and what was asked of it.
struct fake_clock {
	rtc_time now = tm_of(2026, 1, 31, 10, 0, 0);
	rtc_wkalrm alarm{};
	std::vector<rtc_time> set_times;
	std::vector<rtc_wkalrm> set_alarms;
	std::vector<int> freqs;
	int pie = -1;
	int aie = -1;
};
fake_clock *clock_;

int fake_read_time(device *, rtc_time *tm)
{
	*tm = clock_->now;
	return 0;
}
int fake_set_time(device *, rtc_time *tm)
{
	clock_->set_times.push_back(*tm);
	return 0;
}
int fake_read_alarm(device *, rtc_wkalrm *a)
{
	*a = clock_->alarm;
	return 0;
}
int fake_set_alarm(device *, rtc_wkalrm *a)
{
	clock_->set_alarms.push_back(*a);
	clock_->alarm = *a;
	return 0;
}
int fake_irq_set_state(device *, int enabled)
{
	clock_->pie = enabled;
	return 0;
}
int fake_irq_set_freq(device *, int freq)
{
	clock_->freqs.push_back(freq);
	return 0;
}
int fake_alarm_irq_enable(device *, unsigned int enabled)
{
	clock_->aie = (int)enabled;
	return 0;
}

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
	.irq_set_state = fake_irq_set_state,
	.irq_set_freq = fake_irq_set_freq,
	.read_callback = nullptr,
	.alarm_irq_enable = fake_alarm_irq_enable,
	.update_irq_enable = nullptr,
};

class RtcClass : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(rtc_world_up());
		clock_ = &clock;
		parent = __root_device_register("rtc_host", nullptr);
		ASSERT_FALSE(IS_ERR_OR_NULL(parent));
	}
	void TearDown() override
	{
		for (auto it = rtcs.rbegin(); it != rtcs.rend(); ++it)
			rtc_device_unregister(*it);
		root_device_unregister(parent);
		clock_ = nullptr;
	}

	rtc_device *add(const rtc_class_ops *ops = &fake_ops)
	{
		rtc_device *rtc = rtc_device_register("fake", parent, ops, nullptr);
		EXPECT_FALSE(IS_ERR(rtc));
		if (IS_ERR(rtc))
			return nullptr;
		rtcs.push_back(rtc);
		return rtc;
	}
	void remove(rtc_device *rtc)
	{
		rtc_device_unregister(rtc);
		std::erase(rtcs, rtc);
	}

	// /dev/rtcN's own calls on a file of the clock.
	struct open_file {
		inode ino{};
		file f{};
	};
	int open(rtc_device *rtc, open_file &of)
	{
		of.ino.i_cdev = &rtc->char_dev;
		return rtc->char_dev.ops->open(&of.ino, &of.f);
	}
	void close(rtc_device *rtc, open_file &of) { rtc->char_dev.ops->release(&of.ino, &of.f); }

	fake_clock clock;
	device *parent = nullptr;
	std::vector<rtc_device *> rtcs;
};

TEST_F(RtcClass, ClocksAreNumberedAndNumbersReused)
{
	rtc_device *a = add(), *b = add(), *c = add();
	ASSERT_TRUE(a && b && c);
	EXPECT_STREQ(dev_name(&a->dev), "rtc0");
	EXPECT_STREQ(dev_name(&b->dev), "rtc1");
	EXPECT_STREQ(dev_name(&c->dev), "rtc2");
	EXPECT_EQ(a->max_user_freq, 64);
	remove(b);
	rtc_device *d = add();
	ASSERT_TRUE(d);
	EXPECT_STREQ(dev_name(&d->dev), "rtc1");

	rtc_device *found = rtc_class_open("rtc1");
	EXPECT_EQ(found, d);
	if (found)
		rtc_class_close(found);
	EXPECT_EQ(rtc_class_open("rtc9"), nullptr);
	EXPECT_EQ(rtc_class_open("rtc"), nullptr);  // names match whole
}

// Alarms whose hardware leaves day, month or year unset, read at a given time.
TEST_F(RtcClass, AlarmCompletion)
{
	rtc_device *rtc = add();
	ASSERT_TRUE(rtc);
	struct {
		rtc_time now;
		int mday, mon;  // the alarm's; -1: unset
		int year;
		int hour;
		const char *expected;
	} cases[] = {
		// Day and month unset, 05:00 already passed today: tomorrow.
		{tm_of(2026, 1, 31, 10, 0, 0), -1, -1, -1, 5, "2026-02-01 05:00:00"},
		// Still to come today: today.
		{tm_of(2026, 1, 31, 10, 0, 0), -1, -1, -1, 12, "2026-01-31 12:00:00"},
		// The month unset on the 31st: February is too short, so March.
		{tm_of(2026, 1, 31, 10, 0, 0), 31, -1, -1, 5, "2026-03-31 05:00:00"},
		// December wraps to January of the next year.
		{tm_of(2026, 12, 20, 10, 0, 0), 15, -1, -1, 5, "2027-01-15 05:00:00"},
		// The year unset: the next year with that date.
		{tm_of(2026, 3, 1, 10, 0, 0), 29, 1, -1, 5, "2028-02-29 05:00:00"},
		{tm_of(2026, 3, 1, 10, 0, 0), 1, 2, -1, 5, "2027-03-01 05:00:00"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.expected);
		clock.now = c.now;
		clock.alarm = {};
		clock.alarm.enabled = 1;
		clock.alarm.time = tm_of(0, 0, c.mday, c.hour, 0, 0);
		clock.alarm.time.tm_mon = c.mon;
		clock.alarm.time.tm_year = c.year;
		clock.alarm.time.tm_mday = c.mday;
		rtc_wkalrm got;
		memset(&got, 0x55, sizeof(got));
		ASSERT_EQ(rtc_read_alarm(rtc, &got), 0);
		EXPECT_EQ(str(got.time), c.expected);
		EXPECT_EQ(got.enabled, 1);
	}

	// A disabled alarm comes as the hardware gave it.
	clock.alarm.enabled = 0;
	clock.alarm.time = tm_of(0, 0, 0, 5, 0, 0);
	clock.alarm.time.tm_mday = clock.alarm.time.tm_mon = clock.alarm.time.tm_year = -1;
	rtc_wkalrm got;
	ASSERT_EQ(rtc_read_alarm(rtc, &got), 0);
	EXPECT_EQ(got.time.tm_mday, -1);
	EXPECT_EQ(got.time.tm_year, -1);
}

TEST_F(RtcClass, TimesAreCheckedBeforeTheDriverSeesThem)
{
	rtc_device *rtc = add();
	ASSERT_TRUE(rtc);
	rtc_time bad = tm_of(2100, 2, 29, 0, 0, 0);
	EXPECT_EQ(rtc_set_time(rtc, &bad), -EINVAL);
	rtc_wkalrm alarm{};
	alarm.time = tm_of(2026, 1, 1, 0, 0, 60);
	EXPECT_EQ(rtc_set_alarm(rtc, &alarm), -EINVAL);
	EXPECT_TRUE(clock.set_times.empty());
	EXPECT_TRUE(clock.set_alarms.empty());
	rtc_time good = tm_of(2026, 6, 15, 10, 20, 30);
	EXPECT_EQ(rtc_set_time(rtc, &good), 0);
	ASSERT_EQ(clock.set_times.size(), 1u);
	EXPECT_EQ(str(clock.set_times[0]), "2026-06-15 10:20:30");
}

// Without a seconds-only write the clock is written whole, except in the minute before
// midnight, now or in the new time.
TEST_F(RtcClass, SecondsWriteSkipsTheLastMinuteOfTheDay)
{
	rtc_device *rtc = add();
	ASSERT_TRUE(rtc);
	clock.now = tm_of(2026, 6, 15, 23, 59, 30);
	EXPECT_EQ(rtc_set_mmss(rtc, 1781568000), 0);  // 2026-06-16 00:00:00
	EXPECT_TRUE(clock.set_times.empty());
	clock.now = tm_of(2026, 6, 15, 12, 0, 0);
	EXPECT_EQ(rtc_set_mmss(rtc, 1781567970), 0);  // 2026-06-15 23:59:30
	EXPECT_TRUE(clock.set_times.empty());
	EXPECT_EQ(rtc_set_mmss(rtc, 1781568000), 0);
	ASSERT_EQ(clock.set_times.size(), 1u);
	EXPECT_EQ(str(clock.set_times[0]), "2026-06-16 00:00:00");
}

TEST_F(RtcClass, PeriodicInterruptHasOneKernelClient)
{
	rtc_device *rtc = add();
	ASSERT_TRUE(rtc);
	static int calls;
	calls = 0;
	rtc_task task = {.func = [](void *) { calls++; }, .private_data = nullptr};
	rtc_task other = task;
	EXPECT_EQ(rtc_irq_register(rtc, nullptr), -EINVAL);
	ASSERT_EQ(rtc_irq_register(rtc, &task), 0);
	EXPECT_EQ(rtc_irq_register(rtc, &other), -EBUSY);
	EXPECT_EQ(rtc_irq_set_freq(rtc, nullptr, 128), -EACCES);
	EXPECT_EQ(rtc_irq_set_state(rtc, &other, 1), -EACCES);
	EXPECT_EQ(rtc_irq_set_freq(rtc, &task, 128), 0);
	EXPECT_EQ(rtc->irq_freq, 128);
	EXPECT_EQ(rtc_irq_set_state(rtc, &task, 1), 0);
	EXPECT_EQ(clock.pie, 1);

	rtc_update_irq(rtc, 1, RTC_PF | RTC_IRQF);
	rtc_update_irq(rtc, 2, RTC_UF | RTC_IRQF);
	EXPECT_EQ(calls, 2);
	EXPECT_EQ(rtc->irq_data, (3ul << 8) | RTC_PF | RTC_UF | RTC_IRQF);
	rtc_irq_unregister(rtc, &task);
	EXPECT_EQ(rtc_irq_set_freq(rtc, nullptr, 64), 0);

	// An open character device keeps kernel clients away.
	open_file of;
	ASSERT_EQ(open(rtc, of), 0);
	EXPECT_EQ(rtc_irq_register(rtc, &task), -EBUSY);
	close(rtc, of);
	EXPECT_EQ(rtc_irq_register(rtc, &task), 0);
	rtc_irq_unregister(rtc, &task);
}

TEST_F(RtcClass, ClassFiles)
{
	rtc_device *rtc = add();
	ASSERT_TRUE(rtc);
	kobject *k = &rtc->dev.kobj;
	clock.now = tm_of(2026, 6, 5, 7, 8, 9);
	EXPECT_EQ(host_sysfs_read(k, "name"), "fake\n");
	EXPECT_EQ(host_sysfs_read(k, "date"), "2026-06-05\n");
	EXPECT_EQ(host_sysfs_read(k, "time"), "07:08:09\n");
	EXPECT_EQ(host_sysfs_read(k, "since_epoch"), "1780643289\n");
	EXPECT_EQ(host_sysfs_read(k, "hctosys"), "1\n");
	EXPECT_FALSE(host_sysfs_has(k, "wakealarm"));  // the parent cannot wake the machine

	struct {
		const char *text;
		long result;
		const char *after;
	} freqs[] = {
		{"0", -EINVAL, "64\n"},    {"4096", -EINVAL, "64\n"}, {"12abc", -EINVAL, "64\n"},
		{"-5", -EINVAL, "64\n"},   {"", -EINVAL, "64\n"},     {"0x80", 4, "128\n"},
		{"4095\n", 5, "4095\n"},   {"1", 1, "1\n"},
	};
	for (auto &f : freqs) {
		EXPECT_EQ(host_sysfs_write(k, "max_user_freq", f.text), f.result) << f.text;
		EXPECT_EQ(host_sysfs_read(k, "max_user_freq"), f.after) << f.text;
	}
	rtc_device *second = add();
	ASSERT_TRUE(second);
	EXPECT_EQ(host_sysfs_read(&second->dev.kobj, "hctosys"), "0\n");
}

TEST_F(RtcClass, WakeAlarmFile)
{
	parent->power.can_wakeup = 1;
	rtc_device *rtc = add();
	ASSERT_TRUE(rtc);
	kobject *k = &rtc->dev.kobj;
	ASSERT_TRUE(host_sysfs_has(k, "wakealarm"));
	clock.now = tm_of(2026, 6, 5, 7, 8, 9);  // 1780643289
	EXPECT_EQ(host_sysfs_read(k, "wakealarm"), "");

	EXPECT_EQ(host_sysfs_write(k, "wakealarm", "+60\n"), 4);
	EXPECT_EQ(host_sysfs_read(k, "wakealarm"), "1780643349\n");
	EXPECT_EQ(host_sysfs_write(k, "wakealarm", "+60"), -EBUSY);
	EXPECT_EQ(host_sysfs_write(k, "wakealarm", "soon"), -EINVAL);
	EXPECT_EQ(host_sysfs_write(k, "wakealarm", "0"), 1);
	EXPECT_EQ(host_sysfs_read(k, "wakealarm"), "");
	// Disarmed at a time still ahead, for hardware that needs one.
	EXPECT_EQ(str(clock.alarm.time), "2026-06-05 07:13:09");
	EXPECT_EQ(host_sysfs_write(k, "wakealarm", "1780643400"), 10);
	EXPECT_EQ(host_sysfs_read(k, "wakealarm"), "1780643400\n");
	parent->power.can_wakeup = 0;
}

TEST_F(RtcClass, CharacterDevice)
{
	rtc_device *rtc = add();
	ASSERT_TRUE(rtc);
	open_file of, second;
	ASSERT_EQ(open(rtc, of), 0);
	EXPECT_EQ(open(rtc, second), -EBUSY);

	// Reads need room for the 4-byte report; none is waiting yet.
	of.f.f_flags = O_NONBLOCK;
	u32 data = 0;
	EXPECT_EQ(rtc->char_dev.ops->read(&of.f, reinterpret_cast<char *>(&data), 2, nullptr), -EINVAL);
	EXPECT_EQ(rtc->char_dev.ops->read(&of.f, reinterpret_cast<char *>(&data), 4, nullptr), -EAGAIN);
	rtc_update_irq(rtc, 1, RTC_UF | RTC_IRQF);
	EXPECT_EQ(rtc->char_dev.ops->read(&of.f, reinterpret_cast<char *>(&data), 4, nullptr), 4);
	EXPECT_EQ(data, 0x190u);

	auto ioc = [&](unsigned int cmd, unsigned long arg) { return rtc->char_dev.ops->unlocked_ioctl(&of.f, cmd, arg); };
	clock.now = tm_of(2026, 6, 5, 10, 0, 0);
	rtc_time t{};
	EXPECT_EQ(ioc(RTC_RD_TIME, (unsigned long)&t), 0);
	EXPECT_EQ(str(t), "2026-06-05 10:00:00");
	EXPECT_EQ(ioc(RTC_RD_TIME, 16), -EFAULT);

	// An alarm time of day already passed today is tomorrow's, set disabled.
	rtc_time nine = tm_of(1900, 1, 1, 9, 0, 0);
	EXPECT_EQ(ioc(RTC_ALM_SET, (unsigned long)&nine), 0);
	EXPECT_EQ(str(clock.alarm.time), "2026-06-06 09:00:00");
	EXPECT_EQ(clock.alarm.enabled, 0);
	rtc_time bad = tm_of(1900, 1, 1, 25, 0, 0);
	EXPECT_EQ(ioc(RTC_ALM_SET, (unsigned long)&bad), -EINVAL);

	rtc_wkalrm wk{};
	wk.enabled = 1;
	wk.time = tm_of(2026, 6, 5, 11, 0, 0);
	EXPECT_EQ(ioc(RTC_WKALM_SET, (unsigned long)&wk), 0);
	rtc_wkalrm back{};
	EXPECT_EQ(ioc(RTC_WKALM_RD, (unsigned long)&back), 0);
	EXPECT_EQ(back.enabled, 1);
	EXPECT_EQ(str(back.time), "2026-06-05 11:00:00");
	wk.time.tm_mday = 31;
	EXPECT_EQ(ioc(RTC_WKALM_SET, (unsigned long)&wk), -EINVAL);  // 31 June
	EXPECT_EQ(ioc(RTC_WKALM_SET, 16), -EFAULT);
	EXPECT_EQ(ioc(RTC_AIE_ON, 0), 0);
	EXPECT_EQ(clock.aie, 1);

	// The periodic rate above max_user_freq needs CAP_SYS_RESOURCE; the time needs CAP_SYS_TIME.
	host_set_capable(false);
	EXPECT_EQ(ioc(RTC_IRQP_SET, 128), -EACCES);
	EXPECT_EQ(ioc(RTC_IRQP_SET, 64), 0);
	EXPECT_EQ(ioc(RTC_SET_TIME, (unsigned long)&t), -EACCES);
	rtc->max_user_freq = 128;
	EXPECT_EQ(ioc(RTC_IRQP_SET, 128), 0);
	host_set_capable(true);
	EXPECT_EQ(ioc(RTC_IRQP_SET, 1024), 0);
	u32 freq = 0;
	EXPECT_EQ(ioc(RTC_IRQP_READ, (unsigned long)&freq), 0);
	EXPECT_EQ(freq, 1024u);
	host_set_capable(false);
	EXPECT_EQ(ioc(RTC_PIE_ON, 0), -EACCES);  // the rate set is above what users may take
	host_set_capable(true);
	EXPECT_EQ(ioc(RTC_PIE_ON, 0), 0);
	EXPECT_EQ(clock.pie, 1);
	EXPECT_EQ(ioc(RTC_EPOCH_READ, (unsigned long)&freq), -ENOTTY);
	EXPECT_EQ(ioc(0x7099, 0), -ENOTTY);

	// Closing switches the periodic interrupt off and frees the clock for the next opener.
	close(rtc, of);
	EXPECT_EQ(clock.pie, 0);
	ASSERT_EQ(open(rtc, second), 0);
	close(rtc, second);

	// Once the clock is gone the file's calls fail without reaching the driver.
	ASSERT_EQ(open(rtc, of), 0);
	remove(rtc);
	EXPECT_EQ(rtc->char_dev.ops->unlocked_ioctl(&of.f, RTC_RD_TIME, (unsigned long)&t), -ENODEV);
}

// A program turns a spent alarm off by reading it and writing it back disabled: the fields the
// hardware does not match on come back unset and are then taken from now. Enabled, such an
// alarm is still refused.
TEST_F(RtcClass, ASpentAlarmWrittenBackDisabled)
{
	rtc_device *rtc = add();
	ASSERT_TRUE(rtc);
	open_file of;
	ASSERT_EQ(open(rtc, of), 0);
	auto ioc = [&](unsigned int cmd, unsigned long arg) { return rtc->char_dev.ops->unlocked_ioctl(&of.f, cmd, arg); };
	clock.now = tm_of(2026, 6, 5, 10, 0, 0);
	clock.alarm = {};
	clock.alarm.time = tm_of(0, 0, 0, 9, 59, 55);
	clock.alarm.time.tm_mday = clock.alarm.time.tm_mon = clock.alarm.time.tm_year = -1;

	rtc_wkalrm wk{};
	ASSERT_EQ(ioc(RTC_WKALM_RD, (unsigned long)&wk), 0);
	EXPECT_EQ(wk.time.tm_year, -1);
	wk.enabled = 1;
	EXPECT_EQ(ioc(RTC_WKALM_SET, (unsigned long)&wk), -EINVAL);
	EXPECT_TRUE(clock.set_alarms.empty());
	wk.enabled = 0;
	EXPECT_EQ(ioc(RTC_WKALM_SET, (unsigned long)&wk), 0);
	ASSERT_EQ(clock.set_alarms.size(), 1u);
	EXPECT_EQ(clock.set_alarms[0].enabled, 0);
	EXPECT_EQ(str(clock.set_alarms[0].time), "2026-06-05 09:59:55");
	wk.time.tm_mon = 12;
	EXPECT_EQ(ioc(RTC_WKALM_SET, (unsigned long)&wk), -EINVAL) << "a field out of range is no unset one";
	close(rtc, of);
}

}  // namespace
