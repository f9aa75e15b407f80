// The zero page, which the paging set-up's file keeps: the page every unused top-level entry
// points at, and one the Xen start of day maps read-only.
#include <asm/page_types.h>

extern "C" {
alignas(PAGE_SIZE) unsigned char empty_zero_page[PAGE_SIZE];
}
