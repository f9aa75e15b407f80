// The clock class: numbering and registering clocks, the class "rtc" itself, and keeping the
// system clock in step with rtc0 across suspend.
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/idr.h>
#include <quorv/init.h>
#include <quorv/kdev_t.h>
#include <quorv/module.h>
#include <quorv/printk.h>
#include <quorv/rtc.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/time.h>
#include <quorv/timekeeping.h>

extern "C" {
class_ *rtc_class;
}

namespace {

DEFINE_IDR(rtc_idr);
DEFINE_MUTEX(idr_lock);

// Taken at suspend: the clock's seconds, and how far the system clock was ahead of them.
unsigned long oldtime;
timespec delta;

constexpr s64 half_second_ns = 500000000;

void rtc_device_release(device *dev)
{
	rtc_device *rtc = to_rtc_device(dev);
	mutex_lock(&idr_lock);
	idr_remove(&rtc_idr, rtc->id);
	mutex_unlock(&idr_lock);
	kfree(rtc);
}

bool is_rtc0(device *dev) { return strcmp(dev_name(dev), "rtc0") == 0; }

int rtc_suspend(device *dev, pm_message_t)
{
	if (!is_rtc0(dev))
		return 0;
	rtc_device *rtc = to_rtc_device(dev);
	timespec now;
	getnstimeofday(&now);
	rtc_time tm;
	rtc_read_time(rtc, &tm);
	rtc_tm_to_time(&tm, &oldtime);
	// The clock counts whole seconds: on average it is half a second behind.
	set_normalized_timespec(&delta, now.tv_sec - (long)oldtime, (s64)now.tv_nsec - half_second_ns);
	return 0;
}

int rtc_resume(device *dev)
{
	if (!is_rtc0(dev))
		return 0;
	rtc_device *rtc = to_rtc_device(dev);
	rtc_time tm;
	rtc_read_time(rtc, &tm);
	if (rtc_valid_tm(&tm) != 0)
		return 0;
	unsigned long newtime;
	rtc_tm_to_time(&tm, &newtime);
	if (newtime <= oldtime)
		return 0;
	timespec time;
	set_normalized_timespec(&time, (long)newtime + delta.tv_sec, (s64)delta.tv_nsec + half_second_ns);
	do_settimeofday(&time);
	return 0;
}

// A new id under idr_lock, or a negative error.
int rtc_new_id(void)
{
	if (!idr_pre_get(&rtc_idr, GFP_KERNEL))
		return -ENOMEM;
	int id;
	mutex_lock(&idr_lock);
	int err = idr_get_new(&rtc_idr, nullptr, &id);
	mutex_unlock(&idr_lock);
	return err < 0 ? err : id & 0x7fffffff;
}

}  // namespace

extern "C" {

rtc_device *rtc_device_register(const char *name, device *dev, const rtc_class_ops *ops, module *owner)
{
	int err;
	int id = rtc_new_id();
	if (id < 0) {
		err = id;
		goto exit;
	}
	{
		rtc_device *rtc = static_cast<rtc_device *>(kzalloc(sizeof(*rtc), GFP_KERNEL));
		if (!rtc) {
			err = -ENOMEM;
			mutex_lock(&idr_lock);
			idr_remove(&rtc_idr, id);
			mutex_unlock(&idr_lock);
			goto exit;
		}
		rtc->id = id;
		rtc->ops = ops;
		rtc->owner = owner;
		rtc->max_user_freq = 64;
		rtc->dev.parent = dev;
		rtc->dev.class_ = rtc_class;
		rtc->dev.release = rtc_device_release;
		mutex_init(&rtc->ops_lock);
		spin_lock_init(&rtc->irq_lock);
		spin_lock_init(&rtc->irq_task_lock);
		init_waitqueue_head(&rtc->irq_queue);
		strlcpy(rtc->name, name, RTC_DEVICE_NAME_SIZE);
		dev_set_name(&rtc->dev, "rtc%d", id);

		rtc_dev_prepare(rtc);
		err = device_register(&rtc->dev);
		if (err) {
			// The release frees the record and gives the id back.
			put_device(&rtc->dev);
			goto exit;
		}
		rtc_dev_add_device(rtc);
		rtc_sysfs_add_device(rtc);
		rtc_proc_add_device(rtc);
		dev_info(dev, "rtc core: registered %s as %s\n", rtc->name, dev_name(&rtc->dev));
		return rtc;
	}
exit:
	dev_err(dev, "rtc core: unable to register %s, err = %d\n", name, err);
	return static_cast<rtc_device *>(ERR_PTR(err));
}

void rtc_device_unregister(rtc_device *rtc)
{
	if (!get_device(&rtc->dev))
		return;
	mutex_lock(&rtc->ops_lock);
	rtc_sysfs_del_device(rtc);
	rtc_dev_del_device(rtc);
	rtc_proc_del_device(rtc);
	device_unregister(&rtc->dev);
	rtc->ops = nullptr;
	mutex_unlock(&rtc->ops_lock);
	put_device(&rtc->dev);
}

int rtc_init(void)
{
	rtc_class = class_create(nullptr, "rtc");
	if (IS_ERR(rtc_class)) {
		printk(KERN_ERR "%s: couldn't create class\n", "drivers/rtc/class.cpp");
		return (int)PTR_ERR(rtc_class);
	}
	rtc_class->suspend = rtc_suspend;
	rtc_class->resume = rtc_resume;
	rtc_dev_init();
	rtc_sysfs_init(rtc_class);
	return 0;
}

}  // extern "C"

subsys_initcall(rtc_init);
