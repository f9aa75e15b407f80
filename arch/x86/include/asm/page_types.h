// Page size of the architecture and the kernel's direct mapping: physical address p is
// mapped at virtual PAGE_OFFSET + p.
#pragma once

#include <asm/layout.h>

#ifndef PAGE_SHIFT
#define PAGE_SHIFT 12
#endif

#define PAGE_OFFSET ((unsigned long)__PAGE_OFFSET)
#define __pa(x) ((unsigned long)(x) - PAGE_OFFSET)
#define __va(x) ((void *)((unsigned long)(x) + PAGE_OFFSET))
