// The kernel's calls on a clock: time and alarm through the driver under ops_lock (completing
// alarms the hardware only partly matches), the periodic interrupt and its one kernel client,
// and the interrupt report drivers hand back.
#include <quorv/bitops.h>
#include <quorv/errno.h>
#include <quorv/fcntl.h>
#include <quorv/module.h>
#include <quorv/printk.h>
#include <quorv/rtc.h>
#include <quorv/signal_types.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>

namespace {

// The part of an alarm the hardware left unset that rolls it forward once it has passed.
enum class missing_part { none, day, month, year };

int read_time_locked(rtc_device *rtc, rtc_time *tm)
{
	if (!rtc->ops)
		return -ENODEV;
	if (!rtc->ops->read_time)
		return -EINVAL;
	memset(tm, 0, sizeof(*tm));
	return rtc->ops->read_time(rtc->dev.parent, tm);
}

bool same_minute(const rtc_time &a, const rtc_time &b)
{
	return a.tm_min == b.tm_min && a.tm_hour == b.tm_hour && a.tm_mon == b.tm_mon && a.tm_year == b.tm_year;
}

// Fills the fields the hardware does not match on from now; the first one of day, month and
// year found missing is how the alarm moves on once now has passed it.
missing_part fill_alarm(rtc_time &t, const rtc_time &now)
{
	missing_part missing = missing_part::none;
	if (t.tm_sec == -1)
		t.tm_sec = now.tm_sec;
	if (t.tm_min == -1)
		t.tm_min = now.tm_min;
	if (t.tm_hour == -1)
		t.tm_hour = now.tm_hour;
	if (t.tm_mday == -1) {
		t.tm_mday = now.tm_mday;
		missing = missing_part::day;
	}
	if (t.tm_mon == -1) {
		t.tm_mon = now.tm_mon;
		if (missing == missing_part::none)
			missing = missing_part::month;
	}
	if (t.tm_year == -1) {
		t.tm_year = now.tm_year;
		if (missing == missing_part::none)
			missing = missing_part::year;
	}
	return missing;
}

void roll_alarm(rtc_device *rtc, rtc_time &t, missing_part missing)
{
	switch (missing) {
	case missing_part::day: {
		unsigned long secs;
		rtc_tm_to_time(&t, &secs);
		rtc_time_to_tm(secs + 86400, &t);
		break;
	}
	case missing_part::month:
		do {
			if (t.tm_mon < 11) {
				t.tm_mon++;
			} else {
				t.tm_mon = 0;
				t.tm_year++;
			}
		} while (rtc_month_days((unsigned)t.tm_mon, (unsigned)t.tm_year + 1900) < t.tm_mday);
		break;
	case missing_part::year:
		do {
			t.tm_year++;
		} while (rtc_valid_tm(&t) != 0 && t.tm_year < 100000);  // Feb 29 waits for a leap year
		break;
	case missing_part::none:
		dev_warn(&rtc->dev, "alarm rollover not handled\n");
		break;
	}
}

// The driver's alarm as read, under ops_lock.
int read_alarm_locked(rtc_device *rtc, rtc_wkalrm *alarm)
{
	if (!rtc->ops)
		return -ENODEV;
	if (!rtc->ops->read_alarm)
		return -EINVAL;
	memset(alarm, 0, sizeof(*alarm));
	return rtc->ops->read_alarm(rtc->dev.parent, alarm);
}

// A driver call under ops_lock, taken interruptibly; -ENODEV once unregistered.
template <typename Call> int with_ops_lock(rtc_device *rtc, Call call)
{
	int err = mutex_lock_interruptible(&rtc->ops_lock);
	if (err)
		return err;
	err = rtc->ops ? call(rtc->ops) : -ENODEV;
	mutex_unlock(&rtc->ops_lock);
	return err;
}

}  // namespace

extern "C" {

int rtc_read_time(rtc_device *rtc, rtc_time *tm)
{
	int err = mutex_lock_interruptible(&rtc->ops_lock);
	if (err)
		return err;
	err = read_time_locked(rtc, tm);
	mutex_unlock(&rtc->ops_lock);
	return err;
}

int rtc_set_time(rtc_device *rtc, rtc_time *tm)
{
	int err = rtc_valid_tm(tm);
	if (err)
		return err;
	return with_ops_lock(rtc, [&](const rtc_class_ops *ops) {
		if (ops->set_time)
			return ops->set_time(rtc->dev.parent, tm);
		if (ops->set_mmss) {
			unsigned long secs;
			rtc_tm_to_time(tm, &secs);
			return ops->set_mmss(rtc->dev.parent, secs);
		}
		return -EINVAL;
	});
}

int rtc_set_mmss(rtc_device *rtc, unsigned long secs)
{
	return with_ops_lock(rtc, [&](const rtc_class_ops *ops) {
		if (ops->set_mmss)
			return ops->set_mmss(rtc->dev.parent, secs);
		if (!ops->read_time || !ops->set_time)
			return -EINVAL;
		rtc_time old, next;
		int err = ops->read_time(rtc->dev.parent, &old);
		if (err)
			return err;
		rtc_time_to_tm(secs, &next);
		// Near midnight the write waits for the next call, so that the day never changes
		// under it.
		if ((old.tm_hour == 23 && old.tm_min == 59) || (next.tm_hour == 23 && next.tm_min == 59))
			return 0;
		return ops->set_time(rtc->dev.parent, &next);
	});
}

int rtc_read_alarm(rtc_device *rtc, rtc_wkalrm *alarm)
{
	rtc_time before, now;
	int err = rtc_read_time(rtc, &before);
	if (err)
		return err;
	for (;;) {
		err = mutex_lock_interruptible(&rtc->ops_lock);
		if (err)
			return err;
		err = read_alarm_locked(rtc, alarm);
		mutex_unlock(&rtc->ops_lock);
		if (err)
			return err;
		if (!alarm->enabled || rtc_valid_tm(&alarm->time) == 0)
			return 0;
		err = rtc_read_time(rtc, &now);
		if (err)
			return err;
		// The alarm was read between the two readings: they must agree to the minute.
		if (same_minute(before, now))
			break;
		before = now;
	}

	missing_part missing = fill_alarm(alarm->time, now);
	unsigned long now_secs, alarm_secs;
	rtc_tm_to_time(&now, &now_secs);
	rtc_tm_to_time(&alarm->time, &alarm_secs);
	if (now_secs < alarm_secs)
		return 0;
	roll_alarm(rtc, alarm->time, missing);
	return 0;
}

int rtc_set_alarm(rtc_device *rtc, rtc_wkalrm *alarm)
{
	// A disabled alarm comes back as read, with the fields the hardware does not match on
	// unset: written back still disabled, it takes them from now instead of being refused.
	if (!alarm->enabled && rtc_valid_tm(&alarm->time) != 0) {
		rtc_time now;
		int err = rtc_read_time(rtc, &now);
		if (err)
			return err;
		fill_alarm(alarm->time, now);
	}
	int err = rtc_valid_tm(&alarm->time);
	if (err)
		return err;
	return with_ops_lock(rtc, [&](const rtc_class_ops *ops) {
		return ops->set_alarm ? ops->set_alarm(rtc->dev.parent, alarm) : -EINVAL;
	});
}

int rtc_alarm_irq_enable(rtc_device *rtc, unsigned int enabled)
{
	return with_ops_lock(rtc, [&](const rtc_class_ops *ops) {
		return ops->alarm_irq_enable ? ops->alarm_irq_enable(rtc->dev.parent, enabled) : -EINVAL;
	});
}

int rtc_update_irq_enable(rtc_device *rtc, unsigned int enabled)
{
	return with_ops_lock(rtc, [&](const rtc_class_ops *ops) {
		return ops->update_irq_enable ? ops->update_irq_enable(rtc->dev.parent, enabled) : -EINVAL;
	});
}

void rtc_update_irq(rtc_device *rtc, unsigned long num, unsigned long events)
{
	unsigned long flags;
	spin_lock_irqsave(&rtc->irq_lock, flags);
	rtc->irq_data = (rtc->irq_data + (num << 8)) | events;
	spin_unlock_irqrestore(&rtc->irq_lock, flags);

	spin_lock_irqsave(&rtc->irq_task_lock, flags);
	if (rtc->irq_task)
		rtc->irq_task->func(rtc->irq_task->private_data);
	spin_unlock_irqrestore(&rtc->irq_task_lock, flags);

	wake_up_interruptible(&rtc->irq_queue);
	kill_fasync(&rtc->async_queue, SIGIO, POLL_IN);
}

int rtc_irq_register(rtc_device *rtc, rtc_task *task)
{
	if (!task || !task->func)
		return -EINVAL;
	// The open character device holds the busy bit, and so keeps kernel clients away.
	if (test_and_set_bit_lock(RTC_DEV_BUSY, &rtc->flags))
		return -EBUSY;
	int retval = 0;
	spin_lock_irq(&rtc->irq_task_lock);
	if (!rtc->irq_task)
		rtc->irq_task = task;
	else
		retval = -EBUSY;
	spin_unlock_irq(&rtc->irq_task_lock);
	clear_bit_unlock(RTC_DEV_BUSY, &rtc->flags);
	return retval;
}

void rtc_irq_unregister(rtc_device *rtc, rtc_task *task)
{
	spin_lock_irq(&rtc->irq_task_lock);
	if (rtc->irq_task == task)
		rtc->irq_task = nullptr;
	spin_unlock_irq(&rtc->irq_task_lock);
}

int rtc_irq_set_state(rtc_device *rtc, rtc_task *task, int enabled)
{
	const rtc_class_ops *ops = rtc->ops;
	if (!ops)
		return -ENODEV;
	if (!ops->irq_set_state)
		return -ENXIO;
	unsigned long flags;
	int err = -EACCES;
	spin_lock_irqsave(&rtc->irq_task_lock, flags);
	if (rtc->irq_task == task)
		err = ops->irq_set_state(rtc->dev.parent, enabled);
	spin_unlock_irqrestore(&rtc->irq_task_lock, flags);
	return err;
}

int rtc_irq_set_freq(rtc_device *rtc, rtc_task *task, int freq)
{
	const rtc_class_ops *ops = rtc->ops;
	if (!ops)
		return -ENODEV;
	if (!ops->irq_set_freq)
		return -ENXIO;
	unsigned long flags;
	int err = -EACCES;
	spin_lock_irqsave(&rtc->irq_task_lock, flags);
	if (rtc->irq_task == task) {
		err = ops->irq_set_freq(rtc->dev.parent, freq);
		if (err == 0)
			rtc->irq_freq = freq;
	}
	spin_unlock_irqrestore(&rtc->irq_task_lock, flags);
	return err;
}

}  // extern "C"

namespace {

int match_name(device *dev, void *data) { return strcmp(dev_name(dev), static_cast<const char *>(data)) == 0; }

}  // namespace

extern "C" {

rtc_device *rtc_class_open(const char *name)
{
	device *dev = class_find_device(rtc_class, nullptr, const_cast<char *>(name), match_name);
	if (!dev)
		return nullptr;
	rtc_device *rtc = to_rtc_device(dev);
	if (!try_module_get(rtc->owner)) {
		put_device(dev);
		return nullptr;
	}
	return rtc;
}

void rtc_class_close(rtc_device *rtc)
{
	module_put(rtc->owner);
	put_device(&rtc->dev);
}

}  // extern "C"
