// Bundles: chains of destination entries, one per transformation, cached on their policy.
#include <quorv/dst.h>

#include "xfrm_internal.h"

void xfrm_bundles_free(dst_entry *list)
{
	while (list) {
		dst_entry *next = list->next;
		dst_free(list);
		list = next;
	}
}
