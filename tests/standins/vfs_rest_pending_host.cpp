// Host twin of the page-cache invalidation that cache dropping calls while no page cache
// exists: it records which mappings were asked to drop their pages.
#include "host_kernel.h"
#include "vfs_rest_pending_host.h"

#include <quorv/pagemap.h>

namespace {
int invalidated;
address_space *last_mapping;

void vfs_rest_pending_host_reset()
{
	invalidated = 0;
	last_mapping = nullptr;
}
HOST_RESET_HOOK(vfs_rest_pending_host_reset);
}  // namespace

int host_invalidated_mappings() { return invalidated; }
address_space *host_last_invalidated() { return last_mapping; }

extern "C" unsigned long invalidate_mapping_pages(address_space *mapping, pgoff_t start, pgoff_t end)
{
	if (start == 0 && end == (pgoff_t)-1) {
		invalidated++;
		last_mapping = mapping;
	}
	return 0;
}
