// The loader's RAM disk: used in place when it lies in low memory, moved below the end of
// low memory otherwise, or dropped when it would take half of low memory or more. The part
// above low memory has no direct mapping and is read through short-lived early mappings.
#include <asm/e820.h>
#include <asm/fixmap.h>
#include <asm/io.h>
#include <asm/page_types.h>
#include <asm/setup.h>
#include <quorv/initrd.h>
#include <quorv/kernel.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/string.h>

// One early mapping holds at most this much.
#define MAX_MAP_CHUNK (FIX_NR_BTMAPS << PAGE_SHIFT)

extern "C" void relocate_initrd_copy(u64 ramdisk_here, u64 ramdisk_image, u64 ramdisk_size,
				     u64 end_of_lowmem)
{
	char *q = (char *)__va((unsigned long)ramdisk_here);
	if (ramdisk_image < end_of_lowmem) {
		unsigned long clen = (unsigned long)min(end_of_lowmem - ramdisk_image, ramdisk_size);
		memcpy(q, __va((unsigned long)ramdisk_image), clen);
		q += clen;
		ramdisk_image += clen;
		ramdisk_size -= clen;
	}
	while (ramdisk_size) {
		unsigned long slop = (unsigned long)(ramdisk_image & (PAGE_SIZE - 1));
		unsigned long clen = (unsigned long)min<u64>(ramdisk_size, MAX_MAP_CHUNK - slop);
		u64 mapaddr = ramdisk_image - slop;
		char *p = (char *)early_memremap(mapaddr, clen + slop);
		if (!p)
			panic("Cannot map the RAMDISK at %#llx for copying", mapaddr);
		memcpy(q, p + slop, clen);
		early_iounmap(p, clen + slop);
		q += clen;
		ramdisk_image += clen;
		ramdisk_size -= clen;
	}
}

extern "C" void reserve_initrd(void)
{
	u64 ramdisk_image = boot_params.hdr.ramdisk_image;
	u64 ramdisk_size = boot_params.hdr.ramdisk_size;
	u64 ramdisk_end = ramdisk_image + ramdisk_size;
	u64 end_of_lowmem = (u64)max_low_pfn_mapped << PAGE_SHIFT;

	if (!boot_params.hdr.type_of_loader || !ramdisk_image || !ramdisk_size)
		return;
	initrd_start = 0;
	if (ramdisk_size >= end_of_lowmem / 2) {
		free_early(ramdisk_image, ramdisk_end);
		printk(KERN_ERR "initrd too large to handle, disabling initrd\n");
		return;
	}
	printk(KERN_INFO "RAMDISK: %08llx - %08llx\n", ramdisk_image, ramdisk_end);
	if (ramdisk_end <= end_of_lowmem) {
		initrd_start = (unsigned long)ramdisk_image + PAGE_OFFSET;
		initrd_end = initrd_start + (unsigned long)ramdisk_size;
		return;
	}

	u64 ramdisk_here = find_e820_area(0, end_of_lowmem, ramdisk_size, PAGE_SIZE);
	if (ramdisk_here == ~0ULL)
		panic("Cannot find place for new RAMDISK of size %lld\n", ramdisk_size);
	reserve_early(ramdisk_here, ramdisk_here + ramdisk_size, "NEW RAMDISK");
	initrd_start = (unsigned long)ramdisk_here + PAGE_OFFSET;
	initrd_end = initrd_start + (unsigned long)ramdisk_size;
	printk(KERN_INFO "Allocated new RAMDISK: %08llx - %08llx\n", ramdisk_here,
	       ramdisk_here + ramdisk_size);
	relocate_initrd_copy(ramdisk_here, ramdisk_image, ramdisk_size, end_of_lowmem);
	printk(KERN_INFO "Move RAMDISK from %016llx - %016llx to %08llx - %08llx\n", ramdisk_image,
	       ramdisk_image + ramdisk_size - 1, ramdisk_here, ramdisk_here + ramdisk_size - 1);
	free_early(ramdisk_image, ramdisk_end);
}
