// Hibernation's view of physical memory: ranges whose contents the image must not save, and
// firmware storage it must save and restore.
#pragma once

#include <quorv/types.h>

extern "C" {
void register_nosave_region(unsigned long start_pfn, unsigned long end_pfn);
int hibernate_nvs_register(unsigned long start, unsigned long size);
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
}
