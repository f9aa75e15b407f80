// Hibernation: the sequence around the image. Tasks and devices are frozen, the image is made
// and written, and the machine powers down; at boot, before user space, an image found on the
// resume device is loaded and entered.
#include <asm/delay.h>
#include <asm/irqflags.h>
#include <asm/suspend.h>
#include <asm/system.h>
#include <quorv/bug.h>
#include <quorv/console.h>
#include <quorv/cpu.h>
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/freezer.h>
#include <quorv/fs.h>
#include <quorv/init.h>
#include <quorv/kdev_t.h>
#include <quorv/kmod.h>
#include <quorv/mutex.h>
#include <quorv/printk.h>
#include <quorv/reboot.h>
#include <quorv/root_dev.h>
#include <quorv/sched.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/sysdev.h>

#include "power.h"

extern "C" {

static platform_hibernation_ops *hibernation_ops;
int hibernation_mode = HIBERNATION_SHUTDOWN;
unsigned long image_size = 500UL * 1024 * 1024;
int noresume;
char resume_file[256];
u32 swsusp_resume_device;
u64 swsusp_resume_block;
atomic_t snapshot_device_available = {1};
// In the no-save data: after a restore it still holds the booting kernel's 0.
int in_suspend __attribute__((section(".data.nosave")));
static bool entering_platform_hibernation;

static const pm_message_t freeze_msg = {PM_EVENT_FREEZE};
static const pm_message_t hibernate_msg = {PM_EVENT_HIBERNATE};
static const pm_message_t quiesce_msg = {PM_EVENT_QUIESCE};
static const pm_message_t thaw_msg = {PM_EVENT_THAW};
static const pm_message_t restore_msg = {PM_EVENT_RESTORE};
static const pm_message_t recover_msg = {PM_EVENT_RECOVER};

bool system_entering_hibernation(void) { return entering_platform_hibernation; }

bool hibernation_ops_complete(const platform_hibernation_ops *ops)
{
	return ops->begin && ops->end && ops->pre_snapshot && ops->prepare && ops->finish && ops->enter &&
		ops->pre_restore && ops->restore_cleanup;
}

void hibernation_set_ops(platform_hibernation_ops *ops)
{
	if (ops && WARN(!hibernation_ops_complete(ops), "hibernation ops lack a required hook\n"))
		return;
	mutex_lock(&pm_mutex);
	hibernation_ops = ops;
	if (ops)
		hibernation_mode = HIBERNATION_PLATFORM;
	else if (hibernation_mode == HIBERNATION_PLATFORM)
		hibernation_mode = HIBERNATION_SHUTDOWN;
	mutex_unlock(&pm_mutex);
}

bool hibernation_has_platform(void) { return hibernation_ops != nullptr; }

// Takes the one-user token the kernel paths and the snapshot device share: 1 when taken.
int snapshot_device_take(void)
{
	int old = __atomic_load_n(&snapshot_device_available.counter, __ATOMIC_SEQ_CST);
	while (old) {
		if (__atomic_compare_exchange_n(&snapshot_device_available.counter, &old, old - 1, false,
						__ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
			return 1;
	}
	return 0;
}

void snapshot_device_give(void) { __atomic_add_fetch(&snapshot_device_available.counter, 1, __ATOMIC_SEQ_CST); }

static void hibernation_debug_sleep(void)
{
	printk(KERN_INFO "hibernation debug: Waiting for 5 seconds.\n");
	for (int i = 0; i < 5000; i++)
		mdelay(1);
}

static int hibernation_test(int level)
{
	if (pm_test_level != level)
		return 0;
	hibernation_debug_sleep();
	return 1;
}

static int hibernation_testmode(int mode)
{
	if (hibernation_mode != mode)
		return 0;
	hibernation_debug_sleep();
	return 1;
}

// The platform's hooks run only in platform mode and only when registered.
static bool use_platform(int platform_mode) { return platform_mode && hibernation_ops; }

int prepare_processes(void)
{
	if (!freeze_processes())
		return 0;
	thaw_processes();
	return -EBUSY;
}

// Interrupts off and the system devices frozen: the image is made here, and execution comes
// back here after a restore as well.
static int create_image(int platform_mode)
{
	local_irq_disable();
	int error = sysdev_suspend(freeze_msg);
	if (error) {
		printk(KERN_ERR "PM: Some system devices failed to power down, aborting hibernation\n");
		goto enable_irqs;
	}
	if (hibernation_test(TEST_CORE))
		goto power_up;
	in_suspend = 1;
	save_processor_state();
	error = swsusp_arch_suspend();
	if (error)
		printk(KERN_ERR "PM: Error %d creating hibernation image\n", error);
	restore_processor_state();
	if (!in_suspend && use_platform(platform_mode) && hibernation_ops->leave)
		hibernation_ops->leave();
power_up:
	sysdev_resume();
enable_irqs:
	local_irq_enable();
	return error;
}

static pm_message_t resume_message(int error)
{
	if (!in_suspend)
		return restore_msg;
	return error ? recover_msg : thaw_msg;
}

int hibernation_snapshot(int platform_mode)
{
	bool platform = use_platform(platform_mode);
	int error = platform ? hibernation_ops->begin() : 0;
	if (error)
		return error;
	error = hibernate_preallocate_memory();
	if (error)
		goto close;
	suspend_console();
	error = dpm_suspend_start(freeze_msg);
	if (error)
		goto recover;
	if (hibernation_test(TEST_DEVICES))
		goto recover;
	error = dpm_suspend_noirq(freeze_msg);
	if (error) {
		printk(KERN_ERR "PM: Some devices failed to power down, aborting hibernation\n");
		goto resume_devices;
	}
	error = platform ? hibernation_ops->pre_snapshot() : 0;
	if (error || hibernation_test(TEST_PLATFORM))
		goto platform_finish;
	error = disable_nonboot_cpus();
	if (!error && !hibernation_test(TEST_PROCESSORS) && !hibernation_testmode(HIBERNATION_TEST))
		error = create_image(platform_mode);
	enable_nonboot_cpus();
platform_finish:
	if (platform)
		hibernation_ops->finish();
	dpm_resume_noirq(resume_message(error));
	goto resume_devices;
recover:
	if (platform && hibernation_ops->recover)
		hibernation_ops->recover();
resume_devices:
	if (error || !in_suspend)
		swsusp_free();
	dpm_resume_end(resume_message(error));
	resume_console();
close:
	if (platform)
		hibernation_ops->end();
	return error;
}

// Devices quiesced, the other processors down and interrupts off, then into the loaded image:
// returns only when that could not be done.
static int resume_target_kernel(int platform_mode)
{
	bool platform = use_platform(platform_mode);
	int error = platform ? hibernation_ops->pre_restore() : 0;
	if (error)
		goto cleanup;
	error = disable_nonboot_cpus();
	if (error)
		goto enable_cpus;
	local_irq_disable();
	error = sysdev_suspend(quiesce_msg);
	if (!error) {
		save_processor_state();
		error = restore_highmem();
		if (!error) {
			error = swsusp_arch_resume();
			// Only a failed jump comes back: put the high pages back where they were.
			restore_highmem();
		}
		swsusp_free();
		restore_processor_state();
		touch_softlockup_watchdog();
		sysdev_resume();
	}
	local_irq_enable();
enable_cpus:
	enable_nonboot_cpus();
cleanup:
	if (platform)
		hibernation_ops->restore_cleanup();
	dpm_resume_noirq(recover_msg);
	return error;
}

int hibernation_restore(int platform_mode)
{
	pm_prepare_console();
	suspend_console();
	int error = dpm_suspend_start(quiesce_msg);
	if (!error) {
		error = dpm_suspend_noirq(quiesce_msg);
		if (error)
			printk(KERN_ERR "PM: Some devices failed to power down, aborting resume\n");
		else
			error = resume_target_kernel(platform_mode);
		dpm_resume_end(recover_msg);
	}
	resume_console();
	pm_restore_console();
	return error;
}

int hibernation_platform_enter(void)
{
	if (!hibernation_ops)
		return -ENOSYS;
	int error = hibernation_ops->begin();
	if (error)
		goto close;
	entering_platform_hibernation = true;
	suspend_console();
	error = dpm_suspend_start(hibernate_msg);
	if (error) {
		if (hibernation_ops->recover)
			hibernation_ops->recover();
		goto resume_devices;
	}
	error = dpm_suspend_noirq(hibernate_msg);
	if (error)
		goto resume_devices;
	error = hibernation_ops->prepare();
	if (!error) {
		error = disable_nonboot_cpus();
		// The snapshot device's caller runs on after a failure: the CPUs taken down before the
		// one that refused come back.
		if (error)
			enable_nonboot_cpus();
	}
	if (!error) {
		local_irq_disable();
		sysdev_suspend(hibernate_msg);
		hibernation_ops->enter();
		for (;;)
			cpu_relax();
	}
	hibernation_ops->finish();
	dpm_resume_noirq(restore_msg);
resume_devices:
	entering_platform_hibernation = false;
	dpm_resume_end(restore_msg);
	resume_console();
close:
	hibernation_ops->end();
	return error;
}

// A valid image is on disk: the machine must not go on, or the next resume would find the file
// systems changed under it.
static void power_down(void)
{
	switch (hibernation_mode) {
	case HIBERNATION_REBOOT:
		kernel_restart(nullptr);
		break;
	case HIBERNATION_PLATFORM:
		hibernation_platform_enter();
		kernel_power_off();
		break;
	case HIBERNATION_SHUTDOWN:
		kernel_power_off();
		break;
	}
	kernel_halt();
	printk(KERN_CRIT "PM: Please power down manually\n");
	for (;;)
		cpu_relax();
}

// Everything up to thawing the tasks, with the tasks frozen.
static int hibernate_frozen(void)
{
	if (hibernation_test(TEST_FREEZER) || hibernation_testmode(HIBERNATION_TESTPROC))
		return 0;
	// Set only once an image exists: a test run after a failed one must not write anything.
	in_suspend = 0;
	int error = hibernation_snapshot(hibernation_mode == HIBERNATION_PLATFORM);
	if (error)
		return error;
	if (!in_suspend) {
		printk(KERN_DEBUG "PM: Image restored successfully.\n");
		return 0;
	}
	printk(KERN_DEBUG "PM: writing image.\n");
	error = swsusp_write(hibernation_mode == HIBERNATION_PLATFORM ? SF_PLATFORM_MODE : 0);
	swsusp_free();
	if (!error)
		power_down();
	return error;
}

int hibernate(void)
{
	mutex_lock(&pm_mutex);
	int error = -EBUSY;
	if (!snapshot_device_take())
		goto unlock;
	pm_prepare_console();
	error = pm_notifier_call_chain(PM_HIBERNATION_PREPARE);
	if (error)
		goto exit;
	error = usermodehelper_disable();
	if (error)
		goto exit;
	error = create_basic_memory_bitmaps();
	if (error)
		goto enable_helpers;
	printk(KERN_INFO "PM: Syncing filesystems ... ");
	sys_sync();
	printk("done.\n");
	error = prepare_processes();
	if (!error) {
		error = hibernate_frozen();
		thaw_processes();
	}
	free_basic_memory_bitmaps();
enable_helpers:
	usermodehelper_enable();
exit:
	pm_notifier_call_chain(PM_POST_HIBERNATION);
	pm_restore_console();
	snapshot_device_give();
unlock:
	mutex_unlock(&pm_mutex);
	return error;
}

// With the resume device open and tasks frozen: reads the image and enters it.
static void load_and_restore(void)
{
	unsigned int flags = 0;
	printk(KERN_DEBUG "PM: Reading hibernation image.\n");
	int error = swsusp_read(&flags);
	swsusp_close(FMODE_READ);
	if (!error)
		hibernation_restore(flags & SF_PLATFORM_MODE);
	printk(KERN_ERR "PM: Restore failed, recovering.\n");
	swsusp_free();
	thaw_processes();
}

static int find_resume_device(void)
{
	if (swsusp_resume_device)
		return 0;
	if (!resume_file[0])
		return -ENOENT;
	printk(KERN_DEBUG "PM: Checking image partition %s\n", resume_file);
	swsusp_resume_device = name_to_dev_t(resume_file);
	if (!swsusp_resume_device) {
		wait_for_device_probe();
		swsusp_resume_device = name_to_dev_t(resume_file);
	}
	return swsusp_resume_device ? 0 : -ENODEV;
}

int software_resume(void)
{
	if (noresume)
		return 0;
	mutex_lock(&pm_mutex);
	int error = find_resume_device();
	if (error)
		goto unlock;
	printk(KERN_DEBUG "PM: Resume from partition %d:%d\n", MAJOR(swsusp_resume_device),
	       MINOR(swsusp_resume_device));
	printk(KERN_DEBUG "PM: Checking hibernation image.\n");
	error = swsusp_check();
	if (error)
		goto unlock;
	if (!snapshot_device_take()) {
		swsusp_close(FMODE_READ);
		error = -EBUSY;
		goto unlock;
	}
	pm_prepare_console();
	error = pm_notifier_call_chain(PM_RESTORE_PREPARE);
	if (!error)
		error = usermodehelper_disable();
	if (!error) {
		error = create_basic_memory_bitmaps();
		if (error)
			usermodehelper_enable();
	}
	if (error) {
		swsusp_close(FMODE_READ);
		goto finish;
	}
	printk(KERN_DEBUG "PM: Preparing processes for restore.\n");
	error = prepare_processes();
	if (error)
		swsusp_close(FMODE_READ);
	else
		load_and_restore();
	free_basic_memory_bitmaps();
	usermodehelper_enable();
finish:
	pm_notifier_call_chain(PM_POST_RESTORE);
	pm_restore_console();
	snapshot_device_give();
unlock:
	mutex_unlock(&pm_mutex);
	printk(KERN_DEBUG "PM: Resume from disk failed.\n");
	return error;
}

static int __init noresume_setup(char *)
{
	noresume = 1;
	return 1;
}

static int __init resume_setup(char *str)
{
	if (!noresume)
		strlcpy(resume_file, str, sizeof(resume_file));
	return 1;
}

static int __init resume_offset_setup(char *str)
{
	unsigned long long offset;
	if (!noresume && sscanf(str, "%llu", &offset) == 1)
		swsusp_resume_block = offset;
	return 1;
}

}  // extern "C"

__setup("noresume", noresume_setup);
__setup("resume=", resume_setup);
__setup("resume_offset=", resume_offset_setup);
late_initcall(software_resume);
