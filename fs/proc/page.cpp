// /proc/kpagecount and /proc/kpageflags: one 64-bit entry per page frame, the map count or
// the page's flags in a fixed bit layout; host only.
#include <quorv/bootmem.h>
#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/fs_file.h>
#include <quorv/hugetlb.h>
#include <quorv/init.h>
#include <quorv/mm.h>
#include <quorv/page-flags.h>
#include <quorv/proc_fs.h>
#include <quorv/task_state.h>
#include <quorv/uaccess.h>

#include "internal.h"

namespace {

constexpr size_t kpmsize = sizeof(u64);

// Bits of a kpageflags entry.
enum kpf_bit {
	KPF_LOCKED = 0,
	KPF_ERROR = 1,
	KPF_REFERENCED = 2,
	KPF_UPTODATE = 3,
	KPF_DIRTY = 4,
	KPF_LRU = 5,
	KPF_ACTIVE = 6,
	KPF_SLAB = 7,
	KPF_WRITEBACK = 8,
	KPF_RECLAIM = 9,
	KPF_BUDDY = 10,
	KPF_MMAP = 11,
	KPF_ANON = 12,
	KPF_SWAPCACHE = 13,
	KPF_SWAPBACKED = 14,
	KPF_COMPOUND_HEAD = 15,
	KPF_COMPOUND_TAIL = 16,
	KPF_HUGE = 17,
	KPF_UNEVICTABLE = 18,
	KPF_HWPOISON = 19,
	KPF_NOPAGE = 20,
	KPF_RESERVED = 32,
	KPF_MLOCKED = 33,
	KPF_MAPPEDTODISK = 34,
	KPF_PRIVATE = 35,
	KPF_PRIVATE_2 = 36,
	KPF_OWNER_PRIVATE = 37,
	KPF_ARCH = 38,
};

// Page flags copied one to one into an entry bit.
struct flag_map {
	int pg;
	int kpf;
};
constexpr flag_map direct_flags[] = {
	{PG_locked, KPF_LOCKED},         {PG_error, KPF_ERROR},
	{PG_referenced, KPF_REFERENCED}, {PG_uptodate, KPF_UPTODATE},
	{PG_dirty, KPF_DIRTY},           {PG_lru, KPF_LRU},
	{PG_active, KPF_ACTIVE},         {PG_slab, KPF_SLAB},
	{PG_writeback, KPF_WRITEBACK},   {PG_reclaim, KPF_RECLAIM},
	{PG_buddy, KPF_BUDDY},           {PG_swapcache, KPF_SWAPCACHE},
	{PG_swapbacked, KPF_SWAPBACKED}, {PG_head, KPF_COMPOUND_HEAD},
	{PG_tail, KPF_COMPOUND_TAIL},    {PG_unevictable, KPF_UNEVICTABLE},
	{PG_hwpoison, KPF_HWPOISON},     {PG_reserved, KPF_RESERVED},
	{PG_mlocked, KPF_MLOCKED},       {PG_mappedtodisk, KPF_MAPPEDTODISK},
	{PG_private, KPF_PRIVATE},       {PG_private_2, KPF_PRIVATE_2},
	{PG_owner_priv_1, KPF_OWNER_PRIVATE}, {PG_arch_1, KPF_ARCH},
};

// Anonymous pages mark their mapping pointer's lowest bit.
constexpr unsigned long page_mapping_anon = 1;

u64 stable_page_flags(const page *pg)
{
	if (!pg)
		return 1ULL << KPF_NOPAGE;
	u64 u = 0;
	unsigned long k = pg->flags;
	for (const flag_map &f : direct_flags)
		if (k & (1UL << f.pg))
			u |= 1ULL << f.kpf;
	if (!(k & (1UL << PG_slab)) && page_mapcount(pg) > 0)
		u |= 1ULL << KPF_MMAP;
	if ((unsigned long)pg->mapping & page_mapping_anon)
		u |= 1ULL << KPF_ANON;
	if (PageHuge(const_cast<page *>(pg)))
		u |= 1ULL << KPF_HUGE;
	return u;
}

const page *frame_page(unsigned long pfn) { return pfn_valid(pfn) ? pfn_to_page(pfn) : nullptr; }

// The shared frame of both files: checks, one entry per frame, position advanced.
template <typename Entry>
ssize_t kpage_read(char __user *buf, size_t count, loff_t *ppos, Entry entry)
{
	loff_t pos = *ppos;
	if (pos < 0 || pos % kpmsize)
		return -EINVAL;
	u64 end = (u64)max_pfn * kpmsize;
	if ((u64)pos >= end)
		return 0;
	if ((u64)count > end - (u64)pos)
		count = (size_t)(end - (u64)pos);
	if (count % kpmsize)
		return -EINVAL;

	unsigned long pfn = (unsigned long)(pos / kpmsize);
	size_t done = 0;
	while (done < count) {
		u64 v = entry(frame_page(pfn));
		if (copy_to_user(buf + done, &v, kpmsize))
			return -EFAULT;
		pfn++;
		done += kpmsize;
		cond_resched();
	}
	*ppos += (loff_t)done;
	return (ssize_t)done;
}

ssize_t kpagecount_read(file *, char __user *buf, size_t count, loff_t *ppos)
{
	return kpage_read(buf, count, ppos, [](const page *pg) -> u64 {
		return pg ? (u64)(s64)page_mapcount(pg) : 0;
	});
}

ssize_t kpageflags_read(file *, char __user *buf, size_t count, loff_t *ppos)
{
	return kpage_read(buf, count, ppos, stable_page_flags);
}

loff_t kpage_llseek(file *file, loff_t offset, int orig)
{
	if (orig == 1)
		offset += file->f_pos;
	else if (orig != 0)
		return -EINVAL;
	if (offset < 0)
		return -EINVAL;
	file->f_pos = offset;
	return offset;
}

const file_operations proc_kpagecount_operations = {
	.owner = nullptr,
	.llseek = kpage_llseek,
	.read = kpagecount_read,
};

const file_operations proc_kpageflags_operations = {
	.owner = nullptr,
	.llseek = kpage_llseek,
	.read = kpageflags_read,
};

int __init proc_page_init(void)
{
	proc_create("kpagecount", S_IRUSR, nullptr, &proc_kpagecount_operations);
	proc_create("kpageflags", S_IRUSR, nullptr, &proc_kpageflags_operations);
	return 0;
}
fs_initcall(proc_page_init);

}  // namespace
