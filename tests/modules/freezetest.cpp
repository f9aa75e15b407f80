// A test module for the freezer: reading /proc/freezetest sleeps 25 s uninterruptibly inside
// the kernel, so the reader cannot be frozen while it waits.
#include <quorv/delay.h>
#include <quorv/fs.h>
#include <quorv/module.h>
#include <quorv/proc_fs.h>

extern "C" {
namespace {

ssize_t freezetest_read(file *, char *, size_t, loff_t *)
{
	msleep(25000);
	return 0;
}

const file_operations freezetest_fops = {
	.owner = THIS_MODULE,
	.read = freezetest_read,
};

int __init freezetest_init(void)
{
	return proc_create("freezetest", 0444, nullptr, &freezetest_fops) ? 0 : -ENOMEM;
}

void __exit freezetest_exit(void) { remove_proc_entry("freezetest", nullptr); }

}  // namespace
}

module_init(freezetest_init);
module_exit(freezetest_exit);
MODULE_LICENSE("GPL");
