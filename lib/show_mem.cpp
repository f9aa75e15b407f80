// The memory summary printed on out-of-memory and by SysRq: the page allocator's report,
// then what every page frame is used for.
#include <quorv/mm.h>
#include <quorv/mmzone.h>
#include <quorv/nmi.h>
#include <quorv/printk.h>
#include <quorv/show_mem.h>

extern "C" void show_mem(void)
{
	unsigned long total = 0, reserved = 0, shared = 0, nonshared = 0, highmem = 0;

	printk(KERN_INFO "Mem-Info:\n");
	show_free_areas();

	pglist_data *pgdat;
	for_each_online_pgdat(pgdat) {
		for (unsigned long i = 0; i < pgdat->node_spanned_pages; i++) {
			unsigned long pfn = pgdat->node_start_pfn + i;
			if (!pfn_valid(pfn))
				continue;
			if (i % 1024 == 0)
				touch_nmi_watchdog();
			page *pg = pfn_to_page(pfn);
			total++;
			if (PageHighMem(pg))
				highmem++;
			if (PageReserved(pg)) {
				reserved++;
				continue;
			}
			int count = page_count(pg);
			if (count == 1)
				nonshared++;
			else if (count > 1)
				shared += count - 1;
		}
	}
	printk(KERN_INFO "%lu pages RAM\n", total);
	printk(KERN_INFO "%lu pages HighMem\n", highmem);
	printk(KERN_INFO "%lu pages reserved\n", reserved);
	printk(KERN_INFO "%lu pages shared\n", shared);
	printk(KERN_INFO "%lu pages non-shared\n", nonshared);
}
