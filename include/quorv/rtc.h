// Real-time clocks: the class every clock driver registers with (/sys/class/rtc/rtcN, /dev/rtcN,
// /proc/driver/rtc), the kernel's calls to read and set the time and alarm and to switch the
// clock's interrupts, and the calendar helpers.
#pragma once

#include <quorv/cdev.h>
#include <quorv/device.h>
#include <quorv/kernel.h>
#include <quorv/mutex.h>
#include <quorv/spinlock_types.h>
#include <quorv/types.h>
#include <quorv/wait.h>

// ioctls of /dev/rtcN ('p').
#define RTC_AIE_ON 0x7001
#define RTC_AIE_OFF 0x7002
#define RTC_UIE_ON 0x7003
#define RTC_UIE_OFF 0x7004
#define RTC_PIE_ON 0x7005
#define RTC_PIE_OFF 0x7006
#define RTC_ALM_SET 0x40247007
#define RTC_ALM_READ 0x80247008
#define RTC_RD_TIME 0x80247009
#define RTC_SET_TIME 0x4024700a
#define RTC_IRQP_READ 0x8004700b
#define RTC_IRQP_SET 0x4004700c
#define RTC_EPOCH_READ 0x8004700d
#define RTC_EPOCH_SET 0x4004700e
#define RTC_WKALM_SET 0x4028700f
#define RTC_WKALM_RD 0x80287010

// Interrupt report bits: the low byte of the value a reader gets; the count is above it.
#define RTC_IRQF 0x80
#define RTC_PF 0x40
#define RTC_AF 0x20
#define RTC_UF 0x10

// How many /dev/rtcN numbers exist.
#define RTC_DEV_MAX 16

extern "C" {
struct fasync_struct;
struct file_operations;
struct module;
struct seq_file;

struct rtc_time {
	int tm_sec;
	int tm_min;
	int tm_hour;
	int tm_mday;  // 1-31
	int tm_mon;   // 0-11
	int tm_year;  // since 1900
	int tm_wday;
	int tm_yday;
	int tm_isdst;
};
static_assert(sizeof(rtc_time) == 36, "the record of the time ioctls");

// An alarm; a time field of -1 is one the hardware does not match on.
struct rtc_wkalrm {
	unsigned char enabled;
	unsigned char pending;
	rtc_time time;
};
static_assert(sizeof(rtc_wkalrm) == 40, "the record of the wake-alarm ioctls");

// A kernel client of the periodic interrupt; func runs in interrupt context.
struct rtc_task {
	void (*func)(void *private_data);
	void *private_data;
};

// A driver's operations; each gets the driver's own device (the parent of the RTC device).
struct rtc_class_ops {
	int (*open)(device *dev);
	void (*release)(device *dev);
	int (*ioctl)(device *dev, unsigned int cmd, unsigned long arg);  // -ENOIOCTLCMD: not handled
	int (*read_time)(device *dev, rtc_time *tm);
	int (*set_time)(device *dev, rtc_time *tm);
	int (*read_alarm)(device *dev, rtc_wkalrm *alrm);
	int (*set_alarm)(device *dev, rtc_wkalrm *alrm);
	int (*proc)(device *dev, seq_file *seq);
	int (*set_mmss)(device *dev, unsigned long secs);
	int (*irq_set_state)(device *dev, int enabled);
	int (*irq_set_freq)(device *dev, int freq);
	int (*read_callback)(device *dev, int data);
	int (*alarm_irq_enable)(device *dev, unsigned int enabled);
	int (*update_irq_enable)(device *dev, unsigned int enabled);
};

#define RTC_DEVICE_NAME_SIZE 20
// flags: the character device is open or a task registration is under way.
#define RTC_DEV_BUSY 0

struct rtc_device {
	device dev;  // "rtcN", child of the driver's device
	module *owner;
	int id;
	char name[RTC_DEVICE_NAME_SIZE];
	const rtc_class_ops *ops;  // null once unregistered
	mutex ops_lock;            // every driver call made through the class
	cdev char_dev;
	unsigned long flags;
	unsigned long irq_data;  // interrupt report for readers, under irq_lock
	spinlock_t irq_lock;
	wait_queue_head_t irq_queue;
	fasync_struct *async_queue;
	rtc_task *irq_task;  // under irq_task_lock
	spinlock_t irq_task_lock;
	int irq_freq;
	int max_user_freq;  // highest periodic rate without CAP_SYS_RESOURCE
};

inline rtc_device *to_rtc_device(device *d) { return container_of(d, rtc_device, dev); }

extern class_ *rtc_class;

rtc_device *rtc_device_register(const char *name, device *dev, const rtc_class_ops *ops, module *owner);
void rtc_device_unregister(rtc_device *rtc);

// The clock whose device is named name, with a reference on its driver, or null.
rtc_device *rtc_class_open(const char *name);
void rtc_class_close(rtc_device *rtc);

int rtc_read_time(rtc_device *rtc, rtc_time *tm);
int rtc_set_time(rtc_device *rtc, rtc_time *tm);
int rtc_set_mmss(rtc_device *rtc, unsigned long secs);
// The alarm with the fields the hardware leaves out filled in from the current time.
int rtc_read_alarm(rtc_device *rtc, rtc_wkalrm *alarm);
int rtc_set_alarm(rtc_device *rtc, rtc_wkalrm *alarm);
int rtc_alarm_irq_enable(rtc_device *rtc, unsigned int enabled);
int rtc_update_irq_enable(rtc_device *rtc, unsigned int enabled);

int rtc_irq_register(rtc_device *rtc, rtc_task *task);
void rtc_irq_unregister(rtc_device *rtc, rtc_task *task);
int rtc_irq_set_state(rtc_device *rtc, rtc_task *task, int enabled);
int rtc_irq_set_freq(rtc_device *rtc, rtc_task *task, int freq);
// From the driver's interrupt: count interrupts of the kinds in events (RTC_*F bits).
void rtc_update_irq(rtc_device *rtc, unsigned long num, unsigned long events);

// Calendar helpers; months are 0-11, years in full.
int rtc_month_days(unsigned int month, unsigned int year);
int rtc_year_days(unsigned int day, unsigned int month, unsigned int year);
int rtc_valid_tm(const rtc_time *tm);
int rtc_tm_to_time(const rtc_time *tm, unsigned long *time);
void rtc_time_to_tm(unsigned long time, rtc_time *tm);

// The class start-up (a subsystem initcall): the class "rtc" and its device numbers.
int rtc_init(void);
// The character-device region, and the /proc and sysfs hooks of each clock.
void rtc_dev_init(void);
void rtc_dev_exit(void);
void rtc_dev_prepare(rtc_device *rtc);
void rtc_dev_add_device(rtc_device *rtc);
void rtc_dev_del_device(rtc_device *rtc);
void rtc_proc_add_device(rtc_device *rtc);
void rtc_proc_del_device(rtc_device *rtc);
void rtc_sysfs_init(class_ *rtc);
void rtc_sysfs_add_device(rtc_device *rtc);
void rtc_sysfs_del_device(rtc_device *rtc);
}

inline bool is_leap_year(unsigned int year)
{
	return (!(year % 4) && (year % 100)) || !(year % 400);
}
