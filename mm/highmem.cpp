// High-memory page addresses (placeholder until the memory issue).
#include <quorv/mm.h>

extern "C" {
void page_address_init(void) {}
}
