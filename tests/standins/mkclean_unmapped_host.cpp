// Host twin of the reverse-map walks that page-cache and lock code call, for tests whose pages
// are never mapped into a process: there is nothing to clean, and no locked region maps one.
#include <quorv/rmap.h>

extern "C" {
int page_mkclean(page *) { return 0; }
int try_to_munlock(page *) { return SWAP_SUCCESS; }
}
