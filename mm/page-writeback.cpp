// Dirty-page writeback (placeholder until the page cache exists).
#include <quorv/mm.h>

extern "C" {
void page_writeback_init(void) {}
}
