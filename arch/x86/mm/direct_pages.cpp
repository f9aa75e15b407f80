// How much of the direct mapping is made of small and of large pages.
#include <asm/cacheflush.h>
#include <asm/pgalloc.h>
#include <quorv/seq_file.h>
#include <quorv/spinlock.h>

extern "C" {
unsigned long direct_pages_count[PG_LEVEL_2M + 1];

void arch_report_meminfo(seq_file *m)
{
	seq_printf(m, "DirectMap4k:    %8lu kB\n", direct_pages_count[PG_LEVEL_4K] * 4);
	seq_printf(m, "DirectMap2M:    %8lu kB\n", direct_pages_count[PG_LEVEL_2M] * 2048);
}
}
