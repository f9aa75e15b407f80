// /proc/meminfo: the memory figures in kB; a container hook may substitute its own short
// form or hide the file.
#include <asm/cacheflush.h>
#include <asm/pgtable_32_types.h>
#include <quorv/fs_file.h>
#include <quorv/highmem.h>
#include <quorv/hugetlb.h>
#include <quorv/init.h>
#include <quorv/mm.h>
#include <quorv/mmzone.h>
#include <quorv/percpu_counter.h>
#include <quorv/proc_fs.h>
#include <quorv/seq_file.h>
#include <quorv/string.h>
#include <quorv/swap.h>
#include <quorv/sysinfo.h>
#include <quorv/virtinfo.h>
#include <quorv/vmstat.h>

#include "internal.h"

namespace {

unsigned long kb(unsigned long pages) { return pages << (PAGE_SHIFT - 10); }

void line(seq_file *m, const char *label, unsigned long pages)
{
	seq_printf(m, "%-16s%8lu kB\n", label, kb(pages));
}

int meminfo_proc_show(seq_file *m, void *)
{
	meminfo mi;
	memset(&mi, 0, sizeof(mi));
	si_meminfo(&mi.si);
	si_swapinfo(&mi.si);
	const sysinfo &i = mi.si;

	unsigned long pages[NR_LRU_LISTS];
	for (int lru = 0; lru < NR_LRU_LISTS; lru++)
		pages[lru] = global_page_state((zone_stat_item)(NR_LRU_BASE + lru));

	long committed = (long)percpu_counter_read_positive(&vm_committed_as);
	unsigned long allowed =
		(unsigned long)(((u64)(totalram_pages - hugetlb_total_pages()) * (unsigned)sysctl_overcommit_ratio) /
				100) +
		i.totalswap;

	mi.swapcache = swapper_space.nrpages;
	long cached = (long)global_page_state(NR_FILE_PAGES) - (long)mi.swapcache - (long)i.bufferram;
	if (cached < 0)
		cached = 0;

	vmalloc_info vmi;
	get_vmalloc_info(&vmi);

	mi.active = pages[LRU_ACTIVE_ANON] + pages[LRU_ACTIVE_FILE];
	mi.inactive = pages[LRU_INACTIVE_ANON] + pages[LRU_INACTIVE_FILE];
	mi.cache = (unsigned long)cached;
	mi.committed_space = (unsigned long)committed;
	mi.allowed = allowed;
	mi.vmalloc_total = VMALLOC_END - VMALLOC_START;
	mi.vmalloc_used = vmi.used;
	mi.vmalloc_largest = vmi.largest_chunk;

	int ret = virtinfo_notifier_call(VITYPE_GENERAL, VIRTINFO_MEMINFO, &mi);
	if (ret & 2)
		return 0;
	if (ret & 1) {
		seq_printf(m,
			   "MemTotal:       %8lu kB\nMemFree:        %8lu kB\nSwapTotal:      %8lu kB\n"
			   "SwapFree:       %8lu kB\n",
			   kb(i.totalram), kb(i.freeram), kb(i.totalswap), kb(i.freeswap));
		return 0;
	}

	line(m, "MemTotal:", i.totalram);
	line(m, "MemFree:", i.freeram);
	line(m, "Buffers:", i.bufferram);
	line(m, "Cached:", mi.cache);
	line(m, "SwapCached:", mi.swapcache);
	line(m, "Active:", mi.active);
	line(m, "Inactive:", mi.inactive);
	line(m, "Active(anon):", pages[LRU_ACTIVE_ANON]);
	line(m, "Inactive(anon):", pages[LRU_INACTIVE_ANON]);
	line(m, "Active(file):", pages[LRU_ACTIVE_FILE]);
	line(m, "Inactive(file):", pages[LRU_INACTIVE_FILE]);
	line(m, "Unevictable:", pages[LRU_UNEVICTABLE]);
	line(m, "Mlocked:", global_page_state(NR_MLOCK));
	line(m, "HighTotal:", i.totalhigh);
	line(m, "HighFree:", i.freehigh);
	line(m, "LowTotal:", i.totalram - i.totalhigh);
	line(m, "LowFree:", i.freeram - i.freehigh);
	line(m, "SwapTotal:", i.totalswap);
	line(m, "SwapFree:", i.freeswap);
	line(m, "Dirty:", global_page_state(NR_FILE_DIRTY));
	line(m, "Writeback:", global_page_state(NR_WRITEBACK));
	line(m, "AnonPages:", global_page_state(NR_ANON_PAGES));
	line(m, "Mapped:", global_page_state(NR_FILE_MAPPED));
	line(m, "Shmem:", global_page_state(NR_SHMEM));
	line(m, "Slab:", global_page_state(NR_SLAB_RECLAIMABLE) + global_page_state(NR_SLAB_UNRECLAIMABLE));
	line(m, "SReclaimable:", global_page_state(NR_SLAB_RECLAIMABLE));
	line(m, "SUnreclaim:", global_page_state(NR_SLAB_UNRECLAIMABLE));
	seq_printf(m, "%-16s%8lu kB\n", "KernelStack:", global_page_state(NR_KERNEL_STACK) * 8);
	line(m, "PageTables:", global_page_state(NR_PAGETABLE));
	line(m, "NFS_Unstable:", global_page_state(NR_UNSTABLE_NFS));
	line(m, "Bounce:", global_page_state(NR_BOUNCE));
	line(m, "WritebackTmp:", global_page_state(NR_WRITEBACK_TEMP));
	line(m, "CommitLimit:", allowed);
	line(m, "Committed_AS:", committed > 0 ? (unsigned long)committed : 1);
	seq_printf(m, "%-16s%8lu kB\n", "VmallocTotal:", mi.vmalloc_total >> 10);
	seq_printf(m, "%-16s%8lu kB\n", "VmallocUsed:", mi.vmalloc_used >> 10);
	seq_printf(m, "%-16s%8lu kB\n", "VmallocChunk:", mi.vmalloc_largest >> 10);
	seq_printf(m, "HardwareCorrupted: %5lu kB\n", kb(__atomic_load_n(&mce_bad_pages, __ATOMIC_RELAXED)));
	hugetlb_report_meminfo(m);
	arch_report_meminfo(m);
	return 0;
}

int meminfo_proc_open(inode *, file *file) { return single_open(file, meminfo_proc_show, nullptr); }

const file_operations meminfo_proc_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = meminfo_proc_open,
	.release = single_release,
};

int __init proc_meminfo_init(void)
{
	proc_create("meminfo", 0, &glob_proc_root, &meminfo_proc_fops);
	return 0;
}
fs_initcall(proc_meminfo_init);

}  // namespace
