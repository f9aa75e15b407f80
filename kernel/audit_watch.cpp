// Audit path watches: a watch rule names a file by path; an inotify watch on the directory
// above it re-points the rule at whatever file sits at that path as files come and go.
#include "audit_watch.h"

#include <quorv/dcache.h>
#include <quorv/errno.h>
#include <quorv/fs_inode.h>
#include <quorv/fs_super.h>
#include <quorv/init.h>
#include <quorv/inotify.h>
#include <quorv/namei.h>
#include <quorv/path.h>
#include <quorv/printk.h>
#include <quorv/rculist.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/string.h>

#include "auditsc_internal.h"

// Keeps audit rules that name a path bound to the inode now found there. A rule gets its watch
// while it is parsed; adding the rule hangs that watch on a parent, which wraps an inotify watch
// on the directory, and the watch's inode number picks the rule's bucket in audit_inode_hash.
// Inotify events then swap a watch and its rules for copies with the new inode, or remove the
// rules under the parent. audit_filter_mutex guards the lists, while bucket readers go by RCU. A
// rule holds a reference on its watch, and a watch holds one on its parent.
#define AUDIT_PARENT_INVALID 0x001
#define AUDIT_IN_WATCH (IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF)
#define AUDIT_NO_FILE ((unsigned long)-1)

struct audit_parent {
	list_head ilist;  // in a caller's list of parents to unregister
	list_head watches;
	inotify_watch wdata;
	unsigned flags;
};

struct audit_watch {
	// Starts at 1 for the place on the parent's list; a rule that points here adds one more.
	atomic_t count;
	u32 dev;
	char *path;
	unsigned long ino;
	audit_parent *parent;
	list_head wlist;
	list_head rules;
};

// Stays null when inotify could not be set up at start-up, and audit_to_watch then refuses path
// rules with -EOPNOTSUPP.
static inotify_handle *audit_ih;

static void audit_free_parent(inotify_watch *i_watch)
{
	audit_parent *parent = container_of(i_watch, audit_parent, wdata);
	WARN_ON(!list_empty(&parent->watches));
	kfree(parent);
}

static void audit_get_parent(audit_parent *parent) { get_inotify_watch(&parent->wdata); }
static void audit_put_parent(audit_parent *parent) { put_inotify_watch(&parent->wdata); }

void audit_get_watch(audit_watch *watch) { __atomic_add_fetch(&watch->count.counter, 1, __ATOMIC_SEQ_CST); }

void audit_put_watch(audit_watch *watch)
{
	if (__atomic_sub_fetch(&watch->count.counter, 1, __ATOMIC_SEQ_CST))
		return;
	WARN_ON(watch->parent);
	WARN_ON(!list_empty(&watch->rules));
	kfree(watch->path);
	kfree(watch);
}

const char *audit_watch_path(const audit_watch *watch) { return watch->path; }
unsigned long audit_watch_inode(const audit_watch *watch) { return watch->ino; }
u32 audit_watch_dev(const audit_watch *watch) { return watch->dev; }
list_head *audit_watch_rules(audit_watch *watch) { return &watch->rules; }

// Detaches a watch from its parent; the parent's list reference goes.
static void audit_remove_watch(audit_watch *watch)
{
	list_del(&watch->wlist);
	audit_put_parent(watch->parent);
	watch->parent = nullptr;
	audit_put_watch(watch);
}

static audit_watch *audit_init_watch(char *path)
{
	auto *watch = (audit_watch *)kzalloc(sizeof(audit_watch), GFP_KERNEL);
	if (!watch)
		return (audit_watch *)ERR_PTR(-ENOMEM);
	INIT_LIST_HEAD(&watch->rules);
	__atomic_store_n(&watch->count.counter, 1, __ATOMIC_SEQ_CST);
	watch->path = path;
	watch->dev = (u32)-1;
	watch->ino = AUDIT_NO_FILE;
	return watch;
}

// Takes an absolute path without a trailing slash, on the exit list, with the equal operator, for
// a rule that has no inode, watch or tree yet. len must be at least 1: "/etc/" with len 5 fails on
// path[4]. On success the watch owns path; on an error the caller still has to free it.
int audit_to_watch(audit_krule *krule, char *path, u32 len, u32 op)
{
	if (!audit_ih)
		return -EOPNOTSUPP;
	if (path[0] != '/' || path[len - 1] == '/' || krule->listnr != AUDIT_FILTER_EXIT || op != Audit_equal ||
	    krule->inode_f || krule->watch || krule->tree)
		return -EINVAL;
	audit_watch *watch = audit_init_watch(path);
	if (IS_ERR(watch))
		return (int)PTR_ERR(watch);
	// The count is now 2. This reference belongs to krule->watch; the initial one passes to the
	// parent's list when the rule is added, or is put by the caller when the rule is dropped.
	audit_get_watch(watch);
	krule->watch = watch;
	return 0;
}

static void audit_watch_log_rule_change(audit_krule *r, audit_watch *w, const char *op)
{
	if (!audit_enabled)
		return;
	audit_buffer *ab = audit_log_start(nullptr, GFP_NOFS, AUDIT_CONFIG_CHANGE);
	if (!ab)
		return;
	audit_log_format(ab, "auid=%u ses=%u op=", audit_get_loginuid(current), audit_get_sessionid(current));
	audit_log_string(ab, op);
	audit_log_format(ab, " path=");
	audit_log_untrustedstring(ab, w->path);
	audit_log_key(ab, r->filterkey);
	audit_log_format(ab, " list=%d res=1", r->listnr);
	audit_log_end(ab);
}

static audit_watch *audit_dupe_watch(audit_watch *old)
{
	char *path = kstrdup(old->path, GFP_KERNEL);
	if (!path)
		return (audit_watch *)ERR_PTR(-ENOMEM);
	audit_watch *watch = audit_init_watch(path);
	if (IS_ERR(watch)) {
		kfree(path);
		return watch;
	}
	watch->dev = old->dev;
	watch->ino = old->ino;
	audit_get_parent(old->parent);
	watch->parent = old->parent;
	return watch;
}

// Re-points the parent's watch of dname at a new file (or at none), copying its rules.
static void audit_update_watch(audit_parent *parent, const char *dname, u32 dev, unsigned long ino,
			       unsigned invalidating)
{
	mutex_lock(&audit_filter_mutex);
	list_head *pos, *next;
	list_for_each_safe(pos, next, &parent->watches) {
		auto *owatch = list_entry(pos, audit_watch, wlist);
		if (audit_compare_dname_path(dname, owatch->path, nullptr))
			continue;
		// Records about the file going away are taken before its rules move.
		if (invalidating && current->audit_context)
			audit_filter_inodes(current, current->audit_context);
		audit_watch *nwatch = audit_dupe_watch(owatch);
		if (IS_ERR(nwatch)) {
			mutex_unlock(&audit_filter_mutex);
			audit_panic("error updating watch, skipping");
			return;
		}
		nwatch->dev = dev;
		nwatch->ino = ino;
		list_head *rpos, *rnext;
		// RCU readers may be walking the old bucket, so a live entry is not moved to another one.
		// A copy goes into the new bucket and the old entry is freed after a grace period.
		list_for_each_safe(rpos, rnext, &owatch->rules) {
			auto *r = list_entry(rpos, audit_krule, rlist);
			auto *oentry = container_of(r, audit_entry, rule);
			list_del(&oentry->rule.rlist);
			list_del_rcu(&oentry->list);
			audit_entry *nentry = audit_dupe_rule(&oentry->rule, nwatch);
			if (IS_ERR(nentry)) {
				// Without a copy the rule is lost, so it leaves the listing and the counters too.
				// In the other branch the copy takes over the listing place and the count, so no
				// counter changes.
				list_del(&oentry->rule.list);
				audit_rule_uncount(oentry);
				audit_panic("error updating watch, removing");
			} else {
				list_add(&nentry->rule.rlist, &nwatch->rules);
				list_add_rcu(&nentry->list, &audit_inode_hash[audit_hash_ino((u32)nwatch->ino)]);
				list_replace(&oentry->rule.list, &nentry->rule.list);
			}
			audit_watch_log_rule_change(r, owatch, "updated rules");
			call_rcu(&oentry->rcu, audit_free_rule_rcu);
		}
		// nwatch took its own parent reference in audit_dupe_watch, so the put in here cannot be
		// the parent's last.
		audit_remove_watch(owatch);
		list_add(&nwatch->wlist, &parent->watches);
		break;
	}
	mutex_unlock(&audit_filter_mutex);
}

// The directory went away: every rule under it goes.
static void audit_remove_parent_watches(audit_parent *parent)
{
	mutex_lock(&audit_filter_mutex);
	// Set under the mutex, so an audit_add_watch that found this parent before the directory went
	// away fails with -ENOENT instead of attaching to it.
	parent->flags |= AUDIT_PARENT_INVALID;
	list_head *pos, *next;
	list_for_each_safe(pos, next, &parent->watches) {
		auto *w = list_entry(pos, audit_watch, wlist);
		list_head *rpos, *rnext;
		list_for_each_safe(rpos, rnext, &w->rules) {
			auto *r = list_entry(rpos, audit_krule, rlist);
			auto *e = container_of(r, audit_entry, rule);
			audit_watch_log_rule_change(r, w, "remove rule");
			list_del(&r->rlist);
			list_del(&r->list);
			list_del_rcu(&e->list);
			audit_rule_uncount(e);
			call_rcu(&e->rcu, audit_free_rule_rcu);
		}
		audit_remove_watch(w);
	}
	mutex_unlock(&audit_filter_mutex);
}

static void audit_handle_ievent(inotify_watch *i_watch, u32, u32 mask, u32, const char *dname, inode *in)
{
	audit_parent *parent = container_of(i_watch, audit_parent, wdata);
	if ((mask & (IN_CREATE | IN_MOVED_TO)) && in)
		audit_update_watch(parent, dname, in->i_sb->s_dev, in->i_ino, 0);
	else if (mask & (IN_DELETE | IN_MOVED_FROM))
		audit_update_watch(parent, dname, (u32)-1, AUDIT_NO_FILE, 1);
	else if (mask & (IN_DELETE_SELF | IN_UNMOUNT))
		audit_remove_parent_watches(parent);
	else if (mask & IN_MOVE_SELF) {
		// A moved directory still exists, but the rules' paths need not lead to it any more, so
		// its inotify watch is removed explicitly.
		audit_remove_parent_watches(parent);
		inotify_remove_watch_locked(audit_ih, i_watch);
	} else if (mask & IN_IGNORED)
		put_inotify_watch(i_watch);
}

static const inotify_operations audit_inotify_ops = {
	.handle_event = audit_handle_ievent,
	.destroy_watch = audit_free_parent,
};

static audit_parent *audit_init_parent(nameidata *ndp)
{
	auto *parent = (audit_parent *)kzalloc(sizeof(audit_parent), GFP_KERNEL);
	if (!parent)
		return (audit_parent *)ERR_PTR(-ENOMEM);
	INIT_LIST_HEAD(&parent->watches);
	parent->flags = 0;
	inotify_init_watch(&parent->wdata);
	// Kept until the caller has attached the watch.
	get_inotify_watch(&parent->wdata);
	s32 wd = inotify_add_watch(audit_ih, &parent->wdata, ndp->path.dentry->d_inode, AUDIT_IN_WATCH);
	if (wd < 0) {
		// Freed directly and not by puts, since a watch that was never registered has no other
		// holder.
		audit_free_parent(&parent->wdata);
		return (audit_parent *)ERR_PTR(wd);
	}
	return parent;
}

// Under audit_filter_mutex: the rule joins an existing watch of the same path, or its own
// watch joins the parent.
static void audit_add_to_parent(audit_krule *krule, audit_parent *parent)
{
	audit_watch *watch = krule->watch;
	list_head *pos;
	list_for_each(pos, &parent->watches) {
		auto *w = list_entry(pos, audit_watch, wlist);
		if (strcmp(watch->path, w->path))
			continue;
		// Drops the rule's own new watch completely: one put for the initial reference, one for
		// krule's. The rule then shares w, with a reference of its own.
		audit_put_watch(watch);
		audit_put_watch(watch);
		audit_get_watch(w);
		krule->watch = watch = w;
		list_add(&krule->rlist, &watch->rules);
		return;
	}
	audit_get_parent(parent);
	watch->parent = parent;
	list_add(&watch->wlist, &parent->watches);
	list_add(&krule->rlist, &watch->rules);
}

// Path lookups and inotify calls run with the mutex dropped, because audit_handle_ievent takes it
// while handling events. Each way out retakes it, so the caller holds it after success and failure
// alike.
int audit_add_watch(audit_krule *krule, list_head **list)
{
	audit_watch *watch = krule->watch;
	mutex_unlock(&audit_filter_mutex);
	int ret;
	nameidata nd, nd2;
	ret = path_lookup(watch->path, LOOKUP_PARENT, &nd);
	if (ret) {
		mutex_lock(&audit_filter_mutex);
		return ret;
	}
	// A missing file is no error: dev and ino keep their no-file values until a create event
	// arrives. A missing directory has already failed above.
	if (!path_lookup(watch->path, 0, &nd2)) {
		watch->dev = nd2.path.dentry->d_inode->i_sb->s_dev;
		watch->ino = nd2.path.dentry->d_inode->i_ino;
		path_put(&nd2.path);
	}
	inotify_watch *i_watch;
	audit_parent *parent;
	if (inotify_find_watch(audit_ih, nd.path.dentry->d_inode, &i_watch) < 0) {
		parent = audit_init_parent(&nd);
		if (IS_ERR(parent)) {
			path_put(&nd.path);
			mutex_lock(&audit_filter_mutex);
			return (int)PTR_ERR(parent);
		}
	} else {
		parent = container_of(i_watch, audit_parent, wdata);
	}
	mutex_lock(&audit_filter_mutex);
	if (parent->flags & AUDIT_PARENT_INVALID) {
		ret = -ENOENT;
	} else {
		// This may free the local watch and put an existing one in krule->watch, so the bucket
		// below is taken from krule->watch.
		audit_add_to_parent(krule, parent);
		*list = &audit_inode_hash[audit_hash_ino((u32)krule->watch->ino)];
		ret = 0;
	}
	audit_put_parent(parent);
	path_put(&nd.path);
	return ret;
}

// Needs audit_filter_mutex. The watch goes with its last rule, and the parent is pinned and queued
// on list with its last watch; the caller passes list to audit_inotify_unregister once the mutex
// is dropped.
void audit_remove_watch_rule(audit_krule *krule, list_head *list)
{
	audit_watch *watch = krule->watch;
	audit_parent *parent = watch->parent;
	list_del(&krule->rlist);
	if (list_empty(&watch->rules)) {
		audit_remove_watch(watch);
		if (list_empty(&parent->watches)) {
			// A parent whose file system is going is left to the eviction.
			if (pin_inotify_watch(&parent->wdata))
				list_add(&parent->ilist, list);
		}
	}
}

void audit_inotify_unregister(list_head *in_list)
{
	list_head *pos, *next;
	list_for_each_safe(pos, next, in_list) {
		auto *p = list_entry(pos, audit_parent, ilist);
		list_del(&p->ilist);
		inotify_rm_watch(audit_ih, &p->wdata);
		unpin_inotify_watch(&p->wdata);
	}
}

static int __init audit_watch_init(void)
{
	inotify_handle *ih = inotify_init(&audit_inotify_ops);
	if (IS_ERR(ih)) {
		audit_panic("cannot initialize inotify handle");
		// Start-up goes on: with audit_ih still null, only path rules are unavailable.
		return 0;
	}
	audit_ih = ih;
	return 0;
}
subsys_initcall(audit_watch_init);
