// Hibernation's view of physical memory: ranges whose contents the image must not save, and
// firmware storage it must save and restore.
#pragma once

#include <quorv/types.h>

extern "C" {
void register_nosave_region(unsigned long start_pfn, unsigned long end_pfn);
int hibernate_nvs_register(unsigned long start, unsigned long size);
// A frame's marks in hibernation's basic bitmaps: free (or the hibernation code's own) and
// forbidden to the image; no-ops (tests give 0) while no hibernation is under way.
struct page;
int swsusp_page_is_free(page *pg);
void swsusp_set_page_free(page *pg);
void swsusp_unset_page_free(page *pg);
int swsusp_page_is_forbidden(page *pg);
void swsusp_set_page_forbidden(page *pg);
void swsusp_unset_page_forbidden(page *pg);
// A zeroed page a loading image will not overwrite, and whether a frame is the kernel's own
// no-save data.
void *get_safe_page(gfp_t gfp);
bool pfn_is_nosave(unsigned long pfn);
// Saves the system to disk and powers off: 0 after resuming, or an error.
int hibernate(void);
}

// System sleep states the suspend core knows.
typedef int suspend_state_t;
#define PM_SUSPEND_ON 0
#define PM_SUSPEND_STANDBY 1
#define PM_SUSPEND_MEM 3
#define PM_SUSPEND_MAX 4

extern "C" {
// What a platform does around a suspend to RAM or standby; each slot may be null.
struct platform_suspend_ops {
	int (*valid)(suspend_state_t state);
	int (*begin)(suspend_state_t state);
	int (*prepare)(void);
	int (*prepare_late)(void);
	int (*enter)(suspend_state_t state);
	void (*wake)(void);
	void (*finish)(void);
	void (*end)(void);
	void (*recover)(void);
};

// What a platform does around hibernation.
struct platform_hibernation_ops {
	int (*begin)(void);
	void (*end)(void);
	int (*pre_snapshot)(void);
	void (*finish)(void);
	int (*prepare)(void);
	int (*enter)(void);
	void (*leave)(void);
	int (*pre_restore)(void);
	void (*restore_cleanup)(void);
	void (*recover)(void);
};

void suspend_set_ops(platform_suspend_ops *ops);
void hibernation_set_ops(platform_hibernation_ops *ops);
// Suspends to the given state and back: 0, or an error.
int pm_suspend(suspend_state_t state);
// 1 when a platform is registered and offers the state.
int valid_state(suspend_state_t state);
// A platform's valid slot when it offers "mem" only.
int suspend_valid_only_mem(suspend_state_t state);
// The whole suspend sequence, and its device and platform part.
int enter_state(suspend_state_t state);
int suspend_devices_and_enter(suspend_state_t state);
// Interrupts off and on around the platform's enter.
void arch_suspend_disable_irqs(void);
void arch_suspend_enable_irqs(void);
// The firmware's NVS memory saved over hibernation.
int hibernate_nvs_alloc(void);
void hibernate_nvs_free(void);
void hibernate_nvs_save(void);
void hibernate_nvs_restore(void);
// The real-mode address the firmware jumps to on waking from S3; 0 when none is set up.
extern unsigned long acpi_wakeup_address;
}

extern "C" {
// The processor's side of a suspend to RAM: saving the state the wake-up code restores, and the
// sleep itself.
int acpi_save_state_mem(void);
void acpi_restore_state_mem(void);
void do_suspend_lowlevel(void);
// Chipset registers some waking firmware does not restore: saved before the sleep, written
// back right after the wake.
void acpi_save_chipset_state(void);
void acpi_restore_chipset_state(void);
}

// Power-management events on pm_chain_head (data null).
#define PM_HIBERNATION_PREPARE 0x0001
#define PM_POST_HIBERNATION 0x0002
#define PM_SUSPEND_PREPARE 0x0003
#define PM_POST_SUSPEND 0x0004
#define PM_RESTORE_PREPARE 0x0005
#define PM_POST_RESTORE 0x0006

struct notifier_block;
struct kobject;
struct mutex;
struct workqueue_struct;

extern "C" {
// Serialises every system-sleep transition.
extern mutex pm_mutex;
// /sys/power.
extern kobject *power_kobj;
// The freezable queue devices' run-time power work goes on.
extern workqueue_struct *pm_wq;
int register_pm_notifier(notifier_block *nb);
int unregister_pm_notifier(notifier_block *nb);
// -EINVAL when a callee vetoed, else 0.
int pm_notifier_call_chain(unsigned long event);
// Switches to the console kept for sleep messages: 0, or 1 when it could not.
int pm_prepare_console(void);
void pm_restore_console(void);
}
