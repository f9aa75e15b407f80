// Page-table entry types of the three-level (PAE) tables: 64-bit entries at every level.
#pragma once

#include <quorv/types.h>

typedef u64 pteval_t;
typedef u64 pmdval_t;
typedef u64 pudval_t;
typedef u64 pgdval_t;
typedef u64 pgprotval_t;

extern "C" {
// The low half holds the present bit, so a split store writes the high half first.
struct pte_t {
	union {
		struct {
			unsigned long pte_low, pte_high;
		};
		pteval_t pte;
	};
};
struct pmd_t {
	pmdval_t pmd;
};
struct pgd_t {
	pgdval_t pgd;
};
// The middle level is folded into the top one.
struct pud_t {
	pgd_t pgd;
};
struct pgprot_t {
	pgprotval_t pgprot;
};
}
static_assert(sizeof(pte_t) == 8 && sizeof(pmd_t) == 8 && sizeof(pud_t) == 8 && sizeof(pgd_t) == 8);
