// Container accounting of kernel pages: a page allocated with GFP_UBC is charged to the
// allocating task's beancounter and uncharged when it is freed.
#pragma once

#include <quorv/types.h>

extern "C" {
struct page;

// 0 when the block may be kept (the beancounter charged is recorded in the page), else
// an error and nothing charged.
int ub_page_charge(page *pg, int order, gfp_t mask);
void ub_page_uncharge(page *pg, int order);
}
