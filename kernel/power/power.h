// Shared by the sleep core's files: the test levels and the state names.
#pragma once

#include <quorv/suspend.h>

// Test levels: the sequence stops at the named point, waits and unwinds.
#define TEST_NONE 0
#define TEST_CORE 1
#define TEST_PROCESSORS 2
#define TEST_PLATFORM 3
#define TEST_DEVICES 4
#define TEST_FREEZER 5
#define TEST_AFTER_LAST 6

extern "C" {
extern int pm_test_level;
extern const char *const pm_tests[TEST_AFTER_LAST];
// The named sleep states (null where a number has none).
extern const char *const pm_states[PM_SUSPEND_MAX];
// 1 when the test level is level: the pause has been made and the caller unwinds.
int suspend_test(int level);
}

// Hibernation's power-down modes.
#define HIBERNATION_INVALID 0
#define HIBERNATION_PLATFORM 1
#define HIBERNATION_TEST 2
#define HIBERNATION_TESTPROC 3
#define HIBERNATION_SHUTDOWN 4
#define HIBERNATION_REBOOT 5
#define HIBERNATION_MAX 6

// The image header's flags: the image was made in platform mode.
#define SF_PLATFORM_MODE 1

struct kobj_attribute;
struct swsusp_extent;

extern "C" {
extern int hibernation_mode;
extern unsigned long image_size;
extern int noresume;
extern char resume_file[256];
extern u32 swsusp_resume_device;
extern u64 swsusp_resume_block;
extern int in_suspend;
extern kobj_attribute disk_attr, resume_attr, image_size_attr;

// The text a sysfs write carries, up to its first newline, and whether it is name.
size_t pm_word_length(const char *buf, size_t n);
bool pm_word_is(const char *buf, size_t len, const char *name);

bool hibernation_ops_complete(const platform_hibernation_ops *ops);
bool hibernation_has_platform(void);
int snapshot_device_take(void);
void snapshot_device_give(void);
int prepare_processes(void);
int hibernation_snapshot(int platform_mode);
int hibernation_restore(int platform_mode);
int hibernation_platform_enter(void);
int software_resume(void);
bool system_entering_hibernation(void);

// Swap pages taken for the image, as extents of offsets.
u64 alloc_swapdev_block(int swap);
void free_all_swap_pages(int swap);
int swsusp_swap_in_use(void);
void swsusp_show_speed(u64 start_ns, u64 stop_ns, unsigned int nr_pages, const char *msg);
// The progress line of a transfer of nr_pages, after done of them: one update per hundredth.
void swsusp_show_progress(unsigned int done, unsigned int nr_pages);

// The image in memory: its bitmaps, its copy and its stream.
int create_basic_memory_bitmaps(void);
void free_basic_memory_bitmaps(void);
int hibernate_preallocate_memory(void);
void swsusp_free(void);
int restore_highmem(void);
// The image on the swap area.
int swsusp_write(unsigned int flags);
int swsusp_check(void);
int swsusp_read(unsigned int *flags);
void swsusp_close(unsigned int mode);
}
