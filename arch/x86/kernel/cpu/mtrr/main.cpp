// The MTRR core: the interface chosen at boot, the use count of each variable register, and
// adding and removing ranges (each change made on every CPU by the rendezvous).
#include <asm/cpufeature.h>
#include <asm/cpuid.h>
#include <asm/irqflags.h>
#include <asm/msr.h>
#include <asm/pat.h>
#include <asm/system.h>
#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/init.h>
#include <quorv/mutex.h>
#include <quorv/panic.h>
#include <quorv/pci.h>
#include <quorv/printk.h>
#include <quorv/smp.h>

#include "mtrr.h"

extern "C" {
// Requests to add or remove a range are checked here, matched against the registers in use and
// turned into register writes and use counts. mtrr_bp_init has to run first, as it sets mtrr_if,
// the number of registers and the width masks; without an interface, adds and deletes return
// -ENXIO. The byte calls shift to pages and join the page calls, which hold off CPU hotplug and
// take mtrr_mutex. Under these locks add_locked or del_locked reads the registers, updates the
// counts and writes through set_mtrr.
const struct mtrr_ops *mtrr_ops[X86_VENDOR_NUM];
const struct mtrr_ops *mtrr_if;
unsigned int num_var_ranges;
u64 size_or_mask, size_and_mask;
int mtrr_usage_table[MAX_VAR_RANGES];
bool changed_by_mtrr_cleanup;
}

namespace {

// Keeps the search for a register and the change to it in one step; otherwise two adds could pick
// the same free register.
DEFINE_MUTEX(mtrr_mutex);

const char *const mtrr_strings[MTRR_NUM_TYPES] = {
	"uncachable", "write-combining", "?", "?", "write-through", "write-protect", "write-back",
};

// Tells whether ranges of different types may overlap. The processor defines the result for these
// pairs: uncachable wins over the other type, and write-through wins over write-back.
bool types_compatible(mtrr_type type1, mtrr_type type2)
{
	return type1 == MTRR_TYPE_UNCACHABLE || type2 == MTRR_TYPE_UNCACHABLE ||
	       (type1 == MTRR_TYPE_WRTHROUGH && type2 == MTRR_TYPE_WRBACK) ||
	       (type1 == MTRR_TYPE_WRBACK && type2 == MTRR_TYPE_WRTHROUGH);
}

// Runs before the byte addresses are shifted to pages, which would hide a misaligned value. The
// stack dump shows which kernel caller passed it.
int mtrr_check(unsigned long base, unsigned long size)
{
	if ((base & (PAGE_SIZE - 1)) || (size & (PAGE_SIZE - 1))) {
		printk(KERN_WARNING "mtrr: size and base must be multiples of 4 kiB\n");
		printk(KERN_DEBUG "mtrr: size: 0x%lx  base: 0x%lx\n", size, base);
		dump_stack();
		return -1;
	}
	return 0;
}

// The register an add reuses, or the conflict that refuses it: a register number, -1 when no
// register holds the range, or an error. *replace is the register a larger range takes over.
int find_overlap(unsigned long base, unsigned long size, mtrr_type type, bool increment, int *replace)
{
	unsigned long lbase, lsize;
	mtrr_type ltype;

	*replace = -1;
	for (unsigned int i = 0; i < num_var_ranges; ++i) {
		mtrr_if->get(i, &lbase, &lsize, &ltype);
		// Ends are inclusive, so ranges that only touch do not overlap: a new base of 0x200 passes
		// an old range of pages 0x100 to 0x1ff.
		if (!lsize || base > lbase + lsize - 1 || base + size - 1 < lbase)
			continue;
		// The new range is not inside the old one.
		if (base < lbase || base + size - 1 > lbase + lsize - 1) {
			if (base <= lbase && base + size - 1 >= lbase + lsize - 1) {
				// One enclosed range of the same type can be taken over. A second turns *replace
				// into -2, and it stays there: pages 0 to 0x3ff over 0 to 0xff and 0x200 to 0x2ff
				// leave both old registers in place and need another one.
				if (type == ltype) {
					*replace = *replace == -1 ? (int)i : -2;
					continue;
				}
				if (types_compatible(type, ltype))
					continue;
			}
			printk(KERN_WARNING "mtrr: 0x%lx000,0x%lx000 overlaps existing 0x%lx000,0x%lx000\n",
			       base, size, lbase, lsize);
			return -EINVAL;
		}
		// The new range lies inside the old one from here on. A compatible but different type
		// still needs its own register, so the scan goes on.
		if (ltype != type) {
			if (types_compatible(type, ltype))
				continue;
			printk(KERN_WARNING "mtrr: type mismatch for %lx000,%lx000 old: %s new: %s\n", base,
			       size, mtrr_attrib_to_str(ltype), mtrr_attrib_to_str(type));
			return -EINVAL;
		}
		// Reuse writes no register; the existing one already gives these pages the wanted type.
		if (increment)
			++mtrr_usage_table[i];
		return (int)i;
	}
	// This is -257, apart from register numbers and -EINVAL, so add_locked can tell "nothing
	// found" from a refusal.
	return -1 - MAX_VAR_RANGES;
}

int add_locked(unsigned long base, unsigned long size, unsigned int type, bool increment)
{
	int replace;
	int i = find_overlap(base, size, (mtrr_type)type, increment, &replace);

	if (i != -1 - MAX_VAR_RANGES)
		return i;
	i = mtrr_if->get_free_region(base, size, replace);
	if (i < 0) {
		printk(KERN_INFO "mtrr: no more MTRRs available\n");
		return i;
	}
	set_mtrr((unsigned int)i, base, size, (mtrr_type)type);
	if (replace < 0) {
		mtrr_usage_table[i] = 1;
	} else {
		// The larger range inherits the old uses, so their holders still have to give them back: a
		// count of 2 plus a counting add makes 3.
		mtrr_usage_table[i] = mtrr_usage_table[replace];
		if (increment)
			mtrr_usage_table[i]++;
		if (i != replace) {
			// The old register is cleared only after the larger range is set, so its pages stay
			// covered in between.
			set_mtrr((unsigned int)replace, 0, 0, 0);
			mtrr_usage_table[replace] = 0;
		}
	}
	return i;
}

int del_locked(int reg, unsigned long base, unsigned long size)
{
	unsigned long lbase, lsize;
	mtrr_type ltype;

	// A negative reg asks for a search, and both base and size must match exactly; a part of a
	// range is not found.
	if (reg < 0) {
		for (unsigned int i = 0; i < num_var_ranges; ++i) {
			mtrr_if->get(i, &lbase, &lsize, &ltype);
			if (lbase == base && lsize == size) {
				reg = (int)i;
				break;
			}
		}
		if (reg < 0) {
			printk(KERN_DEBUG "mtrr: no MTRR for %lx000,%lx000 found\n", base, size);
			return -EINVAL;
		}
	}
	if ((unsigned int)reg >= num_var_ranges) {
		printk(KERN_WARNING "mtrr: register: %d too big\n", reg);
		return -EINVAL;
	}
	mtrr_if->get((unsigned int)reg, &lbase, &lsize, &ltype);
	if (lsize < 1) {
		printk(KERN_WARNING "mtrr: MTRR %d not used\n", reg);
		return -EINVAL;
	}
	// Refusing here keeps the count from going below zero.
	if (mtrr_usage_table[reg] < 1) {
		printk(KERN_WARNING "mtrr: reg: %d has count=0\n", reg);
		return -EINVAL;
	}
	// Only the last use clears the register, by writing size 0, which the scans take as unused.
	// With a count of 2, the first delete leaves the range active.
	if (--mtrr_usage_table[reg] < 1)
		set_mtrr((unsigned int)reg, 0, 0, 0);
	return reg;
}

// The physical address width: the generic interface's masks follow it.
unsigned int generic_phys_bits(void)
{
	unsigned int phys_addr = 36;

	size_or_mask = 0xff000000;
	size_and_mask = 0x00f00000;
	if (cpuid_eax(0x80000000) >= 0x80000008) {
		phys_addr = cpuid_eax(0x80000008) & 0xff;
		// For these Intel models the reported width is overridden with 36 bits.
		if (boot_cpu_data.x86_vendor == X86_VENDOR_INTEL && boot_cpu_data.x86 == 0xf &&
		    boot_cpu_data.x86_model == 0x3 &&
		    (boot_cpu_data.x86_mask == 0x3 || boot_cpu_data.x86_mask == 0x4))
			phys_addr = 36;
		// size_or_mask holds the page-number bits beyond the address width, size_and_mask the
		// valid ones from bit 20 up. With 40 address bits page numbers have 28 bits, giving
		// 0xfffffffff0000000 and 0x0ff00000.
		size_or_mask = ~((1ULL << (phys_addr - PAGE_SHIFT)) - 1);
		size_and_mask = ~size_or_mask & 0xfffff00000ULL;
	} else if (boot_cpu_data.x86_vendor == X86_VENDOR_CENTAUR && boot_cpu_data.x86 == 6) {
		size_or_mask = 0xfff00000;
		size_and_mask = 0;
		phys_addr = 32;
	}
	return phys_addr;
}

// The result is also null when the feature is present but no interface was registered for that
// vendor.
const struct mtrr_ops *vendor_interface(void)
{
	unsigned int v = boot_cpu_data.x86_vendor;

	if ((v == X86_VENDOR_AMD && cpu_has(&boot_cpu_data, X86_FEATURE_K6_MTRR)) ||
	    (v == X86_VENDOR_CENTAUR && cpu_has(&boot_cpu_data, X86_FEATURE_CENTAUR_MCR)) ||
	    (v == X86_VENDOR_CYRIX && cpu_has(&boot_cpu_data, X86_FEATURE_CYRIX_ARR)))
		return mtrr_ops[v];
	return nullptr;
}


}  // namespace

extern "C" {

void set_mtrr_ops(const struct mtrr_ops *ops)
{
	// Vendor 0 is not entered in the table, and the upper bound keeps the index inside it.
	if (ops->vendor && ops->vendor < X86_VENDOR_NUM)
		mtrr_ops[ops->vendor] = ops;
}

const char *mtrr_attrib_to_str(int x) { return (x >= 0 && x < MTRR_NUM_TYPES) ? mtrr_strings[x] : "?"; }

// Write-combining needs the interface's support, and a host bridge that does not corrupt
// combined writes: early ServerWorks LE revisions and Intel's 450NX memory controller do.
bool mtrr_have_wrcomb(void)
{
	// Only the first host bridge found is examined.
	pci_dev *dev = pci_get_class(PCI_CLASS_BRIDGE_HOST << 8, nullptr);
	if (dev) {
		bool broken = false;
		if (dev->vendor == 0x1166 && dev->device == 0x0009 && dev->revision <= 5) {
			printk(KERN_INFO "mtrr: Serverworks LE rev < 6 detected. Write-combining disabled.\n");
			broken = true;
		} else if (dev->vendor == 0x8086 && dev->device == 0x84ca) {
			printk(KERN_INFO "mtrr: Intel 450NX MMC detected. Write-combining disabled.\n");
			broken = true;
		}
		// The reference is dropped on both paths, which is why the verdict is kept in broken until
		// after this call.
		pci_dev_put(dev);
		if (broken)
			return false;
	}
	return mtrr_if && mtrr_if->have_wrcomb && mtrr_if->have_wrcomb();
}

int mtrr_add_page(unsigned long base, unsigned long size, unsigned int type, bool increment)
{
	if (!mtrr_if)
		return -ENXIO;
	// The interface sees the request before the type and zero-size checks, so its validator must
	// cope with both.
	int error = mtrr_if->validate_add_page(base, size, type);
	if (error)
		return error;
	if (type >= MTRR_NUM_TYPES) {
		printk(KERN_WARNING "mtrr: type: %u invalid\n", type);
		return -EINVAL;
	}
	if (type == MTRR_TYPE_WRCOMB && !mtrr_have_wrcomb()) {
		printk(KERN_WARNING "mtrr: your processor doesn't support write-combining\n");
		return -ENOSYS;
	}
	if (!size) {
		printk(KERN_WARNING "mtrr: zero sized request\n");
		return -EINVAL;
	}
	// With 36 address bits, page number 0x1000000 is the first to hit the mask.
	if ((base | size) & (unsigned long)size_or_mask) {
		printk(KERN_WARNING "mtrr: base or size exceeds the MTRR width\n");
		return -EINVAL;
	}
	// Hotplug is held off first, then the mutex taken, in the same order as in mtrr_del_page. A
	// CPU arriving in mid-change could otherwise miss the new register value.
	get_online_cpus();
	mutex_lock(&mtrr_mutex);
	int ret = add_locked(base, size, type, increment);
	mutex_unlock(&mtrr_mutex);
	put_online_cpus();
	return ret;
}

int mtrr_add(unsigned long base, unsigned long size, unsigned int type, bool increment)
{
	if (mtrr_check(base, size))
		return -EINVAL;
	return mtrr_add_page(base >> PAGE_SHIFT, size >> PAGE_SHIFT, type, increment);
}
EXPORT_SYMBOL(mtrr_add);

// With reg at 0 or above, base and size are ignored, so callers that know the register pass zeros.
// A negative reg finds it by range.
int mtrr_del_page(int reg, unsigned long base, unsigned long size)
{
	if (!mtrr_if)
		return -ENXIO;
	get_online_cpus();
	mutex_lock(&mtrr_mutex);
	int ret = del_locked(reg, base, size);
	mutex_unlock(&mtrr_mutex);
	put_online_cpus();
	return ret;
}

int mtrr_del(int reg, unsigned long base, unsigned long size)
{
	if (mtrr_check(base, size))
		return -EINVAL;
	return mtrr_del_page(reg, base >> PAGE_SHIFT, size >> PAGE_SHIFT);
}
EXPORT_SYMBOL(mtrr_del);

void __init mtrr_bp_init(void)
{
	unsigned int phys_addr = 32;

	// vendor_interface reads the mtrr_ops table, so the vendor setup calls come before it.
	amd_init_mtrr();
	cyrix_init_mtrr();
	centaur_init_mtrr();

	mtrr_if = nullptr;
	if (cpu_has_mtrr) {
		mtrr_if = &generic_mtrr_ops;
		phys_addr = generic_phys_bits();
	} else if ((mtrr_if = vendor_interface())) {
		// Page numbers are limited to 20 bits here, which is 4 GB of addresses.
		size_or_mask = 0xfff00000;
		size_and_mask = 0;
	}
	// Only the generic interface programs the attribute table; without it the boot CPU
	// still must, or PAT stays on though unchecked, with the power-on table.
	if (mtrr_if != &generic_mtrr_ops)
		pat_init();
	if (!mtrr_if)
		return;

	if (mtrr_if == &generic_mtrr_ops) {
		u64 cap;
		rdmsrl(MTRRcap_MSR, cap);
		// The low byte of the capability register is the number of variable ranges.
		num_var_ranges = (unsigned int)(cap & 0xff);
		if (num_var_ranges > MAX_VAR_RANGES)
			num_var_ranges = MAX_VAR_RANGES;
	} else {
		num_var_ranges = mtrr_if->vendor == X86_VENDOR_AMD ? 2 : 8;
	}
	// A range already set at boot counts as one use, so a single delete can clear it.
	for (unsigned int i = 0; i < num_var_ranges; i++)
		mtrr_usage_table[i] = 1;

	if (mtrr_if->use_intel_if) {
		get_mtrr_state();
		// The clean-up comes after the register state is read, and set_all runs only when it
		// reports a change.
		if (mtrr_cleanup(phys_addr)) {
			changed_by_mtrr_cleanup = true;
			mtrr_if->set_all();
		}
	}
}

void mtrr_bp_restore(void)
{
	// Interfaces without use_intel_if get nothing reloaded here.
	if (!mtrr_if || !mtrr_if->use_intel_if)
		return;
	mtrr_if->set_all();
}
}
