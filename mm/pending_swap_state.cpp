// The swap cache (placeholder until swap exists: there is nothing in it to report).
#include <quorv/swap.h>

extern "C" void show_swap_cache_info(void) {}
