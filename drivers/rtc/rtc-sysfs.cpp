// /sys/class/rtc/rtcN: the clock's name, date and time, its periodic rate limit, whether it
// set the system clock, and the wake alarm of clocks that can wake the machine.
#include <quorv/errno.h>
#include <quorv/printk.h>
#include <quorv/rtc.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

namespace {

rtc_device *dev_rtc(device *dev) { return to_rtc_device(dev); }

ssize_t name_show(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "%s\n", dev_rtc(dev)->name);
}

ssize_t date_show(device *dev, device_attribute *, char *buf)
{
	rtc_time tm;
	int err = rtc_read_time(dev_rtc(dev), &tm);
	if (err)
		return err;
	return sprintf(buf, "%04d-%02d-%02d\n", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

ssize_t time_show(device *dev, device_attribute *, char *buf)
{
	rtc_time tm;
	int err = rtc_read_time(dev_rtc(dev), &tm);
	if (err)
		return err;
	return sprintf(buf, "%02d:%02d:%02d\n", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

ssize_t since_epoch_show(device *dev, device_attribute *, char *buf)
{
	rtc_time tm;
	int err = rtc_read_time(dev_rtc(dev), &tm);
	if (err)
		return err;
	unsigned long secs;
	rtc_tm_to_time(&tm, &secs);
	return sprintf(buf, "%lu\n", secs);
}

ssize_t max_user_freq_show(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", dev_rtc(dev)->max_user_freq);
}

ssize_t max_user_freq_store(device *dev, device_attribute *, const char *buf, size_t n)
{
	unsigned long val;
	if (strict_strtoul(buf, 0, &val) || val == 0 || val >= 4096)
		return -EINVAL;
	dev_rtc(dev)->max_user_freq = (int)val;
	return (ssize_t)n;
}

ssize_t hctosys_show(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", strcmp(dev_name(dev), "rtc0") == 0);
}

device_attribute rtc_attrs[] = {
	__ATTR(name, 0444, name_show, nullptr),
	__ATTR(date, 0444, date_show, nullptr),
	__ATTR(time, 0444, time_show, nullptr),
	__ATTR(since_epoch, 0444, since_epoch_show, nullptr),
	__ATTR(max_user_freq, 0644, max_user_freq_show, max_user_freq_store),
	__ATTR(hctosys, 0444, hctosys_show, nullptr),
	__ATTR_NULL,
};

ssize_t wakealarm_show(device *dev, device_attribute *, char *buf)
{
	rtc_wkalrm alm;
	if (rtc_read_alarm(dev_rtc(dev), &alm) != 0 || !alm.enabled)
		return 0;  // no alarm armed: an empty file
	unsigned long alarm;
	rtc_tm_to_time(&alm.time, &alarm);
	return sprintf(buf, "%lu\n", alarm);
}

// Seconds since 1970, or "+N" seconds from now; a time not in the future disarms.
ssize_t wakealarm_store(device *dev, device_attribute *, const char *buf, size_t n)
{
	rtc_device *rtc = dev_rtc(dev);
	rtc_wkalrm alm;
	int err = rtc_read_time(rtc, &alm.time);
	if (err < 0)
		return err;
	unsigned long now;
	rtc_tm_to_time(&alm.time, &now);

	bool relative = *buf == '+';
	unsigned long alarm;
	// Text that is not a number is refused rather than read as 0, which would disarm.
	if (strict_strtoul(buf + relative, 0, &alarm))
		return -EINVAL;
	if (relative)
		alarm += now;
	if (alarm > now) {
		rtc_wkalrm current_alarm;
		err = rtc_read_alarm(rtc, &current_alarm);
		if (err < 0)
			return err;
		if (current_alarm.enabled)
			return -EBUSY;
		alm.enabled = 1;
	} else {
		// Disarmed, at a time still in the future for hardware that needs one.
		alm.enabled = 0;
		alarm = now + 300;
	}
	alm.pending = 0;
	rtc_time_to_tm(alarm, &alm.time);
	err = rtc_set_alarm(rtc, &alm);
	return err < 0 ? err : (ssize_t)n;
}

device_attribute dev_attr_wakealarm = __ATTR(wakealarm, 0644, wakealarm_show, wakealarm_store);

bool rtc_does_wakealarm(rtc_device *rtc)
{
	device *parent = rtc->dev.parent;
	return parent && parent->power.can_wakeup && rtc->ops->set_alarm;
}

}  // namespace

extern "C" {

void rtc_sysfs_add_device(rtc_device *rtc)
{
	if (!rtc_does_wakealarm(rtc))
		return;
	int err = device_create_file(&rtc->dev, &dev_attr_wakealarm);
	if (err)
		dev_err(rtc->dev.parent, "failed to create alarm attribute, %d\n", err);
}

void rtc_sysfs_del_device(rtc_device *rtc)
{
	if (rtc_does_wakealarm(rtc))
		device_remove_file(&rtc->dev, &dev_attr_wakealarm);
}

void rtc_sysfs_init(class_ *rtc) { rtc->dev_attrs = rtc_attrs; }

}  // extern "C"
