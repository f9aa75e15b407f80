// tmpfs mounts: the per-mount block and inode limits, the mount options and their defaults,
// remounting, the option line of the mount table, super block set-up and start-up.
#include <quorv/backing-dev.h>
#include <quorv/cred.h>
#include <quorv/ctype.h>
#include <quorv/dcache.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/math64.h>
#include <quorv/pagemap.h>
#include <quorv/mm.h>
#include <quorv/mount.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/seq_file.h>
#include <quorv/shmem_fs.h>
#include <quorv/slab.h>
#include <quorv/slub_def.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/sysinfo.h>
#include <quorv/virtinfo.h>
#include <quorv/ve.h>
#include <quorv/xattr.h>

namespace {

// Keeps each mount's limits and free counts in its shmem_sb_info and takes tmpfs through start-up,
// mounting and remounting. init_tmpfs makes the inode cache, registers the type and mounts the
// internal instance. Each mount runs shmem_fill_super, which settles the limits first, then copies
// them to the free counts and makes the root, the first inode to be counted. A limit of zero means
// unlimited, and usage is then not counted; otherwise the free counts change under stat_lock.
constinit kmem_cache *shmem_inode_cachep = nullptr;

unsigned long shmem_default_max_blocks(void) { return tmpfs_ram_pages() / 2; }

unsigned long shmem_default_max_inodes(void)
{
	// Inodes need low memory, so high pages do not raise the limit. With 1000000 pages visible,
	// 700000 of them high, low is 300000 and half is 500000, giving 300000.
	unsigned long low = totalram_pages - totalhigh_pages;
	unsigned long half = tmpfs_ram_pages() / 2;
	return low < half ? low : half;
}

// Bytes (rounded up) to pages; false when the count does not fit a block counter.
bool bytes_to_pages(unsigned long long bytes, unsigned long *pages)
{
	// Rounding after the shift cannot overflow, as adding to bytes first could. With 4096-byte
	// pages, 4097 bytes give 1 + 1 = 2.
	unsigned long long p = (bytes >> PAGE_CACHE_SHIFT) + ((bytes & (PAGE_CACHE_SIZE - 1)) ? 1 : 0);
	if (p > ULONG_MAX)
		return false;
	*pages = (unsigned long)p;
	return true;
}

// The slab constructor runs when an object is first set up, not at each allocation, so state that
// varies from use to use is reset in shmem_get_inode instead.
void init_once(void *foo)
{
	auto *info = static_cast<shmem_inode_info *>(foo);
	inode_init_once(&info->vfs_inode);
}

}  // namespace

extern "C" {

unsigned long tmpfs_ram_pages(void)
{
	if (ve_is_super(get_exec_env()))
		return totalram_pages;
	// A container sees memory as its meminfo subscribers rewrite it; without any, the host's.
	sysinfo si;
	memset(&si, 0, sizeof(si));
	si_meminfo(&si);
	if (virtinfo_notifier_call(VITYPE_GENERAL, VIRTINFO_MEMINFO, &si) & 0x2)  // the failure bit
		return 0;
	return si.totalram;
}

// Parses in place, writing zeros over the separators, and stores values straight into sbinfo. It
// returns 1 at the first bad option with earlier ones already stored, so the caller must pass a
// structure it can discard. A null string means no options.
int shmem_parse_options(char *options, shmem_sb_info *sbinfo, bool remount)
{
	char *this_char, *value, *rest;

	while (options) {
		this_char = options;
		// In "size=8k,nr_inodes=5" the comma before 'n' ends the option, while in "mpol=bind:0,2"
		// the comma before '2' stays in the value.
		for (;;) {
			// a comma followed by a digit belongs to the value (lists of numbers)
			options = strchr(options, ',');
			if (!options)
				break;
			options++;
			if (!isdigit((unsigned char)*options)) {
				options[-1] = '\0';
				break;
			}
		}
		// Doubled or trailing commas leave empty options, which are skipped.
		if (!*this_char)
			continue;
		value = strchr(this_char, '=');
		if (value) {
			*value++ = 0;
		} else {
			printk(KERN_ERR "tmpfs: No value for mount option '%s'\n", this_char);
			return 1;
		}

		if (!strcmp(this_char, "size")) {
			unsigned long long size = memparse(value, &rest);
			if (*rest == '%') {
				unsigned long long bytes;
				// A percentage of the memory visible here. With 1000 pages of 4096 bytes, "50%"
				// gives 50 * 4096000 / 100 = 2048000 bytes, or 500 pages. Multiplying before
				// dividing keeps the precision but makes the overflow check necessary.
				if (__builtin_mul_overflow(size, (unsigned long long)PAGE_CACHE_SIZE * tmpfs_ram_pages(),
							   &bytes))
					goto bad_val;
				size = div_u64(bytes, 100);
				rest++;
			}
			if (*rest || !bytes_to_pages(size, &sbinfo->max_blocks))
				goto bad_val;
		} else if (!strcmp(this_char, "nr_blocks")) {
			unsigned long long n = memparse(value, &rest);
			if (*rest || n > ULONG_MAX)
				goto bad_val;
			sbinfo->max_blocks = (unsigned long)n;
		} else if (!strcmp(this_char, "nr_inodes")) {
			unsigned long long n = memparse(value, &rest);
			if (*rest || n > ULONG_MAX)
				goto bad_val;
			sbinfo->max_inodes = (unsigned long)n;
		} else if (!strcmp(this_char, "mode")) {
			// Mode, uid and gid only shape the root when it is made; a remount accepts them but
			// ignores their values unchecked.
			if (remount)
				continue;
			sbinfo->mode = (umode_t)(simple_strtoul(value, &rest, 8) & 07777);
			if (*rest)
				goto bad_val;
		} else if (!strcmp(this_char, "uid")) {
			if (remount)
				continue;
			sbinfo->uid = (uid_t)simple_strtoul(value, &rest, 0);
			if (*rest)
				goto bad_val;
		} else if (!strcmp(this_char, "gid")) {
			if (remount)
				continue;
			sbinfo->gid = (gid_t)simple_strtoul(value, &rest, 0);
			if (*rest)
				goto bad_val;
		} else if (!strcmp(this_char, "mpol")) {
			goto bad_val;  // no memory policies on a single node
		} else {
			printk(KERN_ERR "tmpfs: Bad mount option %s\n", this_char);
			return 1;
		}
	}
	return 0;

bad_val:
	printk(KERN_ERR "tmpfs: Bad value '%s' for mount option '%s'\n", value, this_char);
	return 1;
}

int shmem_remount_fs(super_block *sb, int *, char *data)
{
	shmem_sb_info *sbinfo = SHMEM_SB(sb);
	// Parsing into a copy leaves the live mount unchanged when an option is rejected.
	shmem_sb_info config = *sbinfo;
	int error = -EINVAL;

	if (shmem_parse_options(data, &config, true))
		return error;

	spin_lock(&sbinfo->stat_lock);
	// Usage is the limit less what is free. With a limit of 1000 and 400 free, 600 are in use: a
	// new limit of 500 is refused, and 800 leaves 200 free.
	unsigned long blocks = sbinfo->max_blocks - sbinfo->free_blocks;
	unsigned long inodes = sbinfo->max_inodes - sbinfo->free_inodes;
	if (config.max_blocks < blocks)
		goto out;
	// The root inode holds a slot, so a limited mount has at least one in use, and this test also
	// refuses a change to zero, unlimited.
	if (config.max_inodes < inodes)
		goto out;
	// Counts in use are not kept while unlimited: a limit cannot be introduced later.
	if (config.max_blocks && !sbinfo->max_blocks)
		goto out;
	if (config.max_inodes && !sbinfo->max_inodes)
		goto out;

	error = 0;
	sbinfo->max_blocks = config.max_blocks;
	sbinfo->free_blocks = config.max_blocks - blocks;
	sbinfo->max_inodes = config.max_inodes;
	sbinfo->free_inodes = config.max_inodes - inodes;
	sbinfo->mpol = config.mpol;
out:
	spin_unlock(&sbinfo->stat_lock);
	return error;
}

int shmem_show_options(seq_file *seq, vfsmount *vfs)
{
	shmem_sb_info *sbinfo = SHMEM_SB(vfs->mnt_sb);
	// Limits appear only where they differ from the defaults, which are computed afresh for the
	// calling container. The size is in KiB: with 4096-byte pages, 1000 blocks shift left by 2 and
	// show as 4000k.
	if (sbinfo->max_blocks != shmem_default_max_blocks())
		seq_printf(seq, ",size=%luk", sbinfo->max_blocks << (PAGE_CACHE_SHIFT - 10));
	if (sbinfo->max_inodes != shmem_default_max_inodes())
		seq_printf(seq, ",nr_inodes=%lu", sbinfo->max_inodes);
	if (sbinfo->mode != (S_IRWXUGO | S_ISVTX))
		seq_printf(seq, ",mode=%03o", (unsigned)sbinfo->mode);
	if (sbinfo->uid != 0)
		seq_printf(seq, ",uid=%u", (unsigned)sbinfo->uid);
	if (sbinfo->gid != 0)
		seq_printf(seq, ",gid=%u", (unsigned)sbinfo->gid);
	return 0;
}

int shmem_reserve_inode(super_block *sb)
{
	shmem_sb_info *sbinfo = SHMEM_SB(sb);
	// An unlimited mount keeps no count. shmem_free_inode makes the same test, so the two stay
	// paired only while a mount does not switch between limited and unlimited.
	if (!sbinfo->max_inodes)
		return 0;
	spin_lock(&sbinfo->stat_lock);
	if (!sbinfo->free_inodes) {
		spin_unlock(&sbinfo->stat_lock);
		return -ENOSPC;
	}
	sbinfo->free_inodes--;
	spin_unlock(&sbinfo->stat_lock);
	return 0;
}

void shmem_free_inode(super_block *sb)
{
	shmem_sb_info *sbinfo = SHMEM_SB(sb);
	if (!sbinfo->max_inodes)
		return;
	spin_lock(&sbinfo->stat_lock);
	sbinfo->free_inodes++;
	spin_unlock(&sbinfo->stat_lock);
}

void shmem_put_super(super_block *sb)
{
	kfree(sb->s_fs_info);
	sb->s_fs_info = nullptr;
}

int shmem_fill_super(super_block *sb, void *data, int)
{
	// 64 bytes so that the counters own a cache line
	size_t sz = sizeof(shmem_sb_info) > 64 ? sizeof(shmem_sb_info) : 64;
	auto *sbinfo = static_cast<shmem_sb_info *>(kzalloc(sz, GFP_KERNEL));
	if (!sbinfo)
		return -ENOMEM;
	sbinfo->mode = S_IRWXUGO | S_ISVTX;
	sbinfo->uid = current->cred->fsuid;
	sbinfo->gid = current->cred->fsgid;
	spin_lock_init(&sbinfo->stat_lock);
	sb->s_fs_info = sbinfo;

	inode *inode;
	dentry *root;
	// The internal mount carries MS_NOUSER: its options are not read, and both limits keep the
	// zero from kzalloc, so it is unlimited.
	if (!(sb->s_flags & MS_NOUSER)) {
		sbinfo->max_blocks = shmem_default_max_blocks();
		sbinfo->max_inodes = shmem_default_max_inodes();
		if (shmem_parse_options(static_cast<char *>(data), sbinfo, false)) {
			shmem_put_super(sb);
			return -EINVAL;
		}
	}
	// Must come before the root is made, since shmem_get_inode takes a slot from free_inodes.
	sbinfo->free_blocks = sbinfo->max_blocks;
	sbinfo->free_inodes = sbinfo->max_inodes;

	sb->s_maxbytes = SHMEM_MAX_BYTES;
	sb->s_blocksize = PAGE_CACHE_SIZE;
	sb->s_blocksize_bits = PAGE_CACHE_SHIFT;
	sb->s_magic = TMPFS_MAGIC;
	sb->s_op = &shmem_ops;
	sb->s_export_op = &shmem_export_ops;
	sb->s_time_gran = 1;
	sb->s_xattr = shmem_xattr_handlers;
	sb->s_flags |= MS_POSIXACL;

	inode = shmem_get_inode(sb, S_IFDIR | sbinfo->mode, 0, VM_NORESERVE);
	if (!inode)
		goto failed;
	inode->i_uid = sbinfo->uid;
	inode->i_gid = sbinfo->gid;
	root = d_alloc_root(inode);
	if (!root)
		goto failed_iput;
	sb->s_root = root;
	return 0;

failed_iput:
	// Has to precede the freeing of sbinfo, because deleting the inode returns its slot there.
	iput(inode);
failed:
	shmem_put_super(sb);
	return -ENOMEM;
}

int shmem_get_sb(file_system_type *fs_type, int flags, const char *, void *data, vfsmount *mnt)
{
	return get_sb_nodev(fs_type, flags, data, shmem_fill_super, mnt);
}

// Entries are pinned by an extra dentry reference; kill_litter_super drops those at unmount, which
// lets the inodes go.
file_system_type tmpfs_fs_type = {
	.name = "tmpfs",
	.fs_flags = 0,
	.get_sb = shmem_get_sb,
	.kill_sb = kill_litter_super,
};

inode *shmem_alloc_inode(super_block *)
{
	auto *p = static_cast<shmem_inode_info *>(kmem_cache_alloc(shmem_inode_cachep, GFP_KERNEL));
	if (!p)
		return nullptr;
	// Callers see only the embedded inode. SHMEM_I finds the enclosing object again, and that is
	// what goes back to the cache.
	return &p->vfs_inode;
}

void shmem_destroy_inode(inode *inode)
{
	kmem_cache_free(shmem_inode_cachep, SHMEM_I(inode));
}

int __init init_tmpfs(void)
{
	int error = bdi_init(&shmem_backing_dev_info);
	if (error)
		goto out4;

	// SLAB_PANIC halts the system on failure, so the result is not tested. The cache must exist
	// before the type is registered, because mounting allocates a root inode.
	shmem_inode_cachep = kmem_cache_create("shmem_inode_cache", sizeof(shmem_inode_info), 0,
					       SLAB_PANIC, init_once);

	error = register_filesystem(&tmpfs_fs_type);
	if (error) {
		printk(KERN_ERR "Could not register tmpfs\n");
		goto out2;
	}

	{
		vfsmount *mnt = vfs_kern_mount(&tmpfs_fs_type, (int)MS_NOUSER, tmpfs_fs_type.name, nullptr);
		if (IS_ERR(mnt)) {
			error = (int)PTR_ERR(mnt);
			printk(KERN_ERR "Could not kern_mount tmpfs\n");
			goto out1;
		}
		get_exec_env()->shmem_mnt = mnt;
	}
	return 0;

out1:
	unregister_filesystem(&tmpfs_fs_type);
out2:
	kmem_cache_destroy(shmem_inode_cachep);
	shmem_inode_cachep = nullptr;
	bdi_destroy(&shmem_backing_dev_info);
out4:
	// The error is stored as the mount pointer, so shmem_file_setup later reports this cause and
	// not -ENOENT.
	get_exec_env()->shmem_mnt = static_cast<vfsmount *>(ERR_PTR(error));
	return error;
}

}  // extern "C"
