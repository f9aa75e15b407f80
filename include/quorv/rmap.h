// Reverse mapping of anonymous pages: the anchor their regions hang on.
#pragma once

#include <quorv/list.h>
#include <quorv/spinlock_types.h>

extern "C" {
struct kmem_cache;

struct anon_vma {
	spinlock_t lock;  // guards the list
	list_head head;  // the regions whose anonymous pages this anchor ties
};
static_assert(sizeof(anon_vma) == 12);

extern kmem_cache *anon_vma_cachep;
}
