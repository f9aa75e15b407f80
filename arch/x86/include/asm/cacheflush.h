// Attributes of kernel mappings: cache type, write protection and execution of ranges of
// the direct mapping and of the image.
#pragma once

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
int set_pages_ro(page *pg, int numpages);
int set_pages_rw(page *pg, int numpages);
// Pages of the direct mapping at each page size (level 1: 4 KB, 2: 2 MB).
// Page-table levels of the direct mapping, as counted by update_page_count.
#define PG_LEVEL_4K 1
#define PG_LEVEL_2M 2
// Pages of the direct mapping at each level.
extern unsigned long direct_pages_count[PG_LEVEL_2M + 1];
void update_page_count(int level, unsigned long pages);
struct seq_file;
// The direct mapping's page counts by size, as /proc/meminfo lines.
void arch_report_meminfo(seq_file *m);
}
