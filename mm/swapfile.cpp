// Swap areas: none can be switched on yet, so every count of swap space is zero.
#include <quorv/swap.h>

extern "C" {
long total_swap_pages = 0;
long nr_swap_pages = 0;
}
