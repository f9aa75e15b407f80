// Dirty-page writeback (placeholder until the memory issue).
#include <quorv/mm.h>

extern "C" {
void page_writeback_init(void) {}
}
