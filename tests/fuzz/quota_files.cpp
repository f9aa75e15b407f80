// Quota files of both formats as the input gives them, turned on a bare instance: the formats
// read the information and records of a few ids, write changed limits back (allocating in the
// damaged tree) and drop emptied records; and the quota control call's checks and older
// numbering on arguments from the input. Errors are fine; a crash or an endless walk is not.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "host_kernel.h"
#include "vfs_world.h"

#include <quorv/errno.h>
#include <quorv/quota.h>
#include <quorv/quotactl.h>
#include <quorv/skbuff.h>
#include <quorv/slab.h>

#include "../../fs/quota/dquot_internal.h"
#include "../../fs/quota/formats/quota_formats.h"

namespace {

constexpr size_t MAX_FILE = 64 * 1024;
std::vector<char> qfile;

ssize_t file_read(super_block *, int, char *buf, size_t len, loff_t off)
{
	if (off < 0 || off >= (loff_t)qfile.size())
		return 0;
	size_t n = len < qfile.size() - size_t(off) ? len : qfile.size() - size_t(off);
	memcpy(buf, qfile.data() + off, n);
	return (ssize_t)n;
}

// A small disk: writes past it fail as a full one would.
ssize_t file_write(super_block *, int, const char *buf, size_t len, loff_t off)
{
	if (off < 0 || off + loff_t(len) > loff_t(MAX_FILE))
		return -ENOSPC;
	if (qfile.size() < size_t(off) + len)
		qfile.resize(size_t(off) + len);
	memcpy(qfile.data() + off, buf, len);
	return (ssize_t)len;
}

struct input {
	const uint8_t *p;
	size_t left;
	uint32_t u32()
	{
		uint32_t v = 0;
		size_t n = left < 4 ? left : 4;
		memcpy(&v, p, n);
		p += n;
		left -= n;
		return v;
	}
};

void fuzz_control(input &in)
{
	for (int i = 0; i < 4; i++) {
		uint32_t cmd = in.u32(), id = in.u32();
		int type = int(in.u32() & 0xff);
		int err = check_quotactl_valid(nullptr, type, int(cmd & 0xffffff), id);
		if (err != 0 && err != -EINVAL && err != -ENODEV)
			__builtin_trap();
		// No block device exists here: every command that names one fails at its lookup.
		char buf[128] = {};
		long r = sys_quotactl(cmd, (cmd >> 8) == Q_SYNC ? nullptr : "/dev/none", id, buf);
		if (r > 0)
			__builtin_trap();
	}
}

void fuzz_file(int fmt, input &in)
{
	static super_operations ops;
	ops.quota_read = file_read;
	ops.quota_write = file_write;
	auto *sb = static_cast<super_block *>(kzalloc(sizeof(super_block), GFP_KERNEL));
	auto *qf = static_cast<inode *>(kzalloc(sizeof(inode), GFP_KERNEL));
	mem_dqinfo info = {};
	strcpy(sb->s_id, "fuzzq");
	mutex_init(&sb->s_dquot.dqio_mutex);
	mutex_init(&sb->s_dquot.dqonoff_mutex);
	init_rwsem(&sb->s_dquot.dqptr_sem);
	sb->s_op = &ops;
	sb->dq_op = &dquot_operations;
	inode_init_once(qf);
	qf->i_sb = sb;
	i_size_write(qf, (loff_t)qfile.size());
	const quota_format_ops *fops = fmt == 1 ? &v1_format_ops : &v2_format_ops;
	INIT_LIST_HEAD(&info.dqi_dirty_list);
	info.dqi_fmt_id = fmt;
	sb->s_dquot.info[USRQUOTA] = &info;
	sb->s_dquot.files[USRQUOTA] = qf;
	sb->s_dquot.ops[USRQUOTA] = fops;

	if (fops->check_quota_file(sb, USRQUOTA) && fops->read_file_info(sb, USRQUOTA) == 0) {
		sb->s_dquot.flags = dquot_state_flag(DQUOT_USAGE_ENABLED | DQUOT_LIMITS_ENABLED, USRQUOTA);
		for (int i = 0; i < 6 && in.left; i++) {
			qid_t id = in.u32();
			if_dqblk d = {};
			d.dqb_bhardlimit = in.u32();
			d.dqb_isoftlimit = in.u32() & 0xff;
			d.dqb_valid = in.u32() & QIF_ALL;
			if (vfs_get_dqblk(sb, USRQUOTA, id, &d) == 0)
				vfs_set_dqblk(sb, USRQUOTA, id, &d);
		}
		vfs_quota_sync(sb, USRQUOTA);
		sb->s_dquot.flags = 0;
		invalidate_dquots(sb, USRQUOTA);
		fops->free_file_info(sb, USRQUOTA);
	}
	kfree(info.dqi_priv);
	kfree(qf);
	kfree(sb);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool ready;
	if (!ready) {
		vfs_world_up();
		skb_init();
		names_cachep = kmem_cache_create("names_cache", 4096, 0, 0, nullptr);
		dquot_cache_init();
		ready = true;
	}
	if (size < 5)
		return 0;
	input in = {data + 5, size - 5};
	uint32_t file_len;
	memcpy(&file_len, data + 1, 4);
	file_len %= 8192;
	if (file_len > in.left)
		file_len = uint32_t(in.left);
	qfile.assign(reinterpret_cast<const char *>(in.p), reinterpret_cast<const char *>(in.p) + file_len);
	in.p += file_len;
	in.left -= file_len;
	if (data[0] % 3 == 0)
		fuzz_control(in);
	else
		fuzz_file(data[0] % 3, in);
	return 0;
}
