// The mount option text a file system saves at mount time and prints in the mount tables.
// Apart from the mount tree so that a file system keeping its text needs no mount records.
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fs.h>
#include <quorv/mount.h>
#include <quorv/seq_file.h>
#include <quorv/slab.h>
#include <quorv/string.h>

extern "C" {

int save_mount_options(super_block *sb, char *options)
{
	BUG_ON(sb->s_options);
	if (!options)
		return 0;
	sb->s_options = kstrdup(options, GFP_KERNEL);
	return sb->s_options ? 0 : -ENOMEM;
}

void replace_mount_options(super_block *sb, char *options)
{
	char *old = sb->s_options;
	__atomic_store_n(&sb->s_options, options, __ATOMIC_RELEASE);
	if (old) {
		// Readers of the /proc tables hold the RCU-sched read side.
		synchronize_sched();
		kfree(old);
	}
}
EXPORT_SYMBOL(replace_mount_options);

int generic_show_options(seq_file *m, vfsmount *mnt)
{
	// A remount may replace the text meanwhile: the old one is freed only after a grace
	// period, which this reader (never sleeping here) holds off.
	const char *options = __atomic_load_n(&mnt->mnt_sb->s_options, __ATOMIC_ACQUIRE);
	if (options && options[0]) {
		seq_putc(m, ',');
		seq_escape(m, options, " \t\n\\");
	}
	return 0;
}

}  // extern "C"
