// Beancounters: their start-up steps.
#pragma once

#include <quorv/types.h>

extern "C" {
void ub_init_early(void);
void ub_init_late(void);
void ub_init_pbc(void);

struct page;

// 0 when the block may be kept (the beancounter charged is recorded in the page), else
// an error and nothing charged.
int ub_page_charge(page *pg, int order, gfp_t mask);
void ub_page_uncharge(page *pg, int order);
}
