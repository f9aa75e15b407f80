// Remapping domains and the devices in them: domain ids of each unit, the root and context
// tables that tie a device (or the bridge that stands for it) to its domain's page table, the
// records of devices in domains, and domains made, found and taken down.
#include <quorv/bitops.h>
#include <quorv/bug.h>
#include <quorv/dmar.h>
#include <quorv/errno.h>
#include <quorv/intel-iommu.h>
#include <quorv/pci.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/string.h>

#include "pci_internal.h"

extern "C" {

// Records which domain a device is in three ways: in the unit's context entry, in a
// device_domain_info on the domain's list and the global list, and in the device's archdata.iommu.
// The DMA path enters through get_valid_domain_for_dev, which lists the record first and writes
// the context after; domain_add_dev_info works the other way round. device_domain_lock guards the
// lists, and a unit's lock guards its ids and context tables. The unit's lock may be held while
// device_domain_lock is taken, so code here releases device_domain_lock before taking a unit's
// lock.
intel_iommu **g_iommus;
int g_num_of_iommus;
LIST_HEAD(device_domain_list);
DEFINE_SPINLOCK(device_domain_lock);
kmem_cache *iommu_domain_cache;
kmem_cache *iommu_devinfo_cache;

}  // extern "C"

namespace {

inline bool root_present(const root_entry *root) { return root->val & 1; }
inline context_entry *root_context(const root_entry *root)
{
	return static_cast<context_entry *>(__va((unsigned long)(root->val & VTD_PAGE_MASK)));
}
inline bool context_present(const context_entry *c) { return c->lo & 1; }

void iommu_flush_cache(intel_iommu *iommu, void *addr, unsigned int size)
{
	// A unit that snoops the CPU caches sees the write by itself; for others the lines must be
	// flushed to memory.
	if (!ecap_coherent(iommu->ecap))
		iommu_flush_cpu_cache(addr, size);
}

// The bus's context entry, its table made when missing; null without memory.
context_entry *device_to_context_entry(intel_iommu *iommu, u8 bus, u8 devfn)
{
	root_entry *root = &iommu->root_entry[bus];
	if (!root_present(root)) {
		void *table = alloc_pgtable_page();
		if (!table)
			return nullptr;
		// The empty table is flushed before the root entry points to it, so the unit cannot follow
		// a present root entry into stale memory. The caller holds the unit's lock, which keeps
		// two callers from both making the table.
		iommu_flush_cache(iommu, table, VTD_PAGE_SIZE);
		root->val = (u64)__pa(table) | 1;
		iommu_flush_cache(iommu, root, sizeof(*root));
	}
	return &root_context(root)[devfn];
}

bool is_pcie_bridge(pci_dev *dev) { return dev->is_pcie; }

device_domain_info *alloc_devinfo_mem(void)
{
	return static_cast<device_domain_info *>(iommu_kmem_cache_alloc(iommu_devinfo_cache));
}

void free_devinfo_mem(device_domain_info *info) { kmem_cache_free(iommu_devinfo_cache, info); }

// The record of (segment, bus, devfn) in the global list; the caller holds device_domain_lock.
device_domain_info *find_info(int segment, u8 bus, u8 devfn)
{
	device_domain_info *info;
	list_for_each_entry(info, &device_domain_list, global)
		if (info->segment == segment && info->bus == bus && info->devfn == devfn)
			return info;
	return nullptr;
}

int pci_segment(pci_dev *) { return 0; }

// Each step of the walk from a device's parent bridge up to the PCIe-to-PCI bridge above it,
// and that bridge as the source its requests carry.
template <typename Fn>
int for_each_dependent_bridge(pci_dev *pdev, Fn fn)
{
	// Without such a bridge the device's requests carry its own id, and there is nothing further
	// to visit.
	pci_dev *tmp = pci_find_upstream_pcie_bridge(pdev);
	if (!tmp)
		return 0;
	// Visits the bridges strictly below tmp, which is handled after the loop. A nonzero result
	// from fn stops the walk and is returned.
	for (pci_dev *parent = pdev->bus->self; parent != tmp; parent = parent->bus->self) {
		int ret = fn((u8)parent->bus->number, (u8)parent->devfn);
		if (ret)
			return ret;
	}
	// A PCIe bridge issues requests for the devices behind it with its secondary bus number and
	// devfn 0, so a bridge leading to bus 5 is visited as (5, 0). A conventional bridge uses its
	// own bus and devfn.
	if (is_pcie_bridge(tmp))
		return fn((u8)tmp->subordinate->number, (u8)0);
	return fn((u8)tmp->bus->number, (u8)tmp->devfn);
}

// The ids the unit holds for this domain, its first free one otherwise (-1 for none).
int unit_domain_id(intel_iommu *iommu, dmar_domain *domain)
{
	unsigned long ndomains = cap_ndoms(iommu->cap);
	unsigned long num;
	// An id already held is reused, so several devices of one domain behind this unit share it.
	// The caller holds the unit's lock, which makes finding and claiming a free bit one step.
	for_each_set_bit(num, iommu->domain_ids, ndomains)
		if (iommu->domains[num] == domain)
			return (int)num;
	num = find_first_zero_bit(iommu->domain_ids, ndomains);
	if (num >= ndomains)
		return -1;
	set_bit((long)num, iommu->domain_ids);
	iommu->domains[num] = domain;
	return (int)num;
}

bool use_dev_iotlb(dmar_domain *domain, intel_iommu *iommu, u8 bus, u8 devfn)
{
	// Device-side caches are invalidated through the queued interface, so a unit without it cannot
	// use them.
	if (!ecap_dev_iotlb_support(iommu->ecap) || !iommu->qi)
		return false;
	unsigned long flags;
	spin_lock_irqsave(&device_domain_lock, flags);
	device_domain_info *found = nullptr, *info;
	// Only a record already on the domain's list can be found, so the device has to be listed
	// before its context is written for this to succeed.
	list_for_each_entry(info, &domain->devices, link)
		if (info->bus == bus && info->devfn == devfn) {
			found = info;
			break;
		}
	spin_unlock_irqrestore(&device_domain_lock, flags);
	// A record with no device stands for a bridge and has no cache of its own.
	if (!found || !found->dev)
		return false;
	if (!pci_find_ext_capability(found->dev, PCI_EXT_CAP_ID_ATS))
		return false;
	if (!dmar_find_matched_atsr_unit(found->dev))
		return false;
	// Marks the record as accepted: iommu_enable_dev_iotlb and iommu_flush_dev_iotlb both pass
	// over records where this is null.
	found->iommu = iommu;
	return true;
}

void iommu_enable_dev_iotlb(dmar_domain *domain, u8 bus, u8 devfn)
{
	unsigned long flags;
	spin_lock_irqsave(&device_domain_lock, flags);
	device_domain_info *info;
	pci_dev *dev = nullptr;
	list_for_each_entry(info, &domain->devices, link)
		if (info->bus == bus && info->devfn == devfn && info->iommu && info->dev) {
			dev = info->dev;
			break;
		}
	// The lock is needed for the list walk only; it is released before the device itself is
	// touched.
	spin_unlock_irqrestore(&device_domain_lock, flags);
	if (dev)
		pci_enable_ats(dev, VTD_PAGE_SHIFT);
}

void attach_unit_bit(dmar_domain *domain, intel_iommu *iommu)
{
	unsigned long flags;
	spin_lock_irqsave(&domain->iommu_lock, flags);
	// One domain may be written into several contexts of the same unit, so the test lets the unit
	// count once.
	if (!(domain->iommu_bmp & (1UL << iommu->seq_id))) {
		domain->iommu_bmp |= 1UL << iommu->seq_id;
		domain->iommu_count++;
		domain_update_iommu_cap(domain);
	}
	spin_unlock_irqrestore(&domain->iommu_lock, flags);
}

void detach_unit_bit(dmar_domain *domain, intel_iommu *iommu)
{
	unsigned long flags;
	spin_lock_irqsave(&domain->iommu_lock, flags);
	// A unit whose bit is already clear is left alone, so repeated calls do not drive the count
	// below its true value.
	if (domain->iommu_bmp & (1UL << iommu->seq_id)) {
		domain->iommu_bmp &= ~(1UL << iommu->seq_id);
		domain->iommu_count--;
		domain_update_iommu_cap(domain);
	}
	spin_unlock_irqrestore(&domain->iommu_lock, flags);
}

void iommu_detach_dependent_devices(intel_iommu *iommu, pci_dev *pdev)
{
	for_each_dependent_bridge(pdev, [iommu](u8 bus, u8 devfn) {
		iommu_detach_dev(iommu, bus, devfn);
		return 0;
	});
}

// The one address-space set-up of every kind of domain.
int init_address_space(dmar_domain *domain, int guest_width, int adjust_width)
{
	init_iova_domain(&domain->iovad, IOVA_PFN_32BIT);
	// Reserved addresses are marked as taken in the new domain, so that no mapping is ever placed
	// on them.
	copy_reserved_iova(&reserved_iova_list, &domain->iovad);
	domain->gaw = guest_width;
	domain->agaw = width_to_agaw(adjust_width > 64 ? 64 : adjust_width);
	INIT_LIST_HEAD(&domain->devices);
	return 0;
}

int guest_width_to_adjusted_width(int gaw)
{
	// Rounds up to 12 offset bits plus whole levels of 9 bits each. A width of 48 stays 48, as 36
	// % 9 is 0; 40 leaves 1 and becomes 40 + 9 - 1 = 48; 64 would become 66 and is capped at 64.
	int r = (gaw - 12) % 9;
	int agaw = r ? gaw + 9 - r : gaw;
	return agaw > 64 ? 64 : agaw;
}

}  // namespace

extern "C" {

intel_iommu *device_to_iommu(int segment, u8 bus, u8 devfn)
{
	dmar_drhd_unit *drhd;
	// Units that name their devices are searched first. The unit that takes everything else on the
	// segment is considered only afterwards, as it would otherwise claim devices listed under
	// another unit.
	list_for_each_entry(drhd, &dmar_drhd_units, list) {
		if (drhd->ignored || drhd->segment != segment)
			continue;
		for (int i = 0; i < drhd->devices_cnt; i++) {
			pci_dev *dev = drhd->devices[i];
			if (!dev)
				continue;
			if (dev->bus->number == bus && dev->devfn == devfn)
				return drhd->iommu;
			// A listed bridge covers the buses below it: with secondary bus 2 and subordinate bus
			// 5 it matches buses 2 to 5.
			if (dev->subordinate && dev->subordinate->secondary <= bus && bus <= dev->subordinate->subordinate)
				return drhd->iommu;
		}
	}
	list_for_each_entry(drhd, &dmar_drhd_units, list)
		if (!drhd->ignored && drhd->segment == segment && drhd->include_all)
			return drhd->iommu;
	return nullptr;
}

int iommu_init_domains(intel_iommu *iommu)
{
	unsigned long ndomains = cap_ndoms(iommu->cap);
	// Rounded up to whole words: 256 domains need 4 words of 64 bits, and 257 would need 5.
	unsigned long words = (ndomains + BITS_PER_LONG - 1) / BITS_PER_LONG;
	iommu->domain_ids = static_cast<unsigned long *>(kcalloc(words, sizeof(unsigned long), GFP_KERNEL));
	if (!iommu->domain_ids) {
		printk(KERN_ERR "Allocating domain id array failed\n");
		return -ENOMEM;
	}
	iommu->domains = static_cast<dmar_domain **>(kcalloc(ndomains, sizeof(dmar_domain *), GFP_KERNEL));
	if (!iommu->domains) {
		printk(KERN_ERR "Allocating domain array failed\n");
		// The pointer is cleared along with the memory, so the unit is not left with a dangling
		// bitmap.
		kfree(iommu->domain_ids);
		iommu->domain_ids = nullptr;
		return -ENOMEM;
	}
	spin_lock_init(&iommu->lock);
	// Caching-mode units take id 0 for entries not yet valid.
	if (cap_caching_mode(iommu->cap))
		set_bit(0, iommu->domain_ids);
	return 0;
}

// For domains tied to a single unit. It also sets the unit's bit in iommu_bmp, which domain_init
// relies on to find that unit.
int iommu_attach_domain(dmar_domain *domain, intel_iommu *iommu)
{
	unsigned long ndomains = cap_ndoms(iommu->cap);
	unsigned long flags;
	spin_lock_irqsave(&iommu->lock, flags);
	unsigned long num = find_first_zero_bit(iommu->domain_ids, ndomains);
	// The search returns the limit itself, or more, when no bit is clear.
	if (num >= ndomains) {
		spin_unlock_irqrestore(&iommu->lock, flags);
		printk(KERN_ERR "IOMMU: no free domain ids\n");
		return -ENOMEM;
	}
	domain->id = (int)num;
	set_bit((long)num, iommu->domain_ids);
	domain->iommu_bmp |= 1UL << iommu->seq_id;
	iommu->domains[num] = domain;
	spin_unlock_irqrestore(&iommu->lock, flags);
	return 0;
}

void iommu_detach_domain(dmar_domain *domain, intel_iommu *iommu)
{
	unsigned long ndomains = cap_ndoms(iommu->cap);
	unsigned long flags;
	spin_lock_irqsave(&iommu->lock, flags);
	unsigned long num;
	// Only the id is released; iommu_bmp keeps its bit. A domain with no id on this unit is simply
	// not found.
	for_each_set_bit(num, iommu->domain_ids, ndomains) {
		if (iommu->domains[num] == domain) {
			clear_bit((long)num, iommu->domain_ids);
			iommu->domains[num] = nullptr;
			break;
		}
	}
	spin_unlock_irqrestore(&iommu->lock, flags);
}

dmar_domain *alloc_domain(void)
{
	auto *domain = static_cast<dmar_domain *>(iommu_kmem_cache_alloc(iommu_domain_cache));
	if (!domain)
		return nullptr;
	// Cached memory may hold old contents. Zeroing gives no flags, no units and a null pgd, and
	// the teardown functions depend on that for a domain that was never finished.
	memset(domain, 0, sizeof(*domain));
	spin_lock_init(&domain->iommu_lock);
	INIT_LIST_HEAD(&domain->devices);
	return domain;
}

void free_domain_mem(dmar_domain *domain) { kmem_cache_free(iommu_domain_cache, domain); }

void domain_update_iommu_cap(dmar_domain *domain)
{
	// Starts from yes and lets each attached unit veto, so one unit without a feature switches it
	// off for the whole domain. With no unit attached both stay 1.
	domain->iommu_coherency = 1;
	domain->iommu_snooping = 1;
	for (int i = 0; i < g_num_of_iommus; i++) {
		if (!(domain->iommu_bmp & (1UL << i)) || !g_iommus[i])
			continue;
		if (!ecap_coherent(g_iommus[i]->ecap))
			domain->iommu_coherency = 0;
		if (!ecap_sc_support(g_iommus[i]->ecap))
			domain->iommu_snooping = 0;
	}
}

intel_iommu *domain_get_iommu(dmar_domain *domain)
{
	// These two kinds may span several units, so asking for the one unit is a bug.
	BUG_ON(domain->flags & (DOMAIN_FLAG_VIRTUAL_MACHINE | DOMAIN_FLAG_STATIC_IDENTITY));
	if (!domain->iommu_bmp)
		return nullptr;
	// The lowest set bit is the unit's index: 0b100 selects g_iommus[2].
	return g_iommus[__builtin_ctzl(domain->iommu_bmp)];
}

int domain_init(dmar_domain *domain, int guest_width)
{
	// Needs iommu_attach_domain to have run, as the unit is taken from iommu_bmp.
	intel_iommu *iommu = domain_get_iommu(domain);
	if (guest_width > cap_mgaw(iommu->cap))
		guest_width = cap_mgaw(iommu->cap);
	int adjust_width = guest_width_to_adjusted_width(guest_width);
	// Done before the first possible failure, so domain_exit always finds an initialised address
	// space after an error here.
	init_address_space(domain, guest_width, adjust_width);
	int agaw = width_to_agaw(adjust_width);
	unsigned long sagaw = cap_sagaw(iommu->cap);
	// Bit n of sagaw says the unit supports agaw n. If the wanted one is missing, the next larger
	// supported one is taken: wanted 1 with sagaw 0b100 gives 2. If nothing larger is supported,
	// the domain cannot be used on this unit.
	if (!(sagaw & (1UL << agaw))) {
		while (agaw < 5 && !(sagaw & (1UL << agaw)))
			agaw++;
		if (agaw >= 5)
			return -ENODEV;
	}
	domain->agaw = agaw;
	domain->iommu_coherency = ecap_coherent(iommu->ecap) ? 1 : 0;
	domain->iommu_snooping = ecap_sc_support(iommu->ecap) ? 1 : 0;
	domain->iommu_count = 1;
	domain->pgd = static_cast<dma_pte *>(alloc_pgtable_page());
	if (!domain->pgd)
		return -ENOMEM;
	iommu_flush_cache(iommu, domain->pgd, VTD_PAGE_SIZE);
	return 0;
}

int md_domain_init(dmar_domain *domain, int guest_width)
{
	// No unit is known yet, so the capabilities start at 0 and attach_unit_bit works them out when
	// the first unit joins.
	init_address_space(domain, guest_width, guest_width_to_adjusted_width(guest_width));
	domain->iommu_count = 0;
	domain->iommu_coherency = 0;
	domain->iommu_snooping = 0;
	domain->max_addr = 0;
	domain->pgd = static_cast<dma_pte *>(alloc_pgtable_page());
	if (!domain->pgd)
		return -ENOMEM;
	domain_flush_cache(domain, domain->pgd, VTD_PAGE_SIZE);
	return 0;
}

void iommu_disable_dev_iotlb(device_domain_info *info)
{
	if (!info->dev || !info->dev->ats || !info->dev->ats->is_enabled)
		return;
	pci_disable_ats(info->dev);
}

// Every record of the domain unlinked and its context cleared; a virtual-machine domain's
// records also take their bridges' entries and release their units.
static void remove_dev_records(dmar_domain *domain, bool vm)
{
	unsigned long flags;
	spin_lock_irqsave(&device_domain_lock, flags);
	// The lock is dropped during each round, so the loop takes the head of the list afresh instead
	// of keeping a position. The record is unlinked first, so no one else can find it while it is
	// being taken down.
	while (!list_empty(&domain->devices)) {
		auto *info = list_entry(domain->devices.next, device_domain_info, link);
		list_del(&info->link);
		list_del(&info->global);
		if (info->dev)
			info->dev->dev.archdata.iommu = nullptr;
		// iommu_detach_dev takes the unit's lock, which must not happen with device_domain_lock
		// held.
		spin_unlock_irqrestore(&device_domain_lock, flags);
		iommu_disable_dev_iotlb(info);
		intel_iommu *iommu = device_to_iommu(info->segment, info->bus, info->devfn);
		if (iommu) {
			iommu_detach_dev(iommu, info->bus, info->devfn);
			if (vm && info->dev)
				iommu_detach_dependent_devices(iommu, info->dev);
			if (vm)
				detach_unit_bit(domain, iommu);
		}
		free_devinfo_mem(info);
		spin_lock_irqsave(&device_domain_lock, flags);
	}
	spin_unlock_irqrestore(&device_domain_lock, flags);
}

// The address space emptied and the whole table freed.
static void free_address_space(dmar_domain *domain)
{
	put_iova_domain(&domain->iovad);
	unsigned long end = domain_max_pfn(domain->gaw);
	// A domain whose set-up failed has no table to clear.
	if (domain->pgd) {
		dma_pte_clear_range(domain, 0, end);
		dma_pte_free_pagetable(domain, 0, end);
	}
}

void domain_remove_dev_info(dmar_domain *domain) { remove_dev_records(domain, false); }

void domain_exit(dmar_domain *domain)
{
	if (!domain)
		return;
	// The contexts go first: once they are cleared and flushed, the units no longer walk the page
	// table that the next step frees.
	remove_dev_records(domain, false);
	free_address_space(domain);
	dmar_drhd_unit *drhd;
	list_for_each_entry(drhd, &dmar_drhd_units, list)
		if (!drhd->ignored && drhd->iommu && (domain->iommu_bmp & (1UL << drhd->iommu->seq_id)))
			iommu_detach_domain(domain, drhd->iommu);
	free_domain_mem(domain);
}

void vm_domain_exit(dmar_domain *domain)
{
	if (!domain)
		return;
	// Same order as in domain_exit. Here a record's removal also clears the unit's bit, so the ids
	// below are looked for on each unit rather than through iommu_bmp.
	remove_dev_records(domain, true);
	free_address_space(domain);
	// Free the ids every unit holds for it.
	for (int i = 0; i < g_num_of_iommus; i++)
		if (g_iommus[i] && g_iommus[i]->domains)
			iommu_detach_domain(domain, g_iommus[i]);
	free_domain_mem(domain);
}

dmar_domain *find_dev_domain(pci_dev *pdev)
{
	auto *info = static_cast<device_domain_info *>(pdev->dev.archdata.iommu);
	// The dummy value marks a device that is not to be translated. It is not a real record and
	// must not be dereferenced.
	if (info && info != DUMMY_DEVICE_DOMAIN_INFO)
		return info->domain;
	return nullptr;
}

// Writes the context entry for one source id. Returns 0 on success and also when an entry is
// already there.
int domain_context_mapping_one(dmar_domain *domain, int segment, u8 bus, u8 devfn, int translation)
{
	BUG_ON(!domain->pgd);
	BUG_ON(translation != CONTEXT_TT_PASS_THROUGH && translation != CONTEXT_TT_MULTI_LEVEL);
	intel_iommu *iommu = device_to_iommu(segment, bus, devfn);
	if (!iommu)
		return -ENODEV;
	unsigned long flags;
	spin_lock_irqsave(&iommu->lock, flags);
	context_entry *context = device_to_context_entry(iommu, bus, devfn);
	if (!context) {
		spin_unlock_irqrestore(&iommu->lock, flags);
		return -ENOMEM;
	}
	// A present entry is left untouched, which lets devices behind one bridge share its entry. To
	// move a source to another domain, its entry must be cleared first.
	if (context_present(context)) {
		spin_unlock_irqrestore(&iommu->lock, flags);
		return 0;
	}
	int id = domain->id;
	dma_pte *pgd = domain->pgd;
	if (domain->flags & (DOMAIN_FLAG_VIRTUAL_MACHINE | DOMAIN_FLAG_STATIC_IDENTITY)) {
		// Such a domain may have a different id on each unit, so domain->id is not used for it.
		id = unit_domain_id(iommu, domain);
		if (id < 0) {
			spin_unlock_irqrestore(&iommu->lock, flags);
			printk(KERN_ERR "IOMMU: no free domain ids\n");
			return -EFAULT;
		}
		// A unit with fewer levels than the domain starts lower in its table, at the first
		// entry of each level above; those tables are made when the domain has none yet, so a
		// fresh domain can be attached (the attach refuses a domain mapped beyond the unit).
		if (translation != CONTEXT_TT_PASS_THROUGH) {
			// Each step goes down one level: a domain of agaw 3 on a unit of agaw 1 takes two
			// steps and hands the unit the table two levels below the top.
			for (int agaw = domain->agaw; agaw > iommu->agaw; agaw--) {
				pgd = dma_pte_next_table(domain, pgd);
				if (!pgd) {
					spin_unlock_irqrestore(&iommu->lock, flags);
					return -ENOMEM;
				}
			}
		}
	}
	int type = translation;
	if (translation != CONTEXT_TT_PASS_THROUGH && use_dev_iotlb(domain, iommu, bus, devfn))
		type = CONTEXT_TT_DEV_IOTLB;
	// The id sits from bit 8 upwards and the address width in the low three bits, so id 5 with
	// agaw 2 gives 0x502.
	context->hi = (u64)(id & 0xffff) << 8;
	// Pass-through has no page table to point to, so only the width is filled in, with the largest
	// one the unit supports.
	if (translation == CONTEXT_TT_PASS_THROUGH)
		context->hi |= (u64)(iommu->msagaw & 7);
	else {
		context->lo = (u64)__pa(pgd) & VTD_PAGE_MASK;
		context->hi |= (u64)(iommu->agaw & 7);
	}
	// Clears bits 1 to 3 and puts the translation type in bits 2 and 3. Bit 1 being zero keeps
	// fault reporting on.
	context->lo = (context->lo & ~0xeull) | (u64)(type & 3) << 2;
	// The present bit goes in last, after the id, table and type, so the entry is not marked valid
	// while half filled.
	context->lo |= 1;
	domain_flush_cache(domain, context, sizeof(*context));
	spin_unlock_irqrestore(&iommu->lock, flags);

	// A caching-mode unit may have remembered the entry as not present, so that has to be
	// invalidated; other units only need their write buffer drained.
	if (cap_caching_mode(iommu->cap)) {
		iommu->flush.flush_context(iommu, 0, (u16)(bus << 8 | devfn), 0, DMA_CCMD_DEVICE_INVL);
		iommu->flush.flush_iotlb(iommu, 0, 0, 0, DMA_TLB_DSI_FLUSH);
	} else {
		iommu_flush_write_buffer(iommu);
	}
	if (type == CONTEXT_TT_DEV_IOTLB)
		iommu_enable_dev_iotlb(domain, bus, devfn);
	attach_unit_bit(domain, iommu);
	return 0;
}

int domain_context_mapping(dmar_domain *domain, pci_dev *pdev, int translation)
{
	int segment = pci_segment(pdev);
	// The device's own entry comes first, then those of the bridges whose ids its requests may
	// carry. An error stops the walk and leaves the entries already written in place.
	int ret = domain_context_mapping_one(domain, segment, (u8)pdev->bus->number, (u8)pdev->devfn, translation);
	if (ret)
		return ret;
	return for_each_dependent_bridge(pdev, [&](u8 bus, u8 devfn) {
		return domain_context_mapping_one(domain, segment, bus, devfn, translation);
	});
}

int device_context_mapped(intel_iommu *iommu, u8 bus, u8 devfn)
{
	unsigned long flags;
	spin_lock_irqsave(&iommu->lock, flags);
	root_entry *root = &iommu->root_entry[bus];
	int ret = root_present(root) && context_present(&root_context(root)[devfn]);
	spin_unlock_irqrestore(&iommu->lock, flags);
	return ret;
}

// Three results: 1 when the device and its bridges have entries, 0 when one is missing, and a
// negative error when no unit covers the device.
int domain_context_mapped(pci_dev *pdev)
{
	int segment = pci_segment(pdev);
	intel_iommu *iommu = device_to_iommu(segment, (u8)pdev->bus->number, (u8)pdev->devfn);
	if (!iommu)
		return -ENODEV;
	// Tells that an entry is present, not which domain it belongs to.
	if (!device_context_mapped(iommu, (u8)pdev->bus->number, (u8)pdev->devfn))
		return 0;
	// 1 when every bridge up the walk is mapped too.
	return !for_each_dependent_bridge(pdev, [iommu](u8 bus, u8 devfn) {
		return device_context_mapped(iommu, bus, devfn) ? 0 : 1;
	});
}

int domain_add_dev_info(dmar_domain *domain, pci_dev *pdev, int translation)
{
	// Allocated before any context is written, so running out of memory here leaves the hardware
	// tables unchanged.
	device_domain_info *info = alloc_devinfo_mem();
	if (!info)
		return -ENOMEM;
	int ret = domain_context_mapping(domain, pdev, translation);
	if (ret) {
		free_devinfo_mem(info);
		return ret;
	}
	info->segment = pci_segment(pdev);
	info->bus = (u8)pdev->bus->number;
	info->devfn = (u8)pdev->devfn;
	info->dev = pdev;
	info->iommu = nullptr;
	info->domain = domain;
	unsigned long flags;
	spin_lock_irqsave(&device_domain_lock, flags);
	// Both lists and the device's pointer change under one lock, so a holder of the lock sees the
	// record everywhere or nowhere.
	list_add(&info->link, &domain->devices);
	list_add(&info->global, &device_domain_list);
	pdev->dev.archdata.iommu = info;
	spin_unlock_irqrestore(&device_domain_lock, flags);
	return 0;
}

void iommu_detach_dev(intel_iommu *iommu, u8 bus, u8 devfn)
{
	unsigned long flags;
	spin_lock_irqsave(&iommu->lock, flags);
	root_entry *root = &iommu->root_entry[bus];
	if (root_present(root)) {
		context_entry *context = &root_context(root)[devfn];
		context->lo = context->hi = 0;
		iommu_flush_cache(iommu, context, sizeof(*context));
	}
	spin_unlock_irqrestore(&iommu->lock, flags);
	// The entry has to be cleared in memory before the caches are invalidated; the other way round
	// the unit could load the old entry again.
	iommu->flush.flush_context(iommu, 0, 0, 0, DMA_CCMD_GLOBAL_INVL);
	iommu->flush.flush_iotlb(iommu, 0, 0, 0, DMA_TLB_GLOBAL_FLUSH);
}

void domain_remove_one_dev_info(dmar_domain *domain, pci_dev *pdev)
{
	int segment = pci_segment(pdev);
	intel_iommu *iommu = device_to_iommu(segment, (u8)pdev->bus->number, (u8)pdev->devfn);
	if (!iommu)
		return;
	unsigned long flags;
	spin_lock_irqsave(&device_domain_lock, flags);
	device_domain_info *info, *mine = nullptr;
	list_for_each_entry(info, &domain->devices, link)
		if (info->segment == segment && info->bus == pdev->bus->number && info->devfn == pdev->devfn) {
			mine = info;
			break;
		}
	// Unlinking happens under the lock, the hardware work after it, because iommu_detach_dev takes
	// the unit's lock.
	if (mine) {
		list_del(&mine->link);
		list_del(&mine->global);
		if (mine->dev)
			mine->dev->dev.archdata.iommu = nullptr;
	}
	spin_unlock_irqrestore(&device_domain_lock, flags);
	if (mine) {
		iommu_disable_dev_iotlb(mine);
		iommu_detach_dev(iommu, mine->bus, mine->devfn);
		iommu_detach_dependent_devices(iommu, pdev);
		free_devinfo_mem(mine);
	}
	// The unit stays the domain's while another of its records is behind it.
	bool found = false;
	spin_lock_irqsave(&device_domain_lock, flags);
	list_for_each_entry(info, &domain->devices, link)
		if (device_to_iommu(info->segment, info->bus, info->devfn) == iommu)
			found = true;
	spin_unlock_irqrestore(&device_domain_lock, flags);
	if (!found)
		detach_unit_bit(domain, iommu);
}

// Returns the device's domain, building one if needed, or null on failure. It sets up the records
// only; get_valid_domain_for_dev writes the contexts.
dmar_domain *get_domain_for_dev(pci_dev *pdev, int gaw)
{
	dmar_domain *domain = find_dev_domain(pdev);
	if (domain)
		return domain;
	int segment = pci_segment(pdev);
	int bus = 0, devfn = 0;
	unsigned long flags;
	pci_dev *dev_tmp = pci_find_upstream_pcie_bridge(pdev);
	dmar_domain *found = nullptr;
	// Devices behind such a bridge can look alike to the unit, so they have to share a domain. The
	// bridge gets a record under the id its requests carry, and that record is how the next device
	// finds the domain.
	if (dev_tmp) {
		if (is_pcie_bridge(dev_tmp)) {
			bus = dev_tmp->subordinate->number;
			devfn = 0;
		} else {
			bus = dev_tmp->bus->number;
			devfn = (int)dev_tmp->devfn;
		}
		spin_lock_irqsave(&device_domain_lock, flags);
		device_domain_info *info = find_info(segment, (u8)bus, (u8)devfn);
		if (info)
			found = info->domain;
		spin_unlock_irqrestore(&device_domain_lock, flags);
	}
	if (found) {
		domain = found;
	} else {
		dmar_drhd_unit *drhd = dmar_find_matched_drhd_unit(pdev);
		if (!drhd) {
			printk(KERN_ERR "IOMMU: can't find DMAR for device %s\n", pci_name(pdev));
			return nullptr;
		}
		domain = alloc_domain();
		if (!domain)
			return nullptr;
		if (iommu_attach_domain(domain, drhd->iommu)) {
			// The address space is not initialised yet, so only the memory is freed here; after
			// domain_init has run, domain_exit does the full teardown.
			free_domain_mem(domain);
			return nullptr;
		}
		if (domain_init(domain, gaw)) {
			domain_exit(domain);
			return nullptr;
		}
		if (dev_tmp) {
			device_domain_info *info = alloc_devinfo_mem();
			if (!info) {
				domain_exit(domain);
				return nullptr;
			}
			info->segment = segment;
			info->bus = (u8)bus;
			info->devfn = (u8)devfn;
			// No device pointer, as the record stands for the bridge's source id. Teardown then
			// clears that one entry and touches no device.
			info->dev = nullptr;
			info->iommu = nullptr;
			info->domain = domain;
			domain->flags |= DOMAIN_FLAG_P2P_MULTIPLE_DEVICES;
			spin_lock_irqsave(&device_domain_lock, flags);
			// The lock was free while the domain was being built, so another device behind the
			// bridge may have registered one meanwhile. If so, that one is used and the new one is
			// dropped.
			device_domain_info *other = find_info(segment, (u8)bus, (u8)devfn);
			if (other) {
				dmar_domain *theirs = other->domain;
				spin_unlock_irqrestore(&device_domain_lock, flags);
				free_devinfo_mem(info);
				domain_exit(domain);
				// Setting found as well marks the domain as someone else's, so the error paths
				// below do not destroy it.
				domain = found = theirs;
			} else {
				list_add(&info->link, &domain->devices);
				list_add(&info->global, &device_domain_list);
				spin_unlock_irqrestore(&device_domain_lock, flags);
			}
		}
	}

	device_domain_info *info = alloc_devinfo_mem();
	if (!info) {
		if (!found)
			domain_exit(domain);
		return nullptr;
	}
	info->segment = segment;
	info->bus = (u8)pdev->bus->number;
	info->devfn = (u8)pdev->devfn;
	info->dev = pdev;
	info->iommu = nullptr;
	info->domain = domain;
	spin_lock_irqsave(&device_domain_lock, flags);
	// Second check under the lock, for a caller that gave this same device a domain in the
	// meantime. The earlier one wins, and a domain built here is torn down unless it is the same
	// or was shared to begin with.
	dmar_domain *theirs = find_dev_domain(pdev);
	if (theirs) {
		spin_unlock_irqrestore(&device_domain_lock, flags);
		free_devinfo_mem(info);
		if (theirs != domain && !found)
			domain_exit(domain);
		return theirs;
	}
	list_add(&info->link, &domain->devices);
	list_add(&info->global, &device_domain_list);
	pdev->dev.archdata.iommu = info;
	spin_unlock_irqrestore(&device_domain_lock, flags);
	return domain;
}

dmar_domain *get_valid_domain_for_dev(pci_dev *pdev)
{
	dmar_domain *domain = get_domain_for_dev(pdev, DEFAULT_DOMAIN_ADDRESS_WIDTH);
	if (!domain) {
		printk(KERN_ERR "Allocating domain for %s failed", pci_name(pdev));
		return nullptr;
	}
	// An existing domain does not imply a written context: the record may be new, or a bridge
	// entry may be missing. Entries already present are skipped inside the call.
	if (!domain_context_mapped(pdev)) {
		int ret = domain_context_mapping(domain, pdev, CONTEXT_TT_MULTI_LEVEL);
		if (ret) {
			printk(KERN_ERR "Domain context map for %s failed", pci_name(pdev));
			return nullptr;
		}
	}
	return domain;
}

void free_context_table(intel_iommu *iommu)
{
	unsigned long flags;
	spin_lock_irqsave(&iommu->lock, flags);
	// Clearing the pointer at the end makes a second call do nothing.
	if (iommu->root_entry) {
		for (unsigned int i = 0; i < ROOT_ENTRY_NR; i++)
			if (root_present(&iommu->root_entry[i]))
				free_pgtable_page(root_context(&iommu->root_entry[i]));
		free_pgtable_page(iommu->root_entry);
		iommu->root_entry = nullptr;
	}
	spin_unlock_irqrestore(&iommu->lock, flags);
}

}  // extern "C"
