// Host vmalloc: memory from the C library, areas of the window tracked, per-CPU areas as
// host memory, and the pages mapped into areas recorded.
#pragma once

#include <cstddef>

// Areas handed out by get_vm_area_caller and not yet removed.
size_t host_vm_areas_held();
// Pages mapped into vmalloc areas since the test began.
size_t host_vm_mapped_pages();
// Times vm_unmap_aliases was asked to drop lazily freed mappings since the test began.
size_t host_vm_alias_drops();
