// /sys/power's hibernation files: the power-down mode, the resume device and the preferred image
// size.
#include <quorv/errno.h>
#include <quorv/kdev_t.h>
#include <quorv/kobject.h>
#include <quorv/mutex.h>
#include <quorv/printk.h>
#include <quorv/sprintf.h>
#include <quorv/sysfs.h>

#include "power.h"

extern "C" {

// These sysfs handlers turn text into the hibernation settings shared with the rest of the power
// code, and print them back. The mode and the resume device are stored under pm_mutex, and writing
// a device also starts a resume attempt at once. The names are indexed by mode number, with a null
// slot for the invalid mode that the loops skip.
static const char *const hibernation_modes[HIBERNATION_MAX] = {nullptr, "platform", "test", "testproc", "shutdown",
							      "reboot"};

static ssize_t disk_show(kobject *, kobj_attribute *, char *buf)
{
	char *s = buf;
	for (int mode = HIBERNATION_PLATFORM; mode < HIBERNATION_MAX; mode++) {
		if (mode == HIBERNATION_PLATFORM && !hibernation_has_platform())
			continue;
		// Brackets mark the current mode. Without platform hooks and with shutdown selected, the
		// file reads "test testproc [shutdown] reboot " and a newline.
		s += sprintf(s, mode == hibernation_mode ? "[%s] " : "%s ", hibernation_modes[mode]);
	}
	s += sprintf(s, "\n");
	return s - buf;
}

static ssize_t disk_store(kobject *, kobj_attribute *, const char *buf, size_t n)
{
	size_t len = pm_word_length(buf, n);
	int mode = HIBERNATION_INVALID;
	for (int i = HIBERNATION_PLATFORM; i < HIBERNATION_MAX; i++)
		if (pm_word_is(buf, len, hibernation_modes[i]))
			mode = i;
	mutex_lock(&pm_mutex);
	int error = 0;
	// The platform test is made under pm_mutex, which hibernation_set_ops also holds while it
	// changes the hooks, so the mode cannot be chosen just as they go away.
	if (mode == HIBERNATION_INVALID || (mode == HIBERNATION_PLATFORM && !hibernation_has_platform()))
		error = -EINVAL;
	else
		hibernation_mode = mode;
	mutex_unlock(&pm_mutex);
	if (!error)
		printk(KERN_DEBUG "PM: Hibernation mode set to '%s'\n", hibernation_modes[mode]);
	return error ? error : (ssize_t)n;
}

static ssize_t resume_show(kobject *, kobj_attribute *, char *buf)
{
	return sprintf(buf, "%d:%d\n", MAJOR(swsusp_resume_device), MINOR(swsusp_resume_device));
}

static ssize_t resume_store(kobject *, kobj_attribute *, const char *buf, size_t n)
{
	unsigned int maj, min;
	if (sscanf(buf, "%u:%u", &maj, &min) != 2)
		return -EINVAL;
	u32 dev = MKDEV(maj, min);
	// Numbers too large for the packed form change when unpacked and are refused. With a 20-bit
	// minor, 8:1048577 would come back as 9:1.
	if (maj != MAJOR(dev) || min != MINOR(dev))
		return -EINVAL;
	mutex_lock(&pm_mutex);
	swsusp_resume_device = dev;
	// Must be released before software_resume, which takes pm_mutex itself.
	mutex_unlock(&pm_mutex);
	printk(KERN_INFO "PM: Starting manual resume from disk\n");
	// A set noresume would make software_resume return at once, so an explicit write overrides it.
	// The write reports success even if no image could be resumed.
	noresume = 0;
	software_resume();
	return n;
}

static ssize_t image_size_show(kobject *, kobj_attribute *, char *buf) { return sprintf(buf, "%lu\n", image_size); }

static ssize_t image_size_store(kobject *, kobj_attribute *, const char *buf, size_t n)
{
	unsigned long size;
	if (sscanf(buf, "%lu", &size) != 1)
		return -EINVAL;
	image_size = size;
	return n;
}

kobj_attribute disk_attr = {{"disk", nullptr, 0644}, disk_show, disk_store};
kobj_attribute resume_attr = {{"resume", nullptr, 0644}, resume_show, resume_store};
kobj_attribute image_size_attr = {{"image_size", nullptr, 0644}, image_size_show, image_size_store};

}  // extern "C"
