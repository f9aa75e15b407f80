// The /proc/sysvipc listings: one file per kind, always showing the opener's name space; each
// row is printed under its object's lock, with the kind's registry read-locked.
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/ipc.h>
#include <quorv/proc_fs.h>
#include <quorv/seq_file.h>
#include <quorv/slab.h>

extern "C" {
// Serves the listings through seq_file. Registration fills an entry of proc_ifaces and creates the
// file; open ties that entry and a counted name space to an iterator, and release drops the count.
// A read runs start, show and next over the registry, then stop: start takes the registry lock,
// next trades one locked object for the following one, and stop lets go of whatever is still held.
struct ipc_proc_iface {
	const char *path;
	const char *header;
	int ids;
	int (*show)(seq_file *, void *);
};

struct ipc_proc_iter {
	ipc_namespace *ns;
	ipc_proc_iface *iface;
};
}

namespace {

ipc_proc_iface proc_ifaces[3];

void *sysvipc_proc_next(seq_file *s, void *it, loff_t *pos)
{
	auto *iter = static_cast<ipc_proc_iter *>(s->private_);
	auto *ipc = static_cast<kern_ipc_perm *>(it);
	if (ipc && ipc != SEQ_START_TOKEN)
		ipc_unlock(ipc);
	ipc_ids *ids = &iter->ns->ids[iter->iface->ids];
	// Position 0 is the header, and a position p above 0 stands for slot p - 1. An object found in
	// slot 4 leaves *pos at 5, and a later start at 5 searches again from slot 4. The end is
	// IPCMNI + 1, for which start returns null.
	int slot = (int)*pos;
	kern_ipc_perm *next = slot < IPCMNI ? ipc_lock_next(ids, &slot) : nullptr;
	*pos = next ? slot + 1 : IPCMNI + 1;
	return next;
}

void *sysvipc_proc_start(seq_file *s, loff_t *pos)
{
	auto *iter = static_cast<ipc_proc_iter *>(s->private_);
	ipc_ids *ids = &iter->ns->ids[iter->iface->ids];
	// Taken before the early returns, because stop releases it even when start gave null.
	down_read(&ids->rw_mutex);
	if (*pos < 0)
		return nullptr;
	if (*pos == 0)
		return SEQ_START_TOKEN;
	loff_t from = *pos - 1;
	if (from >= IPCMNI)
		return nullptr;
	*pos = from;
	return sysvipc_proc_next(s, nullptr, pos);
}

void sysvipc_proc_stop(seq_file *s, void *it)
{
	auto *iter = static_cast<ipc_proc_iter *>(s->private_);
	auto *ipc = static_cast<kern_ipc_perm *>(it);
	if (ipc && ipc != SEQ_START_TOKEN)
		ipc_unlock(ipc);
	up_read(&iter->ns->ids[iter->iface->ids].rw_mutex);
}

int sysvipc_proc_show(seq_file *s, void *it)
{
	auto *iter = static_cast<ipc_proc_iter *>(s->private_);
	if (it == SEQ_START_TOKEN)
		return seq_puts(s, iter->iface->header);
	return iter->iface->show(s, it);
}

const seq_operations sysvipc_proc_seqops = {
	.start = sysvipc_proc_start,
	.stop = sysvipc_proc_stop,
	.next = sysvipc_proc_next,
	.show = sysvipc_proc_show,
};

int sysvipc_proc_open_kind(file *f, int kind)
{
	auto *iter = static_cast<ipc_proc_iter *>(__seq_open_private(f, &sysvipc_proc_seqops, sizeof(ipc_proc_iter)));
	if (!iter)
		return -ENOMEM;
	iter->iface = &proc_ifaces[kind];
	// The reference keeps the name space alive until release, even if the opener moves to another
	// one.
	iter->ns = get_ipc_ns(current_ipc_ns());
	return 0;
}

int sysvipc_proc_open_sem(inode *, file *f) { return sysvipc_proc_open_kind(f, IPC_SEM_IDS); }
int sysvipc_proc_open_msg(inode *, file *f) { return sysvipc_proc_open_kind(f, IPC_MSG_IDS); }
int sysvipc_proc_open_shm(inode *, file *f) { return sysvipc_proc_open_kind(f, IPC_SHM_IDS); }

int sysvipc_proc_release(inode *inode, file *f)
{
	auto *seq = static_cast<seq_file *>(f->private_data);
	auto *iter = static_cast<ipc_proc_iter *>(seq->private_);
	put_ipc_ns(iter->ns);
	return seq_release_private(inode, f);
}

#define SYSVIPC_FOPS(kind)                                                                   \
	{ .owner = nullptr, .llseek = seq_lseek, .read = seq_read, .open = sysvipc_proc_open_##kind, \
	  .release = sysvipc_proc_release }

// Registration indexes this table and proc_ifaces with the same ids value, so the order here must
// agree with the IPC_*_IDS constants.
const file_operations sysvipc_proc_fops[3] = {SYSVIPC_FOPS(sem), SYSVIPC_FOPS(msg), SYSVIPC_FOPS(shm)};

}  // namespace

extern "C" {

void ipc_init_proc_interface(const char *path, const char *header, int ids,
			     int (*show)(seq_file *, void *))
{
	if (ids < 0 || ids > 2)
		return;
	// Filled before the file is created, so that an open finds the entry complete.
	proc_ifaces[ids] = {.path = path, .header = header, .ids = ids, .show = show};
	// A listing that cannot be created is simply not offered.
	proc_create_data(path, S_IRUGO, &glob_proc_root, &sysvipc_proc_fops[ids], &proc_ifaces[ids]);
}

}
