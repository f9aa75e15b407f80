// Page vectors: small batches of page references, so that LRU insertion, rotation and
// freeing take a zone's lock once per batch instead of once per page.
#pragma once

#include <quorv/types.h>

#define PAGEVEC_SIZE 14

extern "C" {
struct page;
struct address_space;

struct pagevec {
	unsigned long nr;    // entries used
	unsigned long cold;  // nonzero: freed pages go to the cold end of the per-CPU lists
	page *pages[PAGEVEC_SIZE];
};
static_assert(sizeof(pagevec) == 64);

// Drains this CPU's add vectors, drops one reference on every page of the vector, empties it.
void __pagevec_release(pagevec *pvec);
// Frees every page of the vector (each already has no reference left).
void __pagevec_free(pagevec *pvec);
// Flushes the vector onto LRU list lru (an `lru_list` value).
void ____pagevec_lru_add(pagevec *pvec, int lru);
// Drops the buffers of the clean pages of the vector.
void pagevec_strip(pagevec *pvec);
// Fills the vector with up to nr_pages present pages from start; the number found.
unsigned pagevec_lookup(pagevec *pvec, address_space *mapping, unsigned long start, unsigned nr_pages);
// Fills the vector with up to nr_pages pages carrying tag from *index; advances *index.
unsigned pagevec_lookup_tag(pagevec *pvec, address_space *mapping, unsigned long *index, int tag,
			    unsigned nr_pages);
}

inline void pagevec_init(pagevec *pvec, int cold)
{
	pvec->nr = 0;
	pvec->cold = cold;
}
inline void pagevec_reinit(pagevec *pvec) { pvec->nr = 0; }
inline unsigned pagevec_count(const pagevec *pvec) { return pvec->nr; }
inline unsigned pagevec_space(const pagevec *pvec) { return PAGEVEC_SIZE - pvec->nr; }

// Appends a page; the room left afterwards (0: the vector is full now).
inline unsigned pagevec_add(pagevec *pvec, page *pg)
{
	pvec->pages[pvec->nr++] = pg;
	return pagevec_space(pvec);
}

inline void pagevec_release(pagevec *pvec)
{
	if (pagevec_count(pvec))
		__pagevec_release(pvec);
}

inline void pagevec_free(pagevec *pvec)
{
	if (pagevec_count(pvec))
		__pagevec_free(pvec);
}
