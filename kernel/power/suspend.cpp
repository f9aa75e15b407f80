// Suspend to RAM and standby: tasks are frozen, devices, the other processors and the system
// devices are put to sleep around the platform's enter, and all is undone in reverse order.
#include <asm/delay.h>
#include <asm/irqflags.h>
#include <quorv/bug.h>
#include <quorv/console.h>
#include <quorv/cpu.h>
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/freezer.h>
#include <quorv/fs.h>
#include <quorv/kmod.h>
#include <quorv/mutex.h>
#include <quorv/printk.h>
#include <quorv/sysdev.h>

#include "power.h"

extern "C" {

static platform_suspend_ops *suspend_ops;

void suspend_set_ops(platform_suspend_ops *ops)
{
	mutex_lock(&pm_mutex);
	suspend_ops = ops;
	mutex_unlock(&pm_mutex);
}

int valid_state(suspend_state_t state)
{
	return suspend_ops && suspend_ops->valid && suspend_ops->valid(state) ? 1 : 0;
}

int suspend_valid_only_mem(suspend_state_t state) { return state == PM_SUSPEND_MEM; }

int suspend_test(int level)
{
	if (pm_test_level != level)
		return 0;
	printk(KERN_INFO "suspend debug: Waiting for 5 seconds.\n");
	for (int i = 0; i < 5000; i++)
		mdelay(1);
	return 1;
}

static const pm_message_t suspend_msg = {PM_EVENT_SUSPEND};
static const pm_message_t resume_msg = {PM_EVENT_RESUME};

void arch_suspend_disable_irqs(void) { local_irq_disable(); }
void arch_suspend_enable_irqs(void) { local_irq_enable(); }

// Interrupts off, the system devices asleep, and the platform entered unless the test stops
// short of it.
static void enter_with_irqs_off(suspend_state_t state)
{
	arch_suspend_disable_irqs();
	BUG_ON(!irqs_disabled());
	if (!sysdev_suspend(suspend_msg)) {
		if (!suspend_test(TEST_CORE))
			suspend_ops->enter(state);
		sysdev_resume();
	}
	arch_suspend_enable_irqs();
	BUG_ON(irqs_disabled());
}

// From the late device phase to the platform and back: failures here are reported by their
// messages and undone, not returned.
static void suspend_enter(suspend_state_t state)
{
	if (suspend_ops->prepare && suspend_ops->prepare())
		return;
	if (dpm_suspend_noirq(suspend_msg)) {
		printk(KERN_ERR "PM: Some devices failed to power down\n");
		goto platform_finish;
	}
	if (suspend_ops->prepare_late && suspend_ops->prepare_late())
		goto power_up_devices;
	if (!suspend_test(TEST_PLATFORM)) {
		if (!disable_nonboot_cpus() && !suspend_test(TEST_PROCESSORS))
			enter_with_irqs_off(state);
		enable_nonboot_cpus();
	}
	if (suspend_ops->wake)
		suspend_ops->wake();
power_up_devices:
	dpm_resume_noirq(resume_msg);
platform_finish:
	if (suspend_ops->finish)
		suspend_ops->finish();
}

int suspend_devices_and_enter(suspend_state_t state)
{
	if (!suspend_ops)
		return -ENOSYS;
	int error = suspend_ops->begin ? suspend_ops->begin(state) : 0;
	if (error)
		goto close;
	suspend_console();
	error = dpm_suspend_start(suspend_msg);
	if (error) {
		printk(KERN_ERR "PM: Some devices failed to suspend\n");
		goto recover;
	}
	if (suspend_test(TEST_DEVICES))
		goto recover;
	suspend_enter(state);
	goto resume_devices;
recover:
	if (suspend_ops->recover)
		suspend_ops->recover();
resume_devices:
	dpm_resume_end(resume_msg);
	resume_console();
close:
	if (suspend_ops->end)
		suspend_ops->end();
	return error;
}

// Console switched, listeners told, helpers stopped and tasks frozen; undone on failure.
static int suspend_prepare(void)
{
	if (!suspend_ops || !suspend_ops->enter)
		return -EPERM;
	pm_prepare_console();
	int error = pm_notifier_call_chain(PM_SUSPEND_PREPARE);
	if (!error) {
		error = usermodehelper_disable();
		if (!error) {
			error = freeze_processes();
			if (!error)
				return 0;
			thaw_processes();
			usermodehelper_enable();
		}
	}
	pm_notifier_call_chain(PM_POST_SUSPEND);
	pm_restore_console();
	return error;
}

static void suspend_finish(void)
{
	thaw_processes();
	usermodehelper_enable();
	pm_notifier_call_chain(PM_POST_SUSPEND);
	pm_restore_console();
}

int enter_state(suspend_state_t state)
{
	// Only a named state can be entered, whatever the platform claims.
	if (state <= PM_SUSPEND_ON || state >= PM_SUSPEND_MAX || !pm_states[state] || !valid_state(state))
		return -ENODEV;
	if (!mutex_trylock(&pm_mutex))
		return -EBUSY;
	printk(KERN_INFO "PM: Syncing filesystems ... ");
	sys_sync();
	printk("done.\n");
	printk(KERN_DEBUG "PM: Preparing system for %s sleep\n", pm_states[state]);
	int error = suspend_prepare();
	if (!error) {
		if (!suspend_test(TEST_FREEZER)) {
			printk(KERN_DEBUG "PM: Entering %s sleep\n", pm_states[state]);
			error = suspend_devices_and_enter(state);
		}
		printk(KERN_DEBUG "PM: Finishing wakeup.\n");
		suspend_finish();
	}
	mutex_unlock(&pm_mutex);
	return error;
}

int pm_suspend(suspend_state_t state)
{
	if (state > PM_SUSPEND_ON && state <= PM_SUSPEND_MAX)
		return enter_state(state);
	return -EINVAL;
}

}  // extern "C"
