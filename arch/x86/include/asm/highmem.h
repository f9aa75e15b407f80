// The x86 persistent-kmap window: 512 slots below the fixed mappings (whose atomic slots
// come from asm/fixmap.h).
#pragma once

#include <asm/fixmap.h>
#include <asm/pgtable.h>
#include <asm/pgtable_32_types.h>

#define LAST_PKMAP_MASK (LAST_PKMAP - 1)
#define PKMAP_NR(virt) (((virt) - PKMAP_BASE) >> PAGE_SHIFT)
#define PKMAP_ADDR(nr) (PKMAP_BASE + ((unsigned long)(nr) << PAGE_SHIFT))
