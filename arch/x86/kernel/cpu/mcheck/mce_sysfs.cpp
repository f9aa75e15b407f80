// The machinecheck system devices (one per online CPU, the settings as attributes), the CPU
// hot-plug steps of the banks, and /dev/mcelog's registration.
#include <asm/mce.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <asm/smp.h>
#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/jiffies.h>
#include <quorv/miscdevice.h>
#include <quorv/notifier.h>
#include <quorv/percpu.h>
#include <quorv/smp.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/sysdev.h>

#include "mce_internal.h"

extern "C" {
DEFINE_PER_CPU(sys_device, mce_dev);
DEFINE_PER_CPU(bool, mce_dev_initialized);
}

namespace {
int mce_shutdown(sys_device *)
{
	mce_disable_banks_on_cpu();
	return 0;
}

int mce_suspend(sys_device *, pm_message) { return mce_shutdown(nullptr); }

int mce_resume(sys_device *)
{
	mce_cpu_restart(nullptr);
	mce_cpu_features(&cpu_data(smp_processor_id()));
	return 0;
}

sysdev_class mce_sysclass = {
	.name = "machinecheck",
	.drivers = {},
	.shutdown = mce_shutdown,
	.suspend = mce_suspend,
	.resume = mce_resume,
	.kset = {},
};


void mce_restart(void) { on_each_cpu(mce_cpu_restart, nullptr, 1); }

mce_bank *attr_to_bank(sysdev_attribute *attr) { return container_of(attr, mce_bank, attr); }

ssize_t show_bank(sys_device *, sysdev_attribute *attr, char *buf)
{
	return sprintf(buf, "%llx\n", attr_to_bank(attr)->ctl);
}

// A whole unsigned 64-bit number, with an optional newline.
bool parse_u64(const char *buf, size_t size, u64 *v)
{
	char *end;
	*v = simple_strtoull(buf, &end, 0);
	if (end == buf)
		return false;
	if (*end == '\n')
		end++;
	return (size_t)(end - buf) == size;
}

ssize_t set_bank(sys_device *, sysdev_attribute *attr, const char *buf, size_t size)
{
	u64 v;
	if (!parse_u64(buf, size, &v))
		return -EINVAL;
	attr_to_bank(attr)->ctl = v;
	mce_restart();
	return size;
}

ssize_t show_trigger(sys_device *, sysdev_attribute *, char *buf)
{
	strcpy(buf, mce_helper);
	strcat(buf, "\n");
	return strlen(mce_helper) + 1;
}

// The whole write counts as taken: the path is cut at its first newline or at 127 characters,
// and a writer told fewer bytes would write the rest as a second, different path.
ssize_t set_trigger(sys_device *, sysdev_attribute *, const char *buf, size_t size)
{
	strncpy(mce_helper, buf, sizeof(mce_helper));
	mce_helper[sizeof(mce_helper) - 1] = 0;
	char *p = strchr(mce_helper, '\n');
	if (p)
		*p = 0;
	return size;
}

// Corrected-error handling switched on every CPU when the setting changes; with all, the
// poll timers too.
ssize_t switch_ce(int *setting, void *all, const char *buf, size_t size)
{
	u64 v;
	if (!parse_u64(buf, size, &v))
		return -EINVAL;
	if (*setting ^ !!v) {
		if (v) {
			on_each_cpu(mce_disable_ce, all, 1);
			*setting = 1;
		} else {
			*setting = 0;
			on_each_cpu(mce_enable_ce, all, 1);
		}
	}
	return size;
}

ssize_t set_ignore_ce(sys_device *, sysdev_attribute *, const char *buf, size_t size)
{
	return switch_ce(&mce_ignore_ce, (void *)1, buf, size);
}

ssize_t set_cmci_disabled(sys_device *, sysdev_attribute *, const char *buf, size_t size)
{
	return switch_ce(&mce_cmci_disabled, nullptr, buf, size);
}

// A negative interval would re-arm the poller in the past with a doubling interval.
ssize_t store_int_with_restart(sys_device *s, sysdev_attribute *attr, const char *buf, size_t size)
{
	long v;
	char *end;
	v = simple_strtol(buf, &end, 0);
	if (end == buf || v < 0 || v > INT_MAX / HZ)
		return -EINVAL;
	ssize_t ret = sysdev_store_int(s, attr, buf, size);
	if (ret > 0)
		mce_restart();
	return ret;
}

sysdev_attribute attr_trigger = _SYSDEV_ATTR(trigger, 0644, show_trigger, set_trigger);
SYSDEV_INT_ATTR(tolerant, 0644, tolerant);
SYSDEV_INT_ATTR(monarch_timeout, 0644, monarch_timeout);
SYSDEV_INT_ATTR(dont_log_ce, 0644, mce_dont_log_ce);
sysdev_ext_attribute attr_check_interval = {
	_SYSDEV_ATTR(check_interval, 0644, sysdev_show_int, store_int_with_restart), &check_interval};
sysdev_ext_attribute attr_ignore_ce = {_SYSDEV_ATTR(ignore_ce, 0644, sysdev_show_int, set_ignore_ce),
				       &mce_ignore_ce};
sysdev_ext_attribute attr_cmci_disabled = {
	_SYSDEV_ATTR(cmci_disabled, 0644, sysdev_show_int, set_cmci_disabled), &mce_cmci_disabled};

sysdev_attribute *const mce_attrs[] = {
	&attr_tolerant.attr, &attr_check_interval.attr, &attr_trigger, &attr_monarch_timeout.attr,
	&attr_dont_log_ce.attr, &attr_ignore_ce.attr, &attr_cmci_disabled.attr,
};

void mce_remove_device(unsigned int cpu)
{
	if (!per_cpu(mce_dev_initialized, cpu))
		return;
	sys_device *dev = &per_cpu(mce_dev, cpu);
	for (sysdev_attribute *a : mce_attrs)
		sysdev_remove_file(dev, a);
	for (int i = 0; i < banks; i++)
		sysdev_remove_file(dev, &mce_banks[i].attr);
	sysdev_unregister(dev);
	per_cpu(mce_dev_initialized, cpu) = false;
}

int mce_create_device(unsigned int cpu)
{
	if (!mce_available(&boot_cpu_data))
		return -EIO;
	sys_device *dev = &per_cpu(mce_dev, cpu);
	memset(&dev->kobj, 0, sizeof(dev->kobj));
	dev->id = cpu;
	dev->cls = &mce_sysclass;
	int err = sysdev_register(dev);
	if (err)
		return err;
	unsigned made = 0;
	int bank = 0;
	for (; made < sizeof(mce_attrs) / sizeof(mce_attrs[0]); made++)
		if ((err = sysdev_create_file(dev, mce_attrs[made])))
			goto undo;
	for (; bank < banks; bank++)
		if ((err = sysdev_create_file(dev, &mce_banks[bank].attr)))
			goto undo;
	per_cpu(mce_dev_initialized, cpu) = true;
	return 0;
undo:
	while (--bank >= 0)
		sysdev_remove_file(dev, &mce_banks[bank].attr);
	while (made-- > 0)
		sysdev_remove_file(dev, mce_attrs[made]);
	sysdev_unregister(dev);
	return err;
}

// The action's frozen bit travels as the argument: a suspending machine keeps its claims.
void mce_disable_cpu(void *h)
{
	if (!mce_available(&cpu_data(smp_processor_id())))
		return;
	if (!((unsigned long)h & CPU_TASKS_FROZEN))
		cmci_clear();
	mce_disable_banks_on_cpu();
}

// Only the controls come back: errors logged meanwhile stay in the banks for the poller.
void mce_reenable_cpu(void *h)
{
	if (!mce_available(&cpu_data(smp_processor_id())))
		return;
	if (!((unsigned long)h & CPU_TASKS_FROZEN))
		cmci_reenable();
	mce_enable_banks_on_cpu();
}

}  // namespace

extern "C" int mce_cpu_callback(notifier_block *, unsigned long action, void *hcpu)
{
	unsigned int cpu = (unsigned long)hcpu;
	void *frozen = (void *)(action & CPU_TASKS_FROZEN);
	switch (action & ~CPU_TASKS_FROZEN) {
	case CPU_ONLINE:
		mce_create_device(cpu);
		if (threshold_cpu_callback)
			threshold_cpu_callback(action, cpu);
		break;
	case CPU_DEAD:
		if (threshold_cpu_callback)
			threshold_cpu_callback(action, cpu);
		mce_remove_device(cpu);
		break;
	case CPU_DOWN_PREPARE:
		mce_stop_timer_on(cpu);
		smp_call_function_single((int)cpu, mce_disable_cpu, frozen, 1);
		break;
	case CPU_DOWN_FAILED:
		mce_resume_timer_on(cpu);
		smp_call_function_single((int)cpu, mce_reenable_cpu, frozen, 1);
		break;
	case CPU_POST_DEAD:
		cmci_rediscover((int)cpu);
		break;
	}
	return NOTIFY_OK;
}

namespace {
notifier_block mce_cpu_notifier = {.notifier_call = mce_cpu_callback, .next = nullptr, .priority = 0};

void mce_init_banks(void)
{
	for (int i = 0; i < banks; i++) {
		mce_bank *b = &mce_banks[i];
		snprintf(b->attrname, sizeof(b->attrname), "bank%d", i);
		b->attr.attr.name = b->attrname;
		b->attr.attr.mode = 0644;
		b->attr.show = show_bank;
		b->attr.store = set_bank;
	}
}
}  // namespace

extern "C" int mce_init_device(void)
{
	if (!mce_available(&boot_cpu_data) || !mce_banks)
		return -EIO;
	mce_init_banks();
	int err = sysdev_class_register(&mce_sysclass);
	if (err)
		return err;
	int cpu;
	for_each_online_cpu(cpu) {
		err = mce_create_device((unsigned)cpu);
		if (err)
			return err;
	}
	register_cpu_notifier(&mce_cpu_notifier);
	return misc_register(&mce_log_device);
}
device_initcall(mce_init_device);
