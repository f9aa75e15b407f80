// The text views of a mount name space read through /proc: mounts, mountinfo and mountstats.
// A container reader sees device names that do not reveal the host's.
#include <quorv/dcache.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/mnt_namespace.h>
#include <quorv/mount.h>
#include <quorv/path.h>
#include <quorv/rwsem.h>
#include <quorv/sched.h>
#include <quorv/seq_file.h>
#include <quorv/slab.h>
#include <quorv/ve.h>

namespace {

// A show result that drops the record without ending the read.
constexpr int seq_skip = 1;
constexpr size_t path_page = 4096;
const char mangle_chars[] = " \t\n\\";

struct flag_name {
	int flag;
	const char *str;
};

constexpr flag_name sb_opts[] = {
	{MS_SYNCHRONOUS, ",sync"},
	{MS_DIRSYNC, ",dirsync"},
	{MS_MANDLOCK, ",mand"},
};

constexpr flag_name mnt_opts[] = {
	{MNT_NOSUID, ",nosuid"},
	{MNT_NODEV, ",nodev"},
	{MNT_NOEXEC, ",noexec"},
	{MNT_NOATIME, ",noatime"},
	{MNT_NODIRATIME, ",nodiratime"},
	{MNT_RELATIME, ",relatime"},
	{MNT_STRICTATIME, ",strictatime"},
};

proc_mounts *proc_mounts_of(seq_file *m) { return static_cast<proc_mounts *>(m->private_); }

void *m_start(seq_file *m, loff_t *pos)
{
	proc_mounts *p = proc_mounts_of(m);
	down_read(&namespace_sem);
	return seq_list_start(&p->ns->list, *pos);
}

void *m_next(seq_file *m, void *v, loff_t *pos)
{
	return seq_list_next(v, &proc_mounts_of(m)->ns->list, pos);
}

void m_stop(seq_file *, void *) { up_read(&namespace_sem); }

vfsmount *mnt_of(void *v) { return container_of_member(static_cast<list_head *>(v), &vfsmount::mnt_list); }

void mangle(seq_file *m, const char *s) { seq_escape(m, s, mangle_chars); }

void show_sb_opts(seq_file *m, const super_block *sb)
{
	for (const flag_name &fs : sb_opts)
		if (sb->s_flags & (unsigned long)fs.flag)
			seq_puts(m, fs.str);
}

void show_mnt_opts(seq_file *m, const vfsmount *mnt)
{
	for (const flag_name &fs : mnt_opts)
		if (mnt->mnt_flags & fs.flag)
			seq_puts(m, fs.str);
}

void show_type(seq_file *m, const super_block *sb)
{
	mangle(m, sb->s_type->name);
	if (sb->s_subtype && sb->s_subtype[0]) {
		seq_putc(m, '.');
		mangle(m, sb->s_subtype);
	}
}

// The mount point as the reader names it, in a page of its own. Null with *err 0: the mount
// is not nameable from the reader's root and is left out; *err < 0: the read fails.
char *prepare_mnt_root_mangle(vfsmount *mnt, char **page, int *err)
{
	*err = 0;
	*page = static_cast<char *>(kmalloc(path_page, GFP_KERNEL));
	if (!*page) {
		*err = -ENOMEM;
		return nullptr;
	}
	path mnt_path = {mnt, mnt->mnt_root};
	char *root = d_path(&mnt_path, *page, (int)path_page);
	if (IS_ERR(root)) {
		kfree(*page);
		*page = nullptr;
		return nullptr;
	}
	return root;
}

// The device field of mounts: a container reader sees "/dev/<type>" for device-hiding types.
void show_devname(seq_file *m, const vfsmount *mnt)
{
	const file_system_type *type = mnt->mnt_sb->s_type;
	if (!ve_is_super(get_exec_env()) && (type->fs_flags & FS_MANGLE_PROC)) {
		seq_puts(m, "/dev/");
		mangle(m, type->name);
		return;
	}
	mangle(m, mnt->mnt_devname ? mnt->mnt_devname : "none");
}

int show_vfsmnt(seq_file *m, void *v)
{
	vfsmount *mnt = mnt_of(v);
	super_block *sb = mnt->mnt_sb;
	if (sb->s_flags & MS_NOUSER)
		return seq_skip;

	char *page;
	int err;
	char *root = prepare_mnt_root_mangle(mnt, &page, &err);
	if (!root)
		return err ? err : seq_skip;

	show_devname(m, mnt);
	seq_putc(m, ' ');
	mangle(m, root);
	kfree(page);
	seq_putc(m, ' ');
	show_type(m, sb);
	seq_puts(m, __mnt_is_readonly(mnt) ? " ro" : " rw");
	show_sb_opts(m, sb);
	show_mnt_opts(m, mnt);
	if (sb->s_op->show_options)
		err = sb->s_op->show_options(m, mnt);
	seq_puts(m, " 0 0\n");
	return err;
}

int show_mountinfo(seq_file *m, void *v)
{
	proc_mounts *p = proc_mounts_of(m);
	vfsmount *mnt = mnt_of(v);
	super_block *sb = mnt->mnt_sb;
	path mnt_path = {mnt, mnt->mnt_root};
	path root = p->root;
	int err = 0;

	seq_printf(m, "%i %i %u:%u ", mnt->mnt_id, mnt->mnt_parent->mnt_id, MAJOR(sb->s_dev),
		   MINOR(sb->s_dev));
	seq_dentry(m, mnt->mnt_root, mangle_chars);
	seq_putc(m, ' ');
	size_t before = m->count;
	err = seq_path_root(m, &mnt_path, &root, mangle_chars);
	// Outside the reader's root the whole record is left out: a path that fails there, and an
	// internal file system's, named from the global root it reached instead (a container
	// reader never sees the host's root file system).
	if (err == -EINVAL || (!err && (root.mnt != p->root.mnt || root.dentry != p->root.dentry))) {
		m->count = before;
		return seq_skip;
	}
	if (err)
		return 0;  // the record overflowed: the reader retries with a larger buffer

	seq_puts(m, (mnt->mnt_flags & MNT_READONLY) ? " ro" : " rw");
	show_mnt_opts(m, mnt);

	if (IS_MNT_SHARED(mnt))
		seq_printf(m, " shared:%i", mnt->mnt_group_id);
	if (IS_MNT_SLAVE(mnt)) {
		int master = mnt->mnt_master->mnt_group_id;
		int dom = get_dominating_id(mnt, &p->root);
		seq_printf(m, " master:%i", master);
		if (dom && dom != master)
			seq_printf(m, " propagate_from:%i", dom);
	}
	if (IS_MNT_UNBINDABLE(mnt))
		seq_puts(m, " unbindable");

	seq_puts(m, " - ");
	show_type(m, sb);
	seq_putc(m, ' ');
	mangle(m, mnt->mnt_devname ? mnt->mnt_devname : "none");
	seq_puts(m, (sb->s_flags & MS_RDONLY) ? " ro" : " rw");
	show_sb_opts(m, sb);
	if (sb->s_op->show_options)
		err = sb->s_op->show_options(m, mnt);
	seq_putc(m, '\n');
	return err;
}

int show_vfsstat(seq_file *m, void *v)
{
	vfsmount *mnt = mnt_of(v);
	super_block *sb = mnt->mnt_sb;
	if (sb->s_flags & MS_NOUSER)
		return seq_skip;

	char *page;
	int err;
	char *root = prepare_mnt_root_mangle(mnt, &page, &err);
	if (!root)
		return err ? err : seq_skip;

	if (mnt->mnt_devname) {
		seq_puts(m, "device ");
		if (ve_is_super(get_exec_env()))
			mangle(m, mnt->mnt_devname);
		else
			mangle(m, sb->s_type->name);
	} else {
		seq_puts(m, "no device");
	}
	seq_puts(m, " mounted on ");
	mangle(m, root);
	kfree(page);
	seq_puts(m, " with fstype ");
	show_type(m, sb);
	if (sb->s_op->show_stats) {
		seq_putc(m, ' ');
		err = sb->s_op->show_stats(m, mnt);
	}
	seq_putc(m, '\n');
	return err;
}

}  // namespace

extern "C" {
const seq_operations mounts_op = {
	.start = m_start,
	.stop = m_stop,
	.next = m_next,
	.show = show_vfsmnt,
};

const seq_operations mountinfo_op = {
	.start = m_start,
	.stop = m_stop,
	.next = m_next,
	.show = show_mountinfo,
};

const seq_operations mountstats_op = {
	.start = m_start,
	.stop = m_stop,
	.next = m_next,
	.show = show_vfsstat,
};
}
