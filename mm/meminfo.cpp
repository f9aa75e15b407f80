// Total and free memory for the sysinfo call and /proc/meminfo.
#include <quorv/block_dev.h>
#include <quorv/buffer_head.h>
#include <quorv/highmem.h>
#include <quorv/mm.h>
#include <quorv/sysinfo.h>

extern "C" {

void si_meminfo(sysinfo *val)
{
	val->totalram = totalram_pages;
	val->sharedram = 0;
	val->freeram = nr_free_pages();
	val->bufferram = (unsigned long)nr_blockdev_pages();
	val->totalhigh = totalhigh_pages;
	val->freehigh = nr_free_highpages();
	val->mem_unit = PAGE_SIZE;
}
}
