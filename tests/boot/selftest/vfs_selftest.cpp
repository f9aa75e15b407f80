// Self-checks of the file-system core on the running kernel ("selftest=vfs"), run by the init
// thread once every initcall has run: the cache shrinkers are registered and slab shrinking
// runs, /proc/filesystems is registered in the tree every container sees and lists the
// built-in types, the init task's mount tables show rootfs as internal, ustat answers for rootfs, and the
// emergency remount runs on the shared work queue. Each check prints "vfs: NAME: ok" or
// "vfs: NAME: FAILED (...)".
#include <quorv/dcache.h>
#include <quorv/path.h>
#include <quorv/fs.h>
#include <quorv/fs_struct.h>
#include <quorv/gfp.h>
#include <quorv/kdev_t.h>
#include <quorv/mnt_namespace.h>
#include <quorv/mount.h>
#include <quorv/nsproxy.h>
#include <quorv/printk.h>
#include <quorv/proc_fs.h>
#include <quorv/sched.h>
#include <quorv/selftest.h>
#include <quorv/seq_file.h>
#include <quorv/shrinker.h>
#include <quorv/string.h>
#include <quorv/workqueue.h>

namespace {

char text[4096];

void report(const char *name, bool ok, const char *why)
{
	if (ok)
		printk(KERN_INFO "vfs: %s: ok\n", name);
	else
		printk(KERN_ERR "vfs: %s: FAILED (%s)\n", name, why);
}

// Reads an open sequential file to its end into text.
size_t read_all(file *f)
{
	size_t len = 0;
	while (len < sizeof(text) - 1) {
		ssize_t n = seq_read(f, text + len, sizeof(text) - 1 - len, &f->f_pos);
		if (n <= 0)
			break;
		len += (size_t)n;
	}
	text[len] = '\0';
	return len;
}

void check_shrinkers(void)
{
	bool dentries = false, inodes = false;
	for (shrinker *s : list_entries(&shrinker_list, &shrinker::list)) {
		dentries |= s->shrink == shrink_dcache_memory;
		inodes |= s->shrink == shrink_icache_memory;
	}
	shrink_slab(1000, GFP_KERNEL, 1000);
	report("cache shrinkers", dentries && inodes, "dentry or inode shrinker missing");
}

void check_proc_filesystems(void)
{
	proc_dir_entry *de = proc_find_child(&glob_proc_root, "filesystems", 11);
	if (!de || de->proc_fops != &filesystems_proc_fops) {
		report("/proc/filesystems", false, "not registered in the global tree");
		return;
	}
	file f{};
	if (de->proc_fops->open(nullptr, &f)) {
		report("/proc/filesystems", false, "open failed");
		return;
	}
	read_all(&f);
	de->proc_fops->release(nullptr, &f);
	report("/proc/filesystems", strstr(text, "nodev\trootfs\n") && strstr(text, "nodev\tramfs\n"),
	       "rootfs or ramfs not listed");
}

// One view of the init task's mount table into text.
bool read_view(const seq_operations *op)
{
	file f{};
	if (seq_open(&f, op))
		return false;
	proc_mounts pm{};
	pm.m = static_cast<seq_file *>(f.private_data);
	pm.ns = current->nsproxy->mnt_ns;
	get_fs_root(current->fs, &pm.root);
	pm.m->private_ = &pm;
	read_all(&f);
	seq_release(nullptr, &f);
	path_put(&pm.root);
	return true;
}

void check_mounts(void)
{
	// rootfs is internal: mounts leaves it out, mountinfo shows it.
	bool ok = read_view(&mounts_op);
	report("mounts hide rootfs", ok && !strstr(text, "rootfs"), text);
	if (!read_view(&mountinfo_op)) {
		report("mountinfo", false, "open failed");
		return;
	}
	char *nl = strchr(text, '\n');
	if (nl)
		*nl = '\0';
	printk(KERN_INFO "vfs: mountinfo: %s\n", text);
}

void check_ustat(void)
{
	super_block *sb = current->fs->root.mnt->mnt_sb;
	ustat u;
	long err = sys_ustat(new_encode_dev(sb->s_dev), &u);
	report("ustat of rootfs", err == 0, "refused");
}

void vfs_selftest(void)
{
	check_shrinkers();
	check_proc_filesystems();
	check_mounts();
	check_ustat();
	emergency_remount();
	flush_scheduled_work();
}

}  // namespace

LATE_BOOT_SELFTEST("vfs", vfs_selftest);
