// Host vmalloc: areas handed out and not yet removed.
#pragma once

#include <cstddef>

size_t host_vm_areas_held();
