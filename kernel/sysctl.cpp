// The registry of tunables tables: the host and global roots, registration below a path with
// attachment to the deepest shared directory, the walk over live headers, unregistration that
// waits for walkers, and permissions (host entries lose their write bits inside a container).
#include <quorv/bug.h>
#include <quorv/completion.h>
#include <quorv/cred.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/kernel.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/sysctl.h>
#include <quorv/ve.h>

namespace {
// Each registered table has a header on the list of a set, and a set is found from a root and a
// namespace. This lock guards those lists and the headers' two counters: used counts callers
// inside the table and holds up unregistration, while count keeps the header's memory alive. A
// caller enters by grabbing a header or walking to it, and leaves by finishing it or by passing it
// on to the next step of the walk.
DEFINE_SPINLOCK(sysctl_lock);

// Whether the unregistering slot holds a waiter rather than the "going, nobody inside" mark.
bool has_waiter(const ctl_table_header *h) { return h->unregistering && !IS_ERR(h->unregistering); }

// Needs sysctl_lock held. Fails once unregistration has begun, so the number of users can then
// only fall.
int use_table(ctl_table_header *p)
{
	if (unlikely(p->unregistering))
		return 0;
	p->used++;
	return 1;
}

void unuse_table(ctl_table_header *p)
{
	// The last user out wakes the unregistering thread.
	if (!--p->used && has_waiter(p))
		complete(p->unregistering);
}

void free_head(ctl_table_header *head)
{
	// The root header is a static object and must not reach kfree.
	if (head != &root_table_header)
		kfree(head);
}

ctl_table_set *lookup_header_set(ctl_table_root *root, nsproxy *ns)
{
	ctl_table_set *set = &root->default_set;
	if (root->lookup)
		set = root->lookup(root, ns);
	return set;
}

list_head *lookup_header_list(ctl_table_root *root, nsproxy *ns)
{
	return &lookup_header_set(root, ns)->list;
}

void sysctl_set_parent(ctl_table *parent, ctl_table *table)
{
	// The list ends at an entry with neither a number nor a name.
	for (; table->ctl_name || table->procname; table++) {
		table->parent = parent;
		if (table->child)
			sysctl_set_parent(table, table->child);
	}
}

// The directory entry of tree named as branch's only entry, when branch is one directory.
ctl_table *is_branch_in(ctl_table *branch, ctl_table *tree)
{
	if (!branch->child || !branch->procname)
		return nullptr;
	if (branch[1].procname || branch[1].ctl_name)
		return nullptr;
	for (ctl_table *p = tree; p->ctl_name || p->procname; p++) {
		if (!p->child || !p->procname)
			continue;
		if (strcmp(p->procname, branch->procname) == 0)
			return p;
	}
	return nullptr;
}

// Walks down q's directory chain and p's tree in step. p becomes the parent only if the match goes
// past q's present attachment point and into p's own part of the tree, not just the directories p
// shares with its parent. With kernel/foo already registered, a new kernel/foo/bar moves from the
// root's kernel directory to that header's foo.
void try_attach(ctl_table_header *p, ctl_table_header *q)
{
	ctl_table *to = p->ctl_table, *by = q->ctl_table, *next;
	bool is_better = false;
	bool not_in_parent = !p->attached_by;

	while ((next = is_branch_in(by, to)) != nullptr) {
		if (by == q->attached_by)
			is_better = true;
		if (to == p->attached_by)
			not_in_parent = true;
		by = by->child;
		to = next->child;
	}
	if (is_better && not_in_parent) {
		q->attached_by = by;
		q->attached_to = to;
		q->parent = p;
	}
}

ctl_table_header *register_in(ctl_table_root *root, const ctl_path *path, ctl_table *table)
{
	// Registration through this helper is for the host only; inside a container it warns and
	// returns null.
	if (!ve_is_super(get_exec_env())) {
		WARN_ON(1);
		return nullptr;
	}
	return __register_sysctl_paths(root, current->nsproxy, path, table);
}
}  // namespace

extern "C" {

// The two roots are linked to each other at build time, and this set's list starts out holding the
// root header, so no setup call is needed before the first registration.
ctl_table_root sysctl_table_root = {
	.root_list = {&sysctl_table_groot.root_list, &sysctl_table_groot.root_list},
	.default_set = {.list = {&root_table_header.ctl_entry, &root_table_header.ctl_entry},
			.parent = nullptr, .is_seen = nullptr},
	.lookup = nullptr,
	.permissions = sysctl_root_perms,
};

ctl_table_root sysctl_table_groot = {
	.root_list = {&sysctl_table_root.root_list, &sysctl_table_root.root_list},
	.default_set = {.list = {&sysctl_table_groot.default_set.list,
				 &sysctl_table_groot.default_set.list},
			.parent = &sysctl_table_root.default_set, .is_seen = nullptr},
	.lookup = nullptr,
	.permissions = nullptr,
};

ctl_table_header root_table_header = {
	.ctl_table = root_table,
	.ctl_entry = {&sysctl_table_root.default_set.list, &sysctl_table_root.default_set.list},
	.used = 0,
	.count = 1,
	.unregistering = nullptr,
	.ctl_table_arg = nullptr,
	.root = &sysctl_table_root,
	.set = &sysctl_table_root.default_set,
	.attached_by = nullptr,
	.attached_to = nullptr,
	.parent = nullptr,
};

void sysctl_head_get(ctl_table_header *head)
{
	spin_lock(&sysctl_lock);
	head->count++;
	spin_unlock(&sysctl_lock);
}

void sysctl_head_put(ctl_table_header *head)
{
	spin_lock(&sysctl_lock);
	bool last = !--head->count;
	spin_unlock(&sysctl_lock);
	if (last)
		free_head(head);
}

// Returns an error pointer, not null, when the table is going away. A successful grab must be
// paired with sysctl_head_finish.
ctl_table_header *sysctl_head_grab(ctl_table_header *head)
{
	BUG_ON(!head);
	spin_lock(&sysctl_lock);
	if (!use_table(head))
		head = ERR_PTR(-ENOENT);
	spin_unlock(&sysctl_lock);
	return head;
}

void sysctl_head_finish(ctl_table_header *head)
{
	if (!head)
		return;
	spin_lock(&sysctl_lock);
	unuse_table(head);
	spin_unlock(&sysctl_lock);
}

// Returns the next live header already in use and gives up prev. A walk run to null needs no
// cleanup, but one that stops early must finish the header it holds.
ctl_table_header *__sysctl_head_next(nsproxy *ns, ctl_table_header *prev)
{
	ctl_table_header *head;
	list_head *tmp;

	spin_lock(&sysctl_lock);
	if (prev) {
		head = prev;
		tmp = &prev->ctl_entry;
		// The lock stays held until the next link is read, so prev cannot be unlinked in between
		// even though its use is dropped.
		unuse_table(prev);
		goto next;
	}
	tmp = &root_table_header.ctl_entry;
	for (;;) {
		head = list_entry(tmp, ctl_table_header, ctl_entry);
		if (!use_table(head))
			goto next;
		spin_unlock(&sysctl_lock);
		return head;
	next:
		{
			ctl_table_root *root = head->root;
			tmp = tmp->next;
			list_head *header_list = lookup_header_list(root, ns);
			// At the end of a list the walk moves to the next root whose list is not empty, and
			// ends on coming back to the first root.
			if (tmp != header_list)
				continue;
			do {
				root = list_entry(root->root_list.next, ctl_table_root, root_list);
				if (root == &sysctl_table_root)
					goto out;
				header_list = lookup_header_list(root, ns);
			} while (list_empty(header_list));
			tmp = header_list->next;
		}
	}
out:
	spin_unlock(&sysctl_lock);
	return nullptr;
}

ctl_table_header *sysctl_head_next(ctl_table_header *prev)
{
	return __sysctl_head_next(current->nsproxy, prev);
}

void register_sysctl_root(ctl_table_root *root)
{
	spin_lock(&sysctl_lock);
	list_add_tail(&root->root_list, &sysctl_table_root.root_list);
	spin_unlock(&sysctl_lock);
}

void setup_sysctl_set(ctl_table_set *set, ctl_table_set *parent, int (*is_seen)(ctl_table_set *))
{
	INIT_LIST_HEAD(&set->list);
	set->parent = parent ? parent : &sysctl_table_root.default_set;
	set->is_seen = is_seen;
}

int sysctl_is_seen(ctl_table_header *p)
{
	ctl_table_set *set = p->set;
	int res;
	spin_lock(&sysctl_lock);
	if (p->unregistering)
		res = 0;
	else if (!set || !set->is_seen)
		res = 1;
	else
		res = set->is_seen(set);
	spin_unlock(&sysctl_lock);
	return res;
}

int sysctl_root_perms(ctl_table_root *, nsproxy *, ctl_table *table)
{
	if (ve_is_super(get_exec_env()))
		return table->mode;
	// Mode 0644 becomes 0444 inside a container.
	return table->mode & ~0222;
}

int sysctl_perm(ctl_table_root *root, ctl_table *table, int op)
{
	int mode = (root && root->permissions) ? root->permissions(root, current->nsproxy, table)
					       : table->mode;
	const cred *c = current->cred;
	// Effective user 0 is judged by the owner bits, members of group 0 by the group bits and the
	// rest by the last three.
	if (c && c->euid == 0)
		mode >>= 6;
	else if (in_egroup_p(0))
		mode >>= 3;
	// Refuses if a requested bit is missing: with 0644, a write (2) passes for user 0, whose bits
	// are 6, and fails for others, whose bits are 4.
	if ((op & ~mode & 7) == 0)
		return 0;
	return -EACCES;
}

ctl_table_header *__register_sysctl_paths(ctl_table_root *root, nsproxy *ns, const ctl_path *path,
					  ctl_table *table)
{
	int npath = 0;
	while (path && (path[npath].procname || path[npath].ctl_name))
		npath++;

	// One zeroed block holds the header and two entries per path part, four for kernel/foo, so a
	// single kfree releases the chain. The caller's table is not in it and must outlive the
	// registration.
	auto *header = static_cast<ctl_table_header *>(
		kzalloc(sizeof(ctl_table_header) + 2 * (size_t)npath * sizeof(ctl_table), GFP_KERNEL));
	if (!header)
		return nullptr;
	auto *new_ = reinterpret_cast<ctl_table *>(header + 1);

	// The directory chain, each entry followed by its terminator.
	ctl_table **prevp = &header->ctl_table;
	for (int n = 0; n < npath; n++, new_ += 2) {
		new_->procname = path[n].procname;
		new_->ctl_name = path[n].ctl_name;
		new_->mode = 0555;
		*prevp = new_;
		prevp = &new_->child;
	}
	*prevp = table;

	header->ctl_table_arg = table;
	INIT_LIST_HEAD(&header->ctl_entry);
	header->used = 0;
	header->unregistering = nullptr;
	header->root = root;
	// The registration's own reference, dropped by unregister_sysctl_table.
	header->count = 1;
	sysctl_set_parent(nullptr, header->ctl_table);
	if (sysctl_check_table(ns, header->ctl_table)) {
		kfree(header);
		return nullptr;
	}

	spin_lock(&sysctl_lock);
	header->set = lookup_header_set(root, ns);
	// Starts attached to the root table; the loop below then looks for a deeper shared directory
	// in this set and its parents.
	header->attached_by = header->ctl_table;
	header->attached_to = root_table;
	header->parent = &root_table_header;
	for (ctl_table_set *set = header->set; set; set = set->parent) {
		list_head *pos;
		list_for_each(pos, &set->list) {
			auto *p = list_entry(pos, ctl_table_header, ctl_entry);
			if (p->unregistering)
				continue;
			try_attach(p, header);
		}
	}
	// Keeps the parent's header allocated for as long as this one is attached to it.
	header->parent->count++;
	list_add_tail(&header->ctl_entry, &header->set->list);
	spin_unlock(&sysctl_lock);
	return header;
}

ctl_table_header *register_sysctl_paths(const ctl_path *path, ctl_table *table)
{
	return register_in(&sysctl_table_root, path, table);
}

ctl_table_header *register_sysctl_table(ctl_table *table)
{
	static const ctl_path null_path[] = {{nullptr, 0}};
	return register_sysctl_paths(null_path, table);
}

ctl_table_header *register_sysctl_glob_paths(const ctl_path *path, ctl_table *table)
{
	return register_in(&sysctl_table_groot, path, table);
}

ctl_table_header *register_sysctl_glob_table(ctl_table *table)
{
	static const ctl_path null_path[] = {{nullptr, 0}};
	return register_sysctl_glob_paths(null_path, table);
}

// Can sleep until all users have left, so a caller that still holds a use of this header would
// wait for itself.
void unregister_sysctl_table(ctl_table_header *header)
{
	if (!header)
		return;

	spin_lock(&sysctl_lock);
	if (unlikely(header->used)) {
		completion wait;
		init_completion(&wait);
		// Set under the lock, so new users are refused and the last one finds the completion. The
		// lock is then released because leaving the table needs it.
		header->unregistering = &wait;
		spin_unlock(&sysctl_lock);
		wait_for_completion(&wait);
		spin_lock(&sysctl_lock);
	}
	// Past this point no walker can enter; the mark stays for the inodes still counting it.
	header->unregistering = ERR_PTR(-EINVAL);
	list_del_init(&header->ctl_entry);

	ctl_table_header *parent = header->parent;
	bool free_parent = false;
	// Reaching 0 here means that the parent's own registration reference went before its child's;
	// this warns, and the header is then freed.
	if (parent && !--parent->count) {
		WARN_ON(1);
		free_parent = true;
	}
	// Holders from sysctl_head_get may keep the header past this point; the last sysctl_head_put
	// then frees it.
	bool free_self = !--header->count;
	spin_unlock(&sysctl_lock);
	if (free_parent)
		free_head(parent);
	if (free_self)
		free_head(header);
}

}
