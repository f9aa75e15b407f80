// Kernel mappings of pages that may lie in high memory: persistent ones (kmap) that may be
// held across sleeps, and short per-CPU atomic ones (kmap_atomic).
#pragma once

#include <asm/highmem.h>
#include <asm/kmap_types.h>
#include <quorv/mm.h>

extern "C" {
// Maps pg in this CPU's slot of the given kind; the caller may not sleep until it unmaps.
void *kmap_atomic(page *pg, km_type type);
void *kmap_atomic_prot(page *pg, km_type type, pgprot_t prot);
void *kmap_atomic_pfn(unsigned long pfn, km_type type);
void *kmap_atomic_prot_pfn(unsigned long pfn, km_type type, pgprot_t prot);
void kunmap_atomic(void *kvaddr, km_type type);
page *kmap_atomic_to_page(void *ptr);
void *iomap_atomic_prot_pfn(unsigned long pfn, km_type type, pgprot_t prot);
void iounmap_atomic(void *kvaddr, km_type type);
int iomap_create_wc(resource_size_t base, unsigned long size, pgprot_t *prot);
void iomap_free(resource_size_t base, unsigned long size);

// Maps pg for as long as the caller likes; may sleep.
void *kmap(page *pg);
void kunmap(page *pg);

void *kmap_high(page *pg);
void kunmap_high(page *pg);
void kmap_flush_unused(void);
unsigned long nr_free_highpages(void);
void set_highmem_pages_init(void);

// Use counts of the persistent window's slots: 0 free, 1 mapped but unused, n > 1 n - 1 users.
extern int pkmap_count[LAST_PKMAP];
}

inline void clear_highpage(page *pg)
{
	void *kaddr = kmap_atomic(pg, KM_USER0);
	__builtin_memset(kaddr, 0, PAGE_SIZE);
	kunmap_atomic(kaddr, KM_USER0);
}
