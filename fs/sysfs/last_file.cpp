// The path of the last sysfs attribute file opened, kept apart so that the oops report can
// print it without linking the rest of sysfs.
#include "sysfs.h"

#include <quorv/printk.h>

extern "C" {
char last_sysfs_file[4096];

void sysfs_printk_last_file(void)
{
	printk(KERN_EMERG "last sysfs file: %s\n", last_sysfs_file);
}
}
