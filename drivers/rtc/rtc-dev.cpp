// /dev/rtcN: one opener at a time waits for the clock's interrupts by read, poll or SIGIO and
// controls time, alarm and interrupts by ioctl, every request through the class's calls.
#include <quorv/bitops.h>
#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/fcntl.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/kdev_t.h>
#include <quorv/poll.h>
#include <quorv/printk.h>
#include <quorv/rtc.h>
#include <quorv/sched.h>
#include <quorv/spinlock.h>
#include <quorv/uaccess.h>
#include <quorv/wait.h>

namespace {

// Zero doubles as the switch for the whole character device side: rtc_dev_prepare then leaves
// dev.devt alone, and the add and delete calls skip a clock whose dev.devt is 0.
u32 rtc_devt;  // first of RTC_DEV_MAX numbers; 0: no region

rtc_device *file_rtc(file *f) { return static_cast<rtc_device *>(f->private_data); }

// Opening claims RTC_DEV_BUSY, which stays set until rtc_dev_release, so a second open gets
// -EBUSY. The chip's own open hook may still refuse; the bit is then handed back here, because
// release does not run for a failed open.
int rtc_dev_open(inode *inode, file *file)
{
	rtc_device *rtc = container_of(inode->i_cdev, rtc_device, char_dev);
	if (test_and_set_bit_lock(RTC_DEV_BUSY, &rtc->flags))
		return -EBUSY;
	file->private_data = rtc;
	const rtc_class_ops *ops = rtc->ops;
	int err = ops && ops->open ? ops->open(rtc->dev.parent) : 0;
	if (err) {
		clear_bit_unlock(RTC_DEV_BUSY, &rtc->flags);
		return err;
	}
	// Events left over from before this open are dropped, so the first read waits for a new one.
	spin_lock_irq(&rtc->irq_lock);
	rtc->irq_data = 0;
	spin_unlock_irq(&rtc->irq_lock);
	return 0;
}

// Takes the event word and clears it in one step under irq_lock, so an event is handed out once.
// The buffer must hold at least 4 bytes, and 4 are written even when count is larger.
ssize_t rtc_dev_read(file *file, char __user *buf, size_t count, loff_t *)
{
	rtc_device *rtc = file_rtc(file);
	if (count < sizeof(u32))
		return -EINVAL;

	DECLARE_WAITQUEUE(wait, current);
	add_wait_queue(&rtc->irq_queue, &wait);
	unsigned long data = 0;
	ssize_t ret = 0;
	for (;;) {
		// The state is set before irq_data is tested. An interrupt that comes between the test and
		// schedule() then makes the task runnable again, so its wake-up is not lost.
		set_current_state(TASK_INTERRUPTIBLE);
		spin_lock_irq(&rtc->irq_lock);
		data = rtc->irq_data;
		rtc->irq_data = 0;
		spin_unlock_irq(&rtc->irq_lock);
		if (data)
			break;
		if (file->f_flags & O_NONBLOCK) {
			ret = -EAGAIN;
			break;
		}
		if (signal_pending(current)) {
			ret = -ERESTARTSYS;
			break;
		}
		schedule();
	}
	set_current_state(TASK_RUNNING);
	remove_wait_queue(&rtc->irq_queue, &wait);
	if (ret)
		return ret;

	const rtc_class_ops *ops = rtc->ops;
	if (ops && ops->read_callback)
		data = (unsigned long)ops->read_callback(rtc->dev.parent, (int)data);
	return put_user((u32)data, reinterpret_cast<u32 __user *>(buf)) ? -EFAULT : (ssize_t)sizeof(u32);
}

unsigned int rtc_dev_poll(file *file, poll_table_struct *wait)
{
	rtc_device *rtc = file_rtc(file);
	// The queue is joined before irq_data is read, so an event in between still wakes the poller.
	// Unlike read, poll leaves the event word in place.
	poll_wait(file, &rtc->irq_queue, wait);
	spin_lock_irq(&rtc->irq_lock);
	unsigned long data = rtc->irq_data;
	spin_unlock_irq(&rtc->irq_lock);
	return data ? POLLIN | POLLRDNORM : 0;
}

// -EACCES when the command needs a capability the caller lacks.
int check_permission(rtc_device *rtc, unsigned int cmd, unsigned long arg)
{
	switch (cmd) {
	case RTC_SET_TIME:
	case RTC_EPOCH_SET:
		return capable(CAP_SYS_TIME) ? 0 : -EACCES;
	case RTC_IRQP_SET:
		// With max_user_freq at 64, a request for 64 passes and one for 65 needs CAP_SYS_RESOURCE.
		if (arg > (unsigned long)rtc->max_user_freq && !capable(CAP_SYS_RESOURCE))
			return -EACCES;
		return 0;
	case RTC_PIE_ON:
		// The rate in force may have been set by an earlier, more privileged opener, so it is
		// checked again at switch-on.
		if (rtc->irq_freq > rtc->max_user_freq && !capable(CAP_SYS_RESOURCE))
			return -EACCES;
		return 0;
	default:
		return 0;
	}
}

// An alarm time of day within the next 24 hours, set disabled.
int set_alarm_time_of_day(rtc_device *rtc, const rtc_time &time)
{
	rtc_wkalrm alarm = {};
	alarm.time = time;
	alarm.time.tm_wday = alarm.time.tm_yday = alarm.time.tm_isdst = -1;
	rtc_time now;
	int err = rtc_read_time(rtc, &now);
	if (err)
		return err;
	alarm.time.tm_mday = now.tm_mday;
	alarm.time.tm_mon = now.tm_mon;
	alarm.time.tm_year = now.tm_year;
	err = rtc_valid_tm(&alarm.time);
	if (err)
		return err;
	unsigned long now_secs, then;
	rtc_tm_to_time(&now, &now_secs);
	rtc_tm_to_time(&alarm.time, &then);
	// The time of day has already passed today. At 23:00 an alarm for 06:30 lies 59400 seconds
	// back and moves to tomorrow; taking the date from now plus 86400 seconds also gets month and
	// year ends right.
	if (then < now_secs) {
		rtc_time tomorrow;
		rtc_time_to_tm(now_secs + 86400, &tomorrow);
		alarm.time.tm_mday = tomorrow.tm_mday;
		alarm.time.tm_mon = tomorrow.tm_mon;
		alarm.time.tm_year = tomorrow.tm_year;
	}
	return rtc_set_alarm(rtc, &alarm);
}

// The commands whose class call takes ops_lock itself; run with it released.
long rtc_dev_ioctl_unlocked(rtc_device *rtc, unsigned int cmd, void __user *uarg)
{
	rtc_wkalrm alarm;
	rtc_time tm;
	int err;
	switch (cmd) {
	case RTC_AIE_ON:
	case RTC_AIE_OFF:
		return rtc_alarm_irq_enable(rtc, cmd == RTC_AIE_ON);
	case RTC_UIE_ON:
	case RTC_UIE_OFF:
		return rtc_update_irq_enable(rtc, cmd == RTC_UIE_ON);
	case RTC_ALM_READ:
		err = rtc_read_alarm(rtc, &alarm);
		if (err < 0)
			return err;
		return copy_to_user(uarg, &alarm.time, sizeof(tm)) ? -EFAULT : 0;
	case RTC_ALM_SET:
		if (copy_from_user(&tm, uarg, sizeof(tm)))
			return -EFAULT;
		return set_alarm_time_of_day(rtc, tm);
	case RTC_RD_TIME:
		err = rtc_read_time(rtc, &tm);
		if (err < 0)
			return err;
		return copy_to_user(uarg, &tm, sizeof(tm)) ? -EFAULT : 0;
	case RTC_SET_TIME:
		if (copy_from_user(&tm, uarg, sizeof(tm)))
			return -EFAULT;
		return rtc_set_time(rtc, &tm);
	case RTC_WKALM_SET:
		if (copy_from_user(&alarm, uarg, sizeof(alarm)))
			return -EFAULT;
		return rtc_set_alarm(rtc, &alarm);
	case RTC_WKALM_RD:
		err = rtc_read_alarm(rtc, &alarm);
		if (err < 0)
			return err;
		return copy_to_user(uarg, &alarm, sizeof(alarm)) ? -EFAULT : 0;
	default:
		return -ENOTTY;
	}
}

long rtc_dev_ioctl(file *file, unsigned int cmd, unsigned long arg)
{
	rtc_device *rtc = file_rtc(file);
	long err = mutex_lock_interruptible(&rtc->ops_lock);
	if (err)
		return err;
	const rtc_class_ops *ops = rtc->ops;
	if (!ops) {
		err = -ENODEV;
		goto done;
	}
	err = check_permission(rtc, cmd, arg);
	if (err)
		goto done;
	// -ENOIOCTLCMD means the chip leaves the command to the class; any other result, 0 included,
	// is final. The permission check has run by then, so it covers the chip's commands too.
	if (ops->ioctl) {
		err = ops->ioctl(rtc->dev.parent, cmd, arg);
		if (err != -ENOIOCTLCMD)
			goto done;
	}
	switch (cmd) {
	case RTC_PIE_ON:
	case RTC_PIE_OFF:
		err = rtc_irq_set_state(rtc, nullptr, cmd == RTC_PIE_ON);
		break;
	case RTC_IRQP_READ:
		err = put_user((u32)rtc->irq_freq, reinterpret_cast<u32 __user *>(arg));
		break;
	case RTC_IRQP_SET:
		err = rtc_irq_set_freq(rtc, nullptr, (int)arg);
		break;
	default:
		// The class calls behind these commands take ops_lock themselves and would deadlock if it
		// were still held.
		mutex_unlock(&rtc->ops_lock);
		return rtc_dev_ioctl_unlocked(rtc, cmd, reinterpret_cast<void __user *>(arg));
	}
done:
	mutex_unlock(&rtc->ops_lock);
	return err;
}

int rtc_dev_fasync(int fd, file *file, int on)
{
	return fasync_helper(fd, file, on, &file_rtc(file)->async_queue);
}

int rtc_dev_release(inode *, file *file)
{
	rtc_device *rtc = file_rtc(file);
	// Interrupts this opener switched on end with it; an armed alarm stays.
	if (rtc->ops) {
		// Going through the ioctl path gives a chip with its own ioctl hook the chance to see
		// RTC_UIE_OFF; the direct call after it switches off the class's update interrupt even
		// when the hook answered.
		rtc_dev_ioctl(file, RTC_UIE_OFF, 0);
		rtc_update_irq_enable(rtc, 0);
		rtc_irq_set_state(rtc, nullptr, 0);
		if (rtc->ops && rtc->ops->release)
			rtc->ops->release(rtc->dev.parent);
	}
	// Cleared last, so the next opener cannot get in while this one's interrupts are still being
	// switched off.
	clear_bit_unlock(RTC_DEV_BUSY, &rtc->flags);
	return 0;
}

const file_operations rtc_dev_fops = {
	.owner = nullptr,
	.llseek = no_llseek,
	.read = rtc_dev_read,
	.poll = rtc_dev_poll,
	.unlocked_ioctl = rtc_dev_ioctl,
	.open = rtc_dev_open,
	.release = rtc_dev_release,
	.fasync = rtc_dev_fasync,
};

}  // namespace

extern "C" {

// Sets dev.devt, which rtc_dev_add_device and rtc_dev_del_device test, so it has to run before
// them. A clock numbered RTC_DEV_MAX or higher gets no node.
void rtc_dev_prepare(rtc_device *rtc)
{
	if (!rtc_devt || rtc->id >= RTC_DEV_MAX)
		return;
	rtc->dev.devt = MKDEV(MAJOR(rtc_devt), (unsigned)rtc->id);
	cdev_init(&rtc->char_dev, &rtc_dev_fops);
	rtc->char_dev.owner = rtc->owner;
}

void rtc_dev_add_device(rtc_device *rtc)
{
	if (!rtc->dev.devt)
		return;
	// A failure here costs the clock its /dev node and is logged, but is not passed on to the
	// caller.
	if (cdev_add(&rtc->char_dev, rtc->dev.devt, 1))
		printk(KERN_WARNING "%s: failed to add char device %d:%d\n", rtc->name, MAJOR(rtc_devt), rtc->id);
}

void rtc_dev_del_device(rtc_device *rtc)
{
	if (rtc->dev.devt)
		cdev_del(&rtc->char_dev);
}

void rtc_dev_init(void)
{
	if (alloc_chrdev_region(&rtc_devt, 0, RTC_DEV_MAX, "rtc") < 0) {
		rtc_devt = 0;
		printk(KERN_ERR "%s: failed to allocate char dev region\n", "drivers/rtc/rtc-dev.cpp");
	}
}

void rtc_dev_exit(void)
{
	if (rtc_devt)
		unregister_chrdev_region(rtc_devt, RTC_DEV_MAX);
}

}  // extern "C"
