// Attributes of kernel mappings: cache type, write protection and execution of ranges of
// the direct mapping and of the image.
#pragma once

#include <asm/pgtable_types.h>

extern "C" {
struct page;

int _set_memory_uc(unsigned long addr, int numpages);
int _set_memory_wc(unsigned long addr, int numpages);
int _set_memory_wb(unsigned long addr, int numpages);
int set_memory_uc(unsigned long addr, int numpages);
int set_memory_wc(unsigned long addr, int numpages);
int set_memory_wb(unsigned long addr, int numpages);
int set_memory_x(unsigned long addr, int numpages);
int set_memory_nx(unsigned long addr, int numpages);
int set_memory_ro(unsigned long addr, int numpages);
int set_memory_rw(unsigned long addr, int numpages);
int set_memory_np(unsigned long addr, int numpages);
// Splits the range's large pages into small ones without changing anything.
int set_memory_4k(unsigned long addr, int numpages);
// One page at each address (uc reserves each, wb frees each).
int set_memory_array_uc(unsigned long *addr, int addrinarray);
int set_memory_array_wb(unsigned long *addr, int addrinarray);
int set_pages_array_uc(page **pages, int addrinarray);
int set_pages_array_wb(page **pages, int addrinarray);
int set_pages_uc(page *pg, int numpages);
int set_pages_wb(page *pg, int numpages);
int set_pages_x(page *pg, int numpages);
int set_pages_nx(page *pg, int numpages);
int set_pages_ro(page *pg, int numpages);
int set_pages_rw(page *pg, int numpages);
// The shared workers: set or clear mask on a range, or on an array of addresses.
int change_page_attr_set(unsigned long *addr, int numpages, pgprot_t mask, int array);
int change_page_attr_clear(unsigned long *addr, int numpages, pgprot_t mask, int array);
// Writes back and drops the cache lines of [vaddr, vaddr + size).
void clflush_cache_range(void *vaddr, unsigned int size);
// Page-table levels of the direct mapping, as counted by update_page_count; a lookup that
// finds no entry reports PG_LEVEL_NONE.
#define PG_LEVEL_NONE 0
#define PG_LEVEL_4K 1
#define PG_LEVEL_2M 2
// Pages of the direct mapping at each level.
extern unsigned long direct_pages_count[PG_LEVEL_2M + 1];
void update_page_count(int level, unsigned long pages);
struct seq_file;
// The direct mapping's page counts by size, as /proc/meminfo lines.
void arch_report_meminfo(seq_file *m);
// The kernel mapping's entry for address and its level (a large entry for PG_LEVEL_2M).
pte_t *lookup_address(unsigned long address, unsigned int *level);
}
