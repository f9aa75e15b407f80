// High-memory page addresses (placeholder until high memory is mapped).
#include <quorv/mm.h>

extern "C" {
void page_address_init(void) {}
}
