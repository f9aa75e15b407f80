// VT-d DMA remapping brought up: the "intel_iommu=" option, the ranges no domain hands out,
// the units left alone, each unit's tables and invalidation, the identity domain and the
// firmware's reserved regions, translation switched on, the DMA-mapping and IOMMU API tables
// installed; and the units' state over suspend.
#include <asm/io_apic.h>
#include <quorv/bitops.h>
#include <quorv/bug.h>
#include <quorv/device.h>
#include <quorv/dma-mapping.h>
#include <quorv/dmar.h>
#include <quorv/dmi.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/interrupt.h>
#include <quorv/intel-iommu.h>
#include <quorv/iommu.h>
#include <quorv/irq.h>
#include <quorv/mmzone.h>
#include <quorv/pci.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/slub_def.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/sysdev.h>

#include "quirks.h"

namespace {

// Page frame numbers, both ends included: 0xfee00000 to 0xfeefffff.
constexpr unsigned long IOAPIC_RANGE_START = 0xfee00;
constexpr unsigned long IOAPIC_RANGE_END = 0xfeeff;
constexpr unsigned int PCI_CLASS_DISPLAY = 0x03;
constexpr unsigned int PCI_CLASS_ISA_BRIDGE = 0x060100;
constexpr u64 LPC_UNITY_END = 16ull << 20;
// Sizes both saved_regs and each unit's iommu_state buffer.
constexpr int DMAR_SAVED_REGS = 4;

bool is_gfx(pci_dev *pdev) { return (pdev->class_ >> 16) == PCI_CLASS_DISPLAY; }
bool is_azalia(pci_dev *pdev) { return pdev->vendor == 0x8086 && pdev->device == 0x3a3e; }

// Each PCI device, one reference held for the body.
template <typename Fn>
void for_each_pci(Fn fn)
{
	pci_dev *pdev = nullptr;
	// pci_get_device drops the reference on the device passed in and takes one on the next. A
	// return inside fn only moves on to the next device, so callers that must stop keep an error
	// flag.
	while ((pdev = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, pdev)))
		fn(pdev);
}

void firmware_bug(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void firmware_bug(const char *fmt, ...)
{
	char msg[160];
	va_list args;
	va_start(args, fmt);
	// Text beyond 159 characters is cut off. The result goes to WARN as an argument, not as a
	// format, so a percent sign in it is harmless.
	vsnprintf(msg, sizeof(msg), fmt, args);
	va_end(args);
	WARN(1, "%sBIOS vendor: %s; Ver: %s; Product Version: %s\n", msg, dmi_get_system_info(DMI_BIOS_VENDOR),
		dmi_get_system_info(DMI_BIOS_VERSION), dmi_get_system_info(DMI_PRODUCT_VERSION));
}

// Copes with either cache missing, so iommu_init_mempool can call it half way through; clearing
// the pointers makes a second call do nothing.
void iommu_exit_caches(void)
{
	if (iommu_devinfo_cache)
		kmem_cache_destroy(iommu_devinfo_cache);
	if (iommu_domain_cache)
		kmem_cache_destroy(iommu_domain_cache);
	iommu_devinfo_cache = iommu_domain_cache = nullptr;
}

int iommu_init_mempool(void)
{
	if (iommu_iova_cache_init()) {
		printk(KERN_ERR "Couldn't create iova cache\n");
		return -ENOMEM;
	}
	iommu_domain_cache = kmem_cache_create("iommu_domain", sizeof(dmar_domain), 0, SLAB_HWCACHE_ALIGN, nullptr);
	if (!iommu_domain_cache) {
		printk(KERN_ERR "Couldn't create iommu_domain cache\n");
		return -ENOMEM;
	}
	iommu_devinfo_cache =
		kmem_cache_create("iommu_devinfo", sizeof(device_domain_info), 0, SLAB_HWCACHE_ALIGN, nullptr);
	if (!iommu_devinfo_cache) {
		printk(KERN_ERR "Couldn't create devinfo cache\n");
		iommu_exit_caches();
		return -ENOMEM;
	}
	return 0;
}

// No DMA address may equal the I/O APIC's window or a device's registers (peer to peer).
int dmar_init_reserved_ranges(void)
{
	init_iova_domain(&reserved_iova_list, IOVA_PFN_32BIT);
	if (!reserve_iova(&reserved_iova_list, IOAPIC_RANGE_START, IOAPIC_RANGE_END)) {
		printk(KERN_ERR "Reserve IOAPIC range failed\n");
		return -ENODEV;
	}
	int err = 0;
	for_each_pci([&err](pci_dev *pdev) {
		for (int i = 0; i < DEVICE_COUNT_RESOURCE && !err; i++) {
			resource *r = &pdev->resource[i];
			// Unused entries and I/O port ranges are passed over; only memory can collide with a
			// DMA address.
			if (!r->start || !(r->flags & RES_TYPE_MEM))
				continue;
			// The resource's end is its last byte, so 0xfeb00000 to 0xfeb03fff reserves pages
			// 0xfeb00 to 0xfeb03.
			if (!reserve_iova(&reserved_iova_list, (unsigned long)(r->start >> VTD_PAGE_SHIFT),
					  (unsigned long)(r->end >> VTD_PAGE_SHIFT))) {
				printk(KERN_ERR "Reserve iova failed\n");
				err = -ENODEV;
			}
		}
	});
	return err;
}

// Units with nothing to translate are ignored; so are graphics-only units with "igfx_off".
void init_no_remapping_devices(void)
{
	dmar_drhd_unit *drhd;
	list_for_each_entry(drhd, &dmar_drhd_units, list) {
		// A catch-all unit serves devices it does not list, so an empty list says nothing about
		// it.
		if (drhd->include_all)
			continue;
		int i = 0;
		while (i < drhd->devices_cnt && !drhd->devices[i])
			i++;
		// No device was found in the list; a unit that lists none at all ends here too.
		if (i == drhd->devices_cnt)
			drhd->ignored = 1;
	}
	if (dmar_map_gfx)
		return;
	list_for_each_entry(drhd, &dmar_drhd_units, list) {
		if (drhd->ignored || drhd->include_all)
			continue;
		bool all_gfx = true;
		for (int i = 0; i < drhd->devices_cnt; i++)
			if (drhd->devices[i] && !is_gfx(drhd->devices[i]))
				all_gfx = false;
		if (!all_gfx)
			continue;
		// Ignoring the unit is not enough: its devices also get the dummy marker, by which
		// prepare_rmrr_maps knows to leave them out.
		drhd->ignored = 1;
		for (int i = 0; i < drhd->devices_cnt; i++)
			if (drhd->devices[i])
				drhd->devices[i]->dev.archdata.iommu = DUMMY_DEVICE_DOMAIN_INFO;
	}
}

template <typename Fn>
void for_each_active_iommu(Fn fn)
{
	dmar_drhd_unit *drhd;
	list_for_each_entry(drhd, &dmar_drhd_units, list)
		if (!drhd->ignored)
			fn(drhd->iommu);
}

// The Azalia audio device's isochronous unit needs its own TLB space from the firmware.
void check_tylersburg_isoch(void)
{
	pci_dev *pdev = pci_get_device(0x8086, 0x3a3e, nullptr);
	if (!pdev)
		return;
	// Only the presence of the device matters, so the reference is given back at once.
	pci_dev_put(pdev);
	pdev = pci_get_device(0x8086, 0x342e, nullptr);
	if (!pdev)
		return;
	u32 vtisochctrl;
	int err = pci_read_config_dword(pdev, 0x188, &vtisochctrl);
	pci_dev_put(pdev);
	// An unreadable register, or one with bit 0 set, calls for no action.
	if (err || (vtisochctrl & 1))
		return;
	// Bits 2 to 4 read directly as the number of entries: 0x10 is the recommended 16, while 0x08
	// brings the warning with 8.
	vtisochctrl &= 0x1c;
	if (vtisochctrl == 0x10)
		return;
	if (!vtisochctrl) {
		firmware_bug("Your BIOS is broken; DMA routed to ISOCH DMAR unit but no TLB space.\n");
		// With no TLB space the audio device gets the identity mapping instead. init_dmars tests
		// these flags after this check, so the bit takes effect in the same run.
		iommu_identity_mapping |= IDENTMAP_AZALIA;
		return;
	}
	printk(KERN_WARNING "DMAR: Recommended TLB entries for ISOCH unit is 16; your BIOS set %d\n", vtisochctrl);
}

// Maps one range of memory onto itself, end_pfn excluded. The result goes out through datax for
// si_domain_init to read, and is returned as well so that the walk can stop on an error.
int si_domain_work_fn(unsigned long start_pfn, unsigned long end_pfn, void *datax)
{
	int *ret = static_cast<int *>(datax);
	*ret = iommu_domain_identity_map(si_domain, (u64)start_pfn << VTD_PAGE_SHIFT, (u64)end_pfn << VTD_PAGE_SHIFT);
	return *ret;
}

// Builds si_domain and then puts into it the devices that iommu_should_identity_map picks. After
// the first failure the remaining devices are skipped and the error is returned.
int iommu_prepare_static_identity_mapping(int hw)
{
	int ret = si_domain_init(hw);
	if (ret)
		return -EFAULT;
	for_each_pci([&ret, hw](pci_dev *pdev) {
		if (ret || !iommu_should_identity_map(pdev, 1))
			return;
		printk(KERN_INFO "IOMMU: %s identity mapping for device %s\n", hw ? "hardware" : "software",
			pci_name(pdev));
		// Pass-through entries use no page table; the software variant walks the one-to-one table
		// that si_domain_init filled.
		ret = domain_add_dev_info(si_domain, pdev, hw ? CONTEXT_TT_PASS_THROUGH : CONTEXT_TT_MULTI_LEVEL);
	});
	return ret;
}

void prepare_rmrr_maps(void)
{
	printk(KERN_INFO "IOMMU: Setting RMRR:\n");
	dmar_rmrr_unit *rmrr;
	list_for_each_entry(rmrr, &dmar_rmrr_units, list) {
		for (int i = 0; i < rmrr->devices_cnt; i++) {
			pci_dev *pdev = rmrr->devices[i];
			if (!pdev || pdev->dev.archdata.iommu == DUMMY_DEVICE_DOMAIN_INFO)
				continue;
			// end_address is the region's last byte, while the callee takes an excluded end, hence
			// the + 1. A failure is logged and the other regions are still tried.
			if (iommu_prepare_identity_map(pdev, rmrr->base_address, rmrr->end_address + 1))
				printk(KERN_ERR "IOMMU: mapping reserved region failed\n");
		}
	}
}

void prepare_lpc_map(void)
{
	pci_dev *pdev = pci_get_class(PCI_CLASS_ISA_BRIDGE, nullptr);
	if (!pdev)
		return;
	printk(KERN_INFO "IOMMU: Prepare 0-16MiB unity mapping for LPC\n");
	// Excluded end again: 16 MiB covers pages 0 to 0xfff. Failure is not fatal.
	if (iommu_prepare_identity_map(pdev, 0, LPC_UNITY_END))
		printk(KERN_ERR "IOMMU: Failed to create 0-16MiB identity map; floppy might not work\n");
	pci_dev_put(pdev);
}

// The sequence that puts a unit to work, at start-up and on resume.
int start_unit(intel_iommu *iommu, bool interrupt)
{
	iommu_flush_write_buffer(iommu);
	// Only this step can fail. iommu_resume passes false, as the interrupt still exists and just
	// its registers need restoring.
	if (interrupt) {
		int ret = dmar_set_interrupt(iommu);
		if (ret)
			return ret;
	}
	// The new root table comes first, then the flush of contexts and of the IOTLB, then
	// translation. Enabled earlier, the unit could act on entries cached from before.
	iommu_set_root_entry(iommu);
	iommu->flush.flush_context(iommu, 0, 0, 0, DMA_CCMD_GLOBAL_INVL);
	iommu->flush.flush_iotlb(iommu, 0, 0, 0, DMA_TLB_GLOBAL_FLUSH);
	iommu_enable_translation(iommu);
	iommu_disable_protect_mem_regions(iommu);
	return 0;
}

sysdev_class iommu_sysclass = {
	.name = "iommu",
	.drivers = {},
	.shutdown = nullptr,
	.suspend = iommu_suspend,
	.resume = iommu_resume,
	.kset = {},
};

sys_device device_iommu = {.id = 0, .cls = &iommu_sysclass, .kobj = {}};

void init_iommu_sysfs(void)
{
	// A failure here goes unreported: remapping works on, but the suspend and resume hooks are not
	// registered.
	if (sysdev_class_register(&iommu_sysclass))
		return;
	if (sysdev_register(&device_iommu))
		sysdev_class_unregister(&iommu_sysclass);
}

// The position in this array is also the position in iommu_state, so suspend and resume must walk
// it alike.
const unsigned int saved_regs[DMAR_SAVED_REGS] = {DMAR_FECTL_REG, DMAR_FEDATA_REG, DMAR_FEADDR_REG, DMAR_FEUADDR_REG};

void free_unit_irq(intel_iommu *iommu)
{
	if (!iommu->irq)
		return;
	// The handler is removed before the number is given back; irq is then 0, which
	// dmar_set_interrupt reads as "none yet".
	free_irq(iommu->irq, iommu);
	set_irq_data(iommu->irq, nullptr);
	destroy_irq(iommu->irq);
	iommu->irq = 0;
}

}  // namespace

extern "C" {

// Cleared by "igfx_off"; init_no_remapping_devices then leaves graphics-only units alone.
int dmar_map_gfx = 1;
int dmar_forcedac;
int intel_iommu_strict;
// Holds for all units together: init_dmars clears it when a single active unit lacks pass-through.
int hw_pass_through = 1;
// A set of IDENTMAP_ bits; zero means that no device is identity mapped through si_domain.
int iommu_identity_mapping;
dmar_domain *si_domain;
// Filled once by dmar_init_reserved_ranges, and released again if start-up fails after that.
iova_domain reserved_iova_list;
int rwbf_quirk;

// Chipsets whose units do not report that their write buffer must be flushed.
void quirk_iommu_rwbf(pci_dev *) { rwbf_quirk = 1; }

// Takes a comma-separated list such as "on,strict". Words it does not know are skipped silently,
// and a later word overrides an earlier one.
int intel_iommu_setup(char *str)
{
	if (!str || !*str)
		return -EINVAL;
	while (*str) {
		// Only the prefix is compared, so anything that starts with "on" counts as "on".
		if (!strncmp(str, "on", 2)) {
			dmar_disabled = 0;
			printk(KERN_INFO "Intel-IOMMU: enabled\n");
		} else if (!strncmp(str, "off", 3)) {
			dmar_disabled = 1;
			printk(KERN_INFO "Intel-IOMMU: disabled\n");
		} else if (!strncmp(str, "igfx_off", 8)) {
			dmar_map_gfx = 0;
			printk(KERN_INFO "Intel-IOMMU: disable GFX device mapping\n");
		} else if (!strncmp(str, "forcedac", 8)) {
			printk(KERN_INFO "Intel-IOMMU: Forcing DAC for PCI devices\n");
			dmar_forcedac = 1;
		} else if (!strncmp(str, "strict", 6)) {
			printk(KERN_INFO "Intel-IOMMU: disable batched IOTLB flush\n");
			intel_iommu_strict = 1;
		}
		// Jumps to the next comma and over any run of them, so "on,,strict" works and the loop
		// always advances.
		str += strcspn(str, ",");
		while (*str == ',')
			str++;
	}
	return 1;
}

int identity_mapping(pci_dev *pdev)
{
	// Until si_domain exists, a device without a domain would compare equal to a null si_domain.
	if (!iommu_identity_mapping || !si_domain)
		return 0;
	return find_dev_domain(pdev) == si_domain;
}

// The device-specific bits win before the general rules. startup is nonzero while init_dmars runs,
// when the device's DMA mask is not consulted.
int iommu_should_identity_map(pci_dev *pdev, int startup)
{
	if ((iommu_identity_mapping & IDENTMAP_AZALIA) && is_azalia(pdev))
		return 1;
	if ((iommu_identity_mapping & IDENTMAP_GFX) && is_gfx(pdev))
		return 1;
	if (!(iommu_identity_mapping & IDENTMAP_ALL))
		return 0;
	// Conventional devices qualify only directly on a root bus, and bridges not at all: devices
	// behind a bridge can share its source id, so they cannot be given separate domains.
	if (!pdev->is_pcie) {
		if (!pci_is_root_bus(pdev->bus))
			return 0;
		if ((pdev->class_ >> 8) == PCI_CLASS_BRIDGE_PCI)
			return 0;
	} else if (pdev->pcie_type == PCI_EXP_TYPE_PCI_BRIDGE) {
		return 0;
	}
	if (startup)
		return 1;
	// After start-up, a device limited to 32 bits is refused, as it could not reach memory above 4
	// GiB by its physical address.
	return *pdev->dev.dma_mask > DMA_BIT_MASK(32);
}

// end is excluded and must lie above start. DMA addresses equal physical ones over the whole pages
// that the range touches.
int iommu_domain_identity_map(dmar_domain *domain, u64 start, u64 end)
{
	unsigned long first = (unsigned long)(start >> VTD_PAGE_SHIFT);
	unsigned long last = (unsigned long)((end - 1) >> VTD_PAGE_SHIFT);
	// Reserving the range keeps the allocator from handing out the same addresses for ordinary
	// mappings later.
	if (!reserve_iova(&domain->iovad, first, last)) {
		printk(KERN_ERR "IOMMU: reserve iova failed\n");
		return -ENOMEM;
	}
	// Whatever was there is replaced by the identity.
	dma_pte_clear_range(domain, first, last);
	return __domain_mapping(domain, first, nullptr, first, last - first + 1, (int)(DMA_PTE_READ | DMA_PTE_WRITE));
}

// Gives the device a domain in which the range maps to itself, then points its context entry at
// that domain. The range is checked first, as it may come from firmware tables.
int iommu_prepare_identity_map(pci_dev *pdev, u64 start, u64 end)
{
	dmar_domain *domain = get_domain_for_dev(pdev, DEFAULT_DOMAIN_ADDRESS_WIDTH);
	if (!domain)
		return -ENOMEM;
	// Under hardware pass-through the unit does not translate for these devices, so a mapping
	// would have no effect.
	if (domain == si_domain && hw_pass_through) {
		printk(KERN_INFO "Ignoring identity map for HW passthrough device %s [0x%Lx - 0x%Lx]\n",
			pci_name(pdev), (unsigned long long)start, (unsigned long long)end);
		return 0;
	}
	printk(KERN_INFO "IOMMU: Setting identity map for device %s [0x%Lx - 0x%Lx]\n", pci_name(pdev),
		(unsigned long long)start, (unsigned long long)end);
	int ret = -EIO;
	int width = agaw_to_width(domain->agaw);
	if (end < start) {
		firmware_bug("Your BIOS is broken; RMRR ends before it starts!\n");
	} else if (width < 64 && end >> width) {
		char msg[96];
		snprintf(msg, sizeof(msg), "Your BIOS is broken; RMRR exceeds permitted address width (%d bits)\n", width);
		firmware_bug("%s", msg);
	} else {
		ret = iommu_domain_identity_map(domain, start, end);
		if (!ret)
			ret = domain_context_mapping(domain, pdev, CONTEXT_TT_MULTI_LEVEL);
		if (!ret)
			return 0;
	}
	// Reached by a refused range as well as by a failed mapping.
	domain_exit(domain);
	return ret;
}

int si_domain_init(int hw)
{
	si_domain = alloc_domain();
	if (!si_domain)
		return -EFAULT;
	int ret = 0;
	// The domain is attached to each active unit before its own set-up, since one domain serves
	// devices behind all of them.
	for_each_active_iommu([&ret](intel_iommu *iommu) {
		if (!ret && iommu_attach_domain(si_domain, iommu))
			ret = -EFAULT;
	});
	if (!ret && md_domain_init(si_domain, DEFAULT_DOMAIN_ADDRESS_WIDTH))
		ret = -EFAULT;
	// Clearing the pointer matters: identity_mapping and others compare against si_domain.
	if (ret) {
		domain_exit(si_domain);
		si_domain = nullptr;
		return ret;
	}
	si_domain->flags = DOMAIN_FLAG_STATIC_IDENTITY;
	// With pass-through no page tables are needed, so the walk over memory is left out.
	if (hw)
		return 0;
	work_with_active_regions(0, si_domain_work_fn, &ret);
	return ret;
}

// Undoes the set-up of one unit at whatever stage it stopped: missing tables, interrupt or
// translation are each tested for. The intel_iommu itself is left for the caller to free.
void free_dmar_iommu(intel_iommu *iommu)
{
	if (iommu->domain_ids) {
		unsigned long ndomains = cap_ndoms(iommu->cap);
		unsigned long i;
		for_each_set_bit(i, iommu->domain_ids, ndomains) {
			dmar_domain *domain = iommu->domains[i];
			clear_bit((long)i, iommu->domain_ids);
			if (!domain)
				continue;
			unsigned long flags;
			spin_lock_irqsave(&domain->iommu_lock, flags);
			// A domain may span several units; it is torn down only when the last of them lets go,
			// with the count changed under its lock.
			bool last = --domain->iommu_count <= 0;
			spin_unlock_irqrestore(&domain->iommu_lock, flags);
			if (!last)
				continue;
			if (domain->flags & DOMAIN_FLAG_VIRTUAL_MACHINE)
				vm_domain_exit(domain);
			else
				domain_exit(domain);
		}
	}
	// Translation goes off before the context tables are freed below, as the unit would otherwise
	// still read them.
	if (iommu->gcmd & DMA_GCMD_TE)
		iommu_disable_translation(iommu);
	free_unit_irq(iommu);
	kfree(iommu->domains);
	kfree(iommu->domain_ids);
	iommu->domains = nullptr;
	iommu->domain_ids = nullptr;
	if (g_iommus) {
		g_iommus[iommu->seq_id] = nullptr;
		// The array is shared, so it goes only with the last unit in it. The pointer is then
		// cleared, which makes the kfree in init_dmars harmless.
		bool empty = true;
		for (int i = 0; i < g_num_of_iommus; i++)
			if (g_iommus[i])
				empty = false;
		if (empty) {
			kfree(g_iommus);
			g_iommus = nullptr;
		}
	}
	free_context_table(iommu);
}

// Allocates for all units first, then chooses the invalidation method, then builds the mappings,
// and only then switches translation on. Any failure with ret set leads to one exit that takes
// down the active units.
int init_dmars(void)
{
	int ret = 0;
	g_num_of_iommus = 0;
	dmar_drhd_unit *drhd;
	// Ignored units are counted too; their slots in g_iommus simply stay null.
	list_for_each_entry(drhd, &dmar_drhd_units, list)
		g_num_of_iommus++;
	g_iommus = static_cast<intel_iommu **>(kcalloc((size_t)g_num_of_iommus, sizeof(intel_iommu *), GFP_KERNEL));
	if (!g_iommus) {
		printk(KERN_ERR "Allocating global iommu array failed\n");
		return -ENOMEM;
	}
	deferred_flush = static_cast<deferred_flush_tables *>(
		kzalloc((size_t)g_num_of_iommus * sizeof(deferred_flush_tables), GFP_KERNEL));
	if (!deferred_flush) {
		kfree(g_iommus);
		g_iommus = nullptr;
		return -ENOMEM;
	}
	list_for_each_entry(drhd, &dmar_drhd_units, list) {
		if (drhd->ignored)
			continue;
		intel_iommu *iommu = drhd->iommu;
		g_iommus[iommu->seq_id] = iommu;
		ret = iommu_init_domains(iommu);
		if (ret)
			goto error;
		iommu->root_entry = static_cast<root_entry *>(alloc_pgtable_page());
		if (!iommu->root_entry) {
			printk(KERN_ERR "IOMMU: allocate root entry failed\n");
			ret = -ENOMEM;
			goto error;
		}
		// Identity mapping falls back to software tables for all devices, because si_domain is
		// shared between units.
		if (!ecap_pass_through(iommu->ecap))
			hw_pass_through = 0;
	}
	// Queued invalidation the firmware left on is switched off before ours takes over.
	for_each_active_iommu([](intel_iommu *iommu) {
		// A unit whose queue was already set up by this kernel keeps it.
		if (iommu->qi)
			return;
		// Old faults are reported and cleared first; -1 stands for no interrupt.
		dmar_fault(-1, iommu);
		dmar_disable_qi(iommu);
	});
	list_for_each_entry(drhd, &dmar_drhd_units, list) {
		if (drhd->ignored)
			continue;
		intel_iommu *iommu = drhd->iommu;
		// Zero means success, so this branch is the fallback. The two kinds of flush function are
		// interchangeable, and the rest of the code calls them through iommu->flush.
		if (dmar_enable_qi(iommu)) {
			iommu->flush.flush_context = __iommu_flush_context;
			iommu->flush.flush_iotlb = __iommu_flush_iotlb;
			printk(KERN_INFO "IOMMU 0x%Lx: using Register based invalidation\n",
				(unsigned long long)drhd->reg_base_addr);
		} else {
			iommu->flush.flush_context = qi_flush_context;
			iommu->flush.flush_iotlb = qi_flush_iotlb;
			printk(KERN_INFO "IOMMU 0x%Lx: using Queued invalidation\n", (unsigned long long)drhd->reg_base_addr);
		}
	}
	if (iommu_pass_through)
		iommu_identity_mapping |= IDENTMAP_ALL;
	check_tylersburg_isoch();
	if (iommu_identity_mapping) {
		ret = iommu_prepare_static_identity_mapping(hw_pass_through);
		if (ret) {
			printk(KERN_CRIT "Failed to setup IOMMU pass-through\n");
			goto error;
		}
	}
	// These maps must exist before translation starts, or DMA that is already going on in those
	// regions would fault.
	prepare_rmrr_maps();
	prepare_lpc_map();
	list_for_each_entry(drhd, &dmar_drhd_units, list) {
		if (drhd->ignored)
			continue;
		ret = start_unit(drhd->iommu, true);
		if (ret)
			goto error;
	}
	return 0;
error:
	list_for_each_entry(drhd, &dmar_drhd_units, list)
		if (!drhd->ignored && drhd->iommu) {
			free_dmar_iommu(drhd->iommu);
			free_iommu(drhd->iommu);
			drhd->iommu = nullptr;
			// Marked ignored so that later walks over the units do not touch the pointer cleared
			// above.
			drhd->ignored = 1;
		}
	kfree(g_iommus);
	g_iommus = nullptr;
	kfree(deferred_flush);
	deferred_flush = nullptr;
	return ret;
}

int intel_iommu_init(void)
{
	if (dmar_table_init())
		return -ENODEV;
	if (dmar_dev_scope_init())
		return -ENODEV;
	// Tested after the tables are parsed, so the unit list is built even with DMA remapping
	// switched off.
	if (no_iommu || dmar_disabled)
		return -ENODEV;
	if (iommu_init_mempool())
		return -ENODEV;
	if (dmar_init_reserved_ranges()) {
		put_iova_domain(&reserved_iova_list);
		iommu_exit_caches();
		return -ENODEV;
	}
	init_no_remapping_devices();
	int ret = init_dmars();
	if (ret) {
		printk(KERN_ERR "IOMMU: dmar init failed\n");
		put_iova_domain(&reserved_iova_list);
		iommu_exit_caches();
		return ret;
	}
	printk(KERN_INFO "PCI-DMA: Intel(R) Virtualization Technology for Directed I/O\n");
	force_iommu = 1;
	// Switched over only now: mappings made before this point do not go through the remapping
	// code.
	dma_ops = &intel_dma_ops;
	init_iommu_sysfs();
	register_iommu(&intel_iommu_ops);
	bus_register_notifier(&pci_bus_type, &device_nb);
	return 0;
}

// Works in separate passes: allocate for all units, flush all, then stop and save each. A lack of
// memory is thus found while all units are still running.
int iommu_suspend(sys_device *, pm_message)
{
	bool failed = false;
	for_each_active_iommu([&failed](intel_iommu *iommu) {
		iommu->iommu_state = static_cast<u32 *>(kzalloc(DMAR_SAVED_REGS * sizeof(u32), GFP_ATOMIC));
		if (!iommu->iommu_state)
			failed = true;
	});
	if (failed) {
		// Buffers that were obtained are given back; for the others kfree gets null.
		for_each_active_iommu([](intel_iommu *iommu) {
			kfree(iommu->iommu_state);
			iommu->iommu_state = nullptr;
		});
		return -ENOMEM;
	}
	for_each_active_iommu([](intel_iommu *iommu) {
		iommu->flush.flush_context(iommu, 0, 0, 0, DMA_CCMD_GLOBAL_INVL);
		iommu->flush.flush_iotlb(iommu, 0, 0, 0, DMA_TLB_GLOBAL_FLUSH);
	});
	for_each_active_iommu([](intel_iommu *iommu) {
		// Translation stops before the registers are saved; the fault interrupt's set-up is not
		// kept anywhere else.
		iommu_disable_translation(iommu);
		unsigned long flag;
		spin_lock_irqsave(&iommu->register_lock, flag);
		for (int i = 0; i < DMAR_SAVED_REGS; i++)
			iommu->iommu_state[i] = dmar_readl(iommu->reg, saved_regs[i]);
		spin_unlock_irqrestore(&iommu->register_lock, flag);
	});
	return 0;
}

int iommu_resume(sys_device *)
{
	for_each_active_iommu([](intel_iommu *iommu) {
		// Has to come before start_unit, whose flushes go through the queue on these units and
		// would otherwise wait for a queue that is off.
		if (iommu->qi)
			dmar_reenable_qi(iommu);
	});
	for_each_active_iommu([](intel_iommu *iommu) {
		start_unit(iommu, false);
		// No saved registers, so there is nothing to write back or free.
		if (!iommu->iommu_state)
			return;
		unsigned long flag;
		spin_lock_irqsave(&iommu->register_lock, flag);
		for (int i = 0; i < DMAR_SAVED_REGS; i++)
			dmar_writel(iommu->reg, saved_regs[i], iommu->iommu_state[i]);
		spin_unlock_irqrestore(&iommu->register_lock, flag);
		kfree(iommu->iommu_state);
		// Cleared so that the freed buffer is not used by a later resume.
		iommu->iommu_state = nullptr;
	});
	return 0;
}

}  // extern "C"

// The handler gets the text after the equals sign, before intel_iommu_init acts on the flags it
// sets.
__setup("intel_iommu=", intel_iommu_setup);
