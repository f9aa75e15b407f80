// Supplementary group lists: allocated in page blocks (or inside the record for short
// lists), sorted when installed, searched by bisection.
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/gfp.h>
#include <quorv/kernel.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/syscalls.h>
#include <quorv/uaccess.h>

#include "groups_calls.h"

extern "C" {
// Builds, sorts, searches and copies lists of supplementary group ids, and installs them in a
// task's credentials. The setgroups call passes a copy routine to a shared template, which
// allocates a list, fills it from user memory and hands it to set_current_groups; set_groups sorts
// it there before publishing. The membership tests bisect the installed list, so they depend on
// that sort. Lists are reference counted, and the credentials take a reference of their own beside
// the caller's.
struct group_info init_groups = {.usage = ATOMIC_INIT(2), .ngroups = 0, .nblocks = 0, .small_block = {}};
}

namespace {
// Shell sort in place, needing no extra memory. With 10 ids the stride grows 1, 4, 13 and the
// passes then use 4 and 1; with 0 or 1 ids it drops to 0 and no pass runs.
void groups_sort(group_info *gi)
{
	int gidsetsize = gi->ngroups;
	int stride = 1;
	while (stride < gidsetsize)
		stride = 3 * stride + 1;
	stride /= 3;
	for (; stride; stride /= 3) {
		int max = gidsetsize - stride;
		for (int base = 0; base < max; base++) {
			int left = base;
			int right = left + stride;
			gid_t tmp = GROUP_AT(gi, right);
			// left goes negative once the front is passed, so it must stay signed and be tested
			// before the lookup.
			while (left >= 0 && GROUP_AT(gi, left) > tmp) {
				GROUP_AT(gi, right) = GROUP_AT(gi, left);
				right = left;
				left -= stride;
			}
			GROUP_AT(gi, right) = tmp;
		}
	}
}
// The ids block by block, to or from user memory: 0 or -EFAULT.
int groups_to_user(gid_t __user *grouplist, const group_info *gi)
{
	unsigned count = (unsigned)gi->ngroups;
	for (int i = 0; i < gi->nblocks && count; i++) {
		unsigned cp_count = count < NGROUPS_PER_BLOCK ? count : NGROUPS_PER_BLOCK;
		if (copy_to_user(grouplist, gi->blocks[i], cp_count * sizeof(gid_t)))
			return -EFAULT;
		grouplist += cp_count;
		count -= cp_count;
	}
	return 0;
}

int groups_from_user(group_info *gi, const gid_t __user *grouplist)
{
	unsigned count = (unsigned)gi->ngroups;
	for (int i = 0; i < gi->nblocks && count; i++) {
		unsigned cp_count = count < NGROUPS_PER_BLOCK ? count : NGROUPS_PER_BLOCK;
		if (copy_from_user(gi->blocks[i], grouplist, cp_count * sizeof(gid_t)))
			return -EFAULT;
		grouplist += cp_count;
		count -= cp_count;
	}
	return 0;
}
}  // namespace

extern "C" {

group_info *groups_alloc(int gidsetsize)
{
	if (gidsetsize < 0 || gidsetsize > NGROUPS_MAX)
		return nullptr;
	int nblocks = (gidsetsize + NGROUPS_PER_BLOCK - 1) / NGROUPS_PER_BLOCK;
	// Even an empty list needs one block pointer, because blocks[0] is set below and groups_free
	// reads it.
	if (nblocks < 1)
		nblocks = 1;
	auto *gi = static_cast<group_info *>(kmalloc(sizeof(group_info) + nblocks * sizeof(gid_t *), GFP_USER));
	if (!gi)
		return nullptr;
	gi->ngroups = gidsetsize;
	gi->nblocks = nblocks;
	gi->usage.counter = 1;

	if (gidsetsize <= NGROUPS_SMALL) {
		gi->blocks[0] = gi->small_block;
		return gi;
	}
	for (int i = 0; i < nblocks; i++) {
		gid_t *b = reinterpret_cast<gid_t *>(__get_free_page(GFP_USER));
		if (!b) {
			// Only the first i pointers are set here, so groups_free, which walks all nblocks,
			// cannot do this cleanup.
			for (int j = 0; j < i; j++)
				free_page(reinterpret_cast<unsigned long>(gi->blocks[j]));
			kfree(gi);
			return nullptr;
		}
		gi->blocks[i] = b;
	}
	return gi;
}
EXPORT_SYMBOL(groups_alloc);

void groups_free(group_info *gi)
{
	if (gi->blocks[0] != gi->small_block)
		for (int i = 0; i < gi->nblocks; i++)
			free_page(reinterpret_cast<unsigned long>(gi->blocks[i]));
	kfree(gi);
}
EXPORT_SYMBOL(groups_free);

// Searches the half-open range [left, right). In 10, 20, 30 a search for 25 moves left to 2, then
// right to 2, and ends with 0.
int groups_search(const group_info *gi, gid_t grp)
{
	if (!gi)
		return 0;
	unsigned left = 0, right = (unsigned)gi->ngroups;
	while (left < right) {
		unsigned mid = (left + right) / 2;
		gid_t g = GROUP_AT(gi, mid);
		if (g < grp)
			left = mid + 1;
		else if (g > grp)
			right = mid;
		else
			return 1;
	}
	return 0;
}

int in_group_p(gid_t grp)
{
	const struct cred *c = current->cred;
	return grp == c->fsgid || groups_search(c->group_info, grp);
}
EXPORT_SYMBOL(in_group_p);

int in_egroup_p(gid_t grp)
{
	const struct cred *c = current->cred;
	return grp == c->egid || groups_search(c->group_info, grp);
}
EXPORT_SYMBOL(in_egroup_p);

// Reorders the caller's list itself, so getgroups later reports ids in ascending order, not as
// they were supplied.
int set_groups(struct cred *new_cred, group_info *gi)
{
	if (new_cred->group_info)
		put_group_info(new_cred->group_info);
	groups_sort(gi);
	new_cred->group_info = get_group_info(gi);
	return 0;
}
EXPORT_SYMBOL(set_groups);

int set_current_groups(group_info *gi)
{
	struct cred *new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	int ret = set_groups(new_cred, gi);
	if (ret < 0) {
		abort_creds(new_cred);
		return ret;
	}
	return commit_creds(new_cred);
}
EXPORT_SYMBOL(set_current_groups);

long sys_getgroups(int gidsetsize, gid_t __user *grouplist)
{
	return getgroups_as(gidsetsize, grouplist, groups_to_user);
}

long sys_setgroups(int gidsetsize, gid_t __user *grouplist)
{
	return setgroups_as(gidsetsize, grouplist, groups_from_user);
}

}
