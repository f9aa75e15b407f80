// Host twin of write-protecting a page's shared mappings, for tests whose pages are never
// mapped into a process: there is nothing to clean.
#include <quorv/rmap.h>

extern "C" {
int page_mkclean(page *) { return 0; }
}
