// Trees of claimed ranges: the I/O port space and the physical address space.
#pragma once

#include <quorv/spinlock_types.h>
#include <quorv/types.h>
#include <stddef.h>

extern "C" {

// One claimed range [start, end]; children sorted by address, never overlapping.
struct resource {
	resource_size_t start;
	resource_size_t end;
	const char *name;
	unsigned long flags;
	resource *parent;
	resource *sibling;
	resource *child;
};
static_assert(sizeof(resource) == 36);
static_assert(offsetof(resource, start) == 0 && offsetof(resource, end) == 8);
static_assert(offsetof(resource, name) == 16 && offsetof(resource, flags) == 20);
static_assert(offsetof(resource, parent) == 24 && offsetof(resource, sibling) == 28 &&
	      offsetof(resource, child) == 32);

// Flag bits. The type sits in bits 8-11.
#define RES_TYPE_BITS 0x00000f00UL
#define RES_TYPE_IO 0x00000100UL
#define RES_TYPE_MEM 0x00000200UL
#define RES_TYPE_IRQ 0x00000400UL
#define RES_TYPE_DMA 0x00000800UL
#define RES_IRQ_SHARED 0x00000010UL  // interrupt resources: may be shared
#define RES_PCI_FIXED 0x00000010UL   // PCI resources: never moved
#define RES_PREFETCH 0x00001000UL
#define RES_CACHEABLE 0x00002000UL
#define RES_READONLY 0x00004000UL
#define RES_RANGELENGTH 0x00008000UL
#define RES_SHADOWABLE 0x00010000UL
#define RES_SIZEALIGN 0x00020000UL   // alignment is the size
#define RES_STARTALIGN 0x00040000UL  // alignment is the start
#define RES_MEM_64 0x00100000UL
#define RES_MUXED 0x00400000UL       // several owners take turns
#define RES_EXCLUSIVE 0x08000000UL   // user space must not map it
#define RES_UNSET 0x20000000UL
#define RES_BUSY 0x80000000UL        // claimed by a driver; otherwise a container
#define RES_DISABLED 0x10000000UL    // the resource exists but is switched off
#define RES_AUTO 0x40000000UL        // assigned by the kernel, not by firmware or user

// ROM resources.
#define RES_ROM_ENABLE 0x1UL
#define RES_ROM_SHADOW 0x2UL
#define RES_ROM_COPY 0x4UL
#define RES_ROM_BIOS_COPY 0x8UL

extern resource ioport_resource;
extern resource iomem_resource;
extern int strict_iomem_checks;
// Guards both trees: writers change them, readers walk them.
extern rwlock_t resource_lock;

typedef void (*resource_alignf)(void *alignf_data, resource *candidate, resource_size_t size,
				resource_size_t align);

// The cores of the calls below, with resource_lock held for writing: null once new_res is
// placed, else the node it conflicts with (root itself when it does not fit in root).
resource *__request_resource(resource *root, resource *new_res);
resource *__insert_resource(resource *parent, resource *new_res);
void __reserve_region_with_split(resource *root, resource_size_t start, resource_size_t end,
				 const char *name);

[[nodiscard]] int request_resource(resource *root, resource *new_res);
int release_resource(resource *old);
[[nodiscard]] int allocate_resource(resource *root, resource *new_res, resource_size_t size,
				    resource_size_t min, resource_size_t max,
				    resource_size_t align, resource_alignf alignf,
				    void *alignf_data);
[[nodiscard]] int insert_resource(resource *parent, resource *new_res);
void insert_resource_expand_to_fit(resource *root, resource *new_res);
[[nodiscard]] int adjust_resource(resource *res, resource_size_t start, resource_size_t size);
resource_size_t resource_alignment(resource *res);

resource *__request_region(resource *parent, resource_size_t start, resource_size_t n,
			   const char *name, int flags);
void __release_region(resource *parent, resource_size_t start, resource_size_t n);
int __check_region(resource *parent, resource_size_t start, resource_size_t n);

int iomem_map_sanity_check(resource_size_t addr, unsigned long size);
int iomem_is_exclusive(u64 addr);
int walk_system_ram_range(unsigned long start_pfn, unsigned long nr_pages, void *arg,
			  int (*func)(unsigned long pfn, unsigned long nr_pages, void *arg));
void reserve_region_with_split(resource *root, resource_size_t start, resource_size_t end,
			       const char *name);

// Managed regions, released with the device's other managed resources.
struct device;
resource *__devm_request_region(device *dev, resource *parent, resource_size_t start, resource_size_t n,
				const char *name);
void __devm_release_region(device *dev, resource *parent, resource_size_t start, resource_size_t n);
}

#define request_region(start, n, name) __request_region(&ioport_resource, (start), (n), (name), 0)
#define release_region(start, n) __release_region(&ioport_resource, (start), (n))
#define devm_request_region(dev, start, n, name) __devm_request_region(dev, &ioport_resource, (start), (n), (name))
#define devm_request_mem_region(dev, start, n, name) \
	__devm_request_region(dev, &iomem_resource, (start), (n), (name))
#define devm_release_region(dev, start, n) __devm_release_region(dev, &ioport_resource, (start), (n))
#define devm_release_mem_region(dev, start, n) __devm_release_region(dev, &iomem_resource, (start), (n))
