// Machine checks in debugfs: the "mce" directory with the fake-panic switch that lets a test
// survive a fatal error, and the grading rules' coverage.
#include "mce_internal.h"

#include <quorv/debugfs.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/init.h>
#include <quorv/libfs.h>

namespace {
// Stays null until a creation succeeds. Both initcalls below fetch it through
// mce_get_debugfs_dir(), so whichever runs first makes the directory and the other reuses it.
dentry *mce_debugfs_dir;

int fake_panic_get(void *, u64 *val)
{
	*val = fake_panic;
	return 0;
}

int fake_panic_set(void *, u64 val)
{
	mce_set_fake_panic(val);
	return 0;
}

int fake_panic_open(inode *inode, file *file)
{
	return simple_attr_open(inode, file, fake_panic_get, fake_panic_set, "%llu\n");
}

// simple_attr_open allocates the per-open state that the read and write helpers use, so
// simple_attr_release must stay paired with it.
const file_operations fake_panic_fops = {
	.read = simple_attr_read,
	.write = simple_attr_write,
	.open = fake_panic_open,
	.release = simple_attr_release,
};

int mce_debugfs_init(void)
{
	dentry *dir = mce_get_debugfs_dir();
	// The directory is tested first because debugfs takes a null parent to mean its root, where
	// the file would otherwise land.
	if (!dir || !debugfs_create_file("fake_panic", 0444, dir, nullptr, &fake_panic_fops))
		return -ENOMEM;
	return 0;
}

int severities_debugfs_init(void)
{
	dentry *dir = mce_get_debugfs_dir();
	if (!dir ||
	    !debugfs_create_file("severities-coverage", 0444, dir, nullptr, &severities_coverage_fops))
		return -ENOMEM;
	return 0;
}
}  // namespace

extern "C" dentry *mce_get_debugfs_dir(void)
{
	// A null result is not remembered as a failure: the next call tries again.
	if (!mce_debugfs_dir)
		mce_debugfs_dir = debugfs_create_dir("mce", nullptr);
	return mce_debugfs_dir;
}

late_initcall(mce_debugfs_init);
late_initcall(severities_debugfs_init);
