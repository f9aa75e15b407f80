// Directory notification: one group for the system, one mark per watched directory carrying
// a chain of requests, one per (descriptor table, open file); events become signals, never
// queued records.
#include <quorv/dnotify.h>
#include <quorv/bug.h>
#include <quorv/dcache.h>
#include <quorv/errno.h>
#include <quorv/err.h>
#include <quorv/fcntl.h>
#include <quorv/fdtable.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/fsnotify_backend.h>
#include <quorv/gfp.h>
#include <quorv/init.h>
#include <quorv/panic.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/slub_def.h>
#include <quorv/stat.h>

extern "C" {
// Zero makes fcntl_dirnotify refuse requests with -EINVAL, removals included; dnotify_flush does
// not read it, so requests already made can still be dropped.
int dir_notify_enable = 1;
}

namespace {

struct dnotify_struct {
	dnotify_struct *dn_next;
	// FS_ bits from convert_arg; FS_DN_MULTISHOT among them marks a request that outlives its
	// first signal.
	u32 dn_mask;
	// Sent with the signal but not part of the key: asking again through another descriptor of the
	// same open file overwrites it.
	int dn_fd;
	// No reference is taken here, so dnotify_flush has to unlink the request before the file goes
	// away.
	file *dn_filp;
	// Compared for identity only, never followed.
	files_struct *dn_owner;
};

struct dnotify_mark_entry {
	fsnotify_mark_entry fsn_entry;  // first: the core hands this back
	// Guarded by the mark's lock. Null is a normal state: an answered one-shot request leaves, and
	// the mark stays until a flush finds it empty.
	dnotify_struct *dn;
};

kmem_cache *dnotify_struct_cache;
kmem_cache *dnotify_mark_entry_cache;
fsnotify_group *dnotify_group;
// Held across find, add and attach in fcntl_dirnotify and across the empty test and destroy in
// dnotify_flush, so no request joins a mark that is being torn down. Taken before the mark's lock.
// Event handling does without it and relies on the mark's lock for the chain.
DEFINE_MUTEX(dnotify_mark_mutex);

dnotify_mark_entry *dn_entry(fsnotify_mark_entry *e) { return container_of(e, dnotify_mark_entry, fsn_entry); }

// The mark's mask from its requests; the caller holds the mark's lock and, when this says it
// changed, recomputes the inode's mask (and its children's flags) after unlocking.
bool dnotify_recalc_mark_mask(fsnotify_mark_entry *entry)
{
	u32 new_mask = FS_EVENT_ON_CHILD;
	// Multishot describes how long a request lives, not an event, so it stays out of the mark's
	// mask.
	for (dnotify_struct *dn = dn_entry(entry)->dn; dn; dn = dn->dn_next)
		new_mask |= dn->dn_mask & ~FS_DN_MULTISHOT;
	u32 old = entry->mask;
	entry->mask = new_mask;
	return old != new_mask;
}

// A mark found comes back with a reference that the caller must drop with fsnotify_put_mark.
fsnotify_mark_entry *find_mark(inode *inode)
{
	spin_lock(&inode->i_lock);
	fsnotify_mark_entry *entry = fsnotify_find_mark_entry(dnotify_group, inode);
	spin_unlock(&inode->i_lock);
	return entry;
}

bool dnotify_should_send_event(fsnotify_group *group, inode *inode, u32 mask)
{
	if (!S_ISDIR(inode->i_mode))
		return false;
	spin_lock(&inode->i_lock);
	fsnotify_mark_entry *entry = fsnotify_find_mark_entry(group, inode);
	spin_unlock(&inode->i_lock);
	if (!entry)
		return false;
	// Read without the mark's lock, so this is only a filter; dnotify_handle_event tests each
	// request again under the lock.
	bool send = (entry->mask & mask & ~FS_EVENT_ON_CHILD) != 0;
	fsnotify_put_mark(entry);
	return send;
}

int dnotify_handle_event(fsnotify_group *group, fsnotify_event *event)
{
	inode *to_tell = event->to_tell;
	spin_lock(&to_tell->i_lock);
	fsnotify_mark_entry *entry = fsnotify_find_mark_entry(group, to_tell);
	spin_unlock(&to_tell->i_lock);
	if (!entry)
		return 0;
	// Every request carries FS_EVENT_ON_CHILD, so leaving it in would make any child's event match
	// all of them.
	u32 test = event->mask & ~FS_EVENT_ON_CHILD;
	dnotify_struct *gone = nullptr;
	spin_lock(&entry->lock);
	// Points at the link that leads to the current request, so the head and the middle of the
	// chain are unlinked the same way.
	dnotify_struct **prev = &dn_entry(entry)->dn;
	while (dnotify_struct *dn = *prev) {
		if (!(dn->dn_mask & test)) {
			prev = &dn->dn_next;
			continue;
		}
		send_sigio(&dn->dn_filp->f_owner, dn->dn_fd, POLL_MSG);
		if (dn->dn_mask & FS_DN_MULTISHOT) {
			prev = &dn->dn_next;
			continue;
		}
		*prev = dn->dn_next;  // one-shot: answered, so gone
		// The link is reused to collect answered requests, which are freed once the mark's lock is
		// dropped.
		dn->dn_next = gone;
		gone = dn;
	}
	bool changed = gone && dnotify_recalc_mark_mask(entry);
	spin_unlock(&entry->lock);
	if (changed)
		fsnotify_recalc_inode_mask(to_tell);
	while (gone) {
		dnotify_struct *next = gone->dn_next;
		kmem_cache_free(dnotify_struct_cache, gone);
		gone = next;
	}
	fsnotify_put_mark(entry);
	return 0;
}

void dnotify_free_mark(fsnotify_mark_entry *entry)
{
	// Requests are not freed with their mark: the chain has to be empty first, which dnotify_flush
	// checks before it destroys one.
	BUG_ON(dn_entry(entry)->dn);
	kmem_cache_free(dnotify_mark_entry_cache, dn_entry(entry));
}

const fsnotify_ops dnotify_fsnotify_ops = {
	.should_send_event = dnotify_should_send_event,
	.handle_event = dnotify_handle_event,
	.free_group_priv = nullptr,
	.freeing_mark = nullptr,
	.free_event_priv = nullptr,
	.detach_mnt = nullptr,
};

// Turns the caller's DN_ bits into FS_ bits. Moves count as creation or deletion: DN_CREATE |
// DN_MULTISHOT becomes FS_EVENT_ON_CHILD | FS_DN_MULTISHOT | FS_CREATE | FS_MOVED_TO.
u32 convert_arg(unsigned long arg)
{
	u32 new_mask = FS_EVENT_ON_CHILD;
	if (arg & DN_MULTISHOT)
		new_mask |= FS_DN_MULTISHOT;
	if (arg & DN_DELETE)
		new_mask |= FS_DELETE | FS_MOVED_FROM;
	if (arg & DN_MODIFY)
		new_mask |= FS_MODIFY;
	if (arg & DN_ACCESS)
		new_mask |= FS_ACCESS;
	if (arg & DN_ATTRIB)
		new_mask |= FS_ATTRIB;
	if (arg & DN_RENAME)
		new_mask |= FS_DN_RENAME;
	if (arg & DN_CREATE)
		new_mask |= FS_CREATE | FS_MOVED_TO;
	return new_mask;
}

// Joins the request to the mark's chain, or adds its bits to the table's existing one;
// the mark's lock is held. Returns true when dn was used.
bool attach_dn(dnotify_struct *dn, fsnotify_mark_entry *entry, files_struct *id, int fd,
	       file *filp, u32 mask)
{
	dnotify_mark_entry *dne = dn_entry(entry);
	for (dnotify_struct *odn = dne->dn; odn; odn = odn->dn_next) {
		if (odn->dn_owner == id && odn->dn_filp == filp) {
			odn->dn_fd = fd;
			// Bits only accumulate: DN_MODIFY followed by DN_CREATE leaves both, and a multishot
			// bit once set lasts until the request is removed.
			odn->dn_mask |= mask;
			return false;
		}
	}
	dn->dn_mask = mask;
	dn->dn_fd = fd;
	dn->dn_filp = filp;
	dn->dn_owner = id;
	dn->dn_next = dne->dn;
	dne->dn = dn;
	return true;
}

}  // namespace

extern "C" {

void dnotify_flush(file *filp, files_struct *id)
{
	inode *inode = filp->f_path.dentry->d_inode;
	// The group is null until dnotify_init has finished, and then there can be no marks to look
	// for.
	if (!S_ISDIR(inode->i_mode) || !dnotify_group)
		return;
	fsnotify_mark_entry *entry = find_mark(inode);
	if (!entry)
		return;
	dnotify_struct *gone = nullptr;
	bool changed = false;
	mutex_lock(&dnotify_mark_mutex);
	spin_lock(&entry->lock);
	for (dnotify_struct **prev = &dn_entry(entry)->dn; *prev; prev = &(*prev)->dn_next) {
		dnotify_struct *dn = *prev;
		if (dn->dn_owner == id && dn->dn_filp == filp) {
			*prev = dn->dn_next;
			gone = dn;
			changed = dnotify_recalc_mark_mask(entry);
			break;
		}
	}
	// Tested even when nothing matched, since one-shot signals may have emptied the chain earlier.
	bool empty = !dn_entry(entry)->dn;
	spin_unlock(&entry->lock);
	if (changed && !empty)
		fsnotify_recalc_inode_mask(inode);
	if (empty)
		fsnotify_destroy_mark_by_entry(entry);
	// Comes after the destroy, so that the bits of a mark just removed no longer count towards the
	// group.
	fsnotify_recalc_group_mask(dnotify_group);
	mutex_unlock(&dnotify_mark_mutex);
	if (gone)
		kmem_cache_free(dnotify_struct_cache, gone);
	fsnotify_put_mark(entry);
}

int fcntl_dirnotify(int fd, file *filp, unsigned long arg)
{
	if (!dir_notify_enable)
		return -EINVAL;
	// No event bits, with or without DN_MULTISHOT, means removal of this table's request.
	if ((arg & ~DN_MULTISHOT) == 0) {
		dnotify_flush(filp, current->files);
		return 0;
	}
	inode *inode = filp->f_path.dentry->d_inode;
	if (!S_ISDIR(inode->i_mode))
		return -ENOTDIR;
	// Both objects are allocated before any lock because GFP_KERNEL may sleep; whichever turns out
	// not to be needed is released at the end.
	auto *dn = (dnotify_struct *)kmem_cache_alloc(dnotify_struct_cache, GFP_KERNEL);
	auto *new_dne = (dnotify_mark_entry *)kmem_cache_alloc(dnotify_mark_entry_cache, GFP_KERNEL);
	if (!dn || !new_dne) {
		if (dn)
			kmem_cache_free(dnotify_struct_cache, dn);
		if (new_dne)
			kmem_cache_free(dnotify_mark_entry_cache, new_dne);
		return -ENOMEM;
	}
	u32 mask = convert_arg(arg);
	files_struct *id = current->files;
	fsnotify_init_mark(&new_dne->fsn_entry, dnotify_free_mark);
	new_dne->fsn_entry.mask = mask;
	new_dne->dn = nullptr;

	fsnotify_mark_entry *created = &new_dne->fsn_entry;
	int error = 0;
	bool destroy = false, used_dn = false, changed = false, just_added;
	mutex_lock(&dnotify_mark_mutex);
	fsnotify_mark_entry *entry = find_mark(inode);
	if (!entry) {
		error = fsnotify_add_mark(created, dnotify_group, inode);
		// Looked up again to get a reference of its own, separate from the one held through
		// created. If the add failed this finds nothing and its error is returned.
		entry = find_mark(inode);
	}
	just_added = entry == created;
	if (!entry)
		goto out_unlock;
	spin_lock(&entry->lock);
	// Closed meanwhile: the request would never be dropped.
	spin_lock(&id->file_lock);
	{
		file *f = fcheck_files(id, (unsigned)fd);
		spin_unlock(&id->file_lock);
		if (f != filp) {
			// Only a mark added by this call is undone; an older one may carry other requests. The
			// call still returns 0 here.
			destroy = just_added;
			goto out;
		}
	}
	// Done before attaching, so a failure leaves the chain as it was. The owner set here is the
	// one dnotify_handle_event signals.
	error = __f_setown(filp, task_pid(current), PIDTYPE_PID, 0);
	if (error) {
		destroy = just_added;
		goto out;
	}
	used_dn = attach_dn(dn, entry, id, fd, filp, mask);
	changed = dnotify_recalc_mark_mask(entry);
out:
	spin_unlock(&entry->lock);
	if (changed)
		fsnotify_recalc_inode_mask(inode);
	if (destroy)
		fsnotify_destroy_mark_by_entry(entry);
	fsnotify_recalc_group_mask(dnotify_group);
	fsnotify_put_mark(entry);
out_unlock:
	mutex_unlock(&dnotify_mark_mutex);
	// Drops the reference from fsnotify_init_mark; a mark that was never added is freed here
	// through dnotify_free_mark.
	fsnotify_put_mark(created);
	if (!used_dn)
		kmem_cache_free(dnotify_struct_cache, dn);
	return error;
}

int dnotify_init(void)
{
	if (dnotify_group)
		return 0;
	dnotify_struct_cache =
		kmem_cache_create("dnotify_struct", sizeof(dnotify_struct), 0, SLAB_PANIC, nullptr);
	dnotify_mark_entry_cache = kmem_cache_create(
		"dnotify_mark_entry", sizeof(dnotify_mark_entry), 0, SLAB_PANIC, nullptr);
	// The group starts with mask 0 and so receives nothing until the first request recomputes it.
	fsnotify_group *group = fsnotify_obtain_group(0xffffffffU, 0, &dnotify_fsnotify_ops);
	if (IS_ERR(group))
		panic("unable to allocate fsnotify group for dnotify\n");
	// Set last: a non-null group also tells that both caches exist.
	dnotify_group = group;
	return 0;
}

}  // extern "C"

fs_initcall(dnotify_init);
