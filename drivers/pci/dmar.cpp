// The DMA remapping table: its structures walked, each hardware unit given a record with its
// registers mapped, reserved regions and translation-reporting structures listed, and the
// device scopes resolved to the PCI devices they name.
#include <asm/io.h>
#include <asm/io_apic.h>
#include <quorv/acpi/osl.h>
#include <quorv/acpi/kit_tables.h>
#include <quorv/dmar.h>
#include <quorv/dmi.h>
#include <quorv/errno.h>
#include <quorv/intel-iommu.h>
#include <quorv/interrupt.h>
#include <quorv/irq.h>
#include <quorv/dma-mapping.h>
#include <quorv/gfp.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

// An early pass, detect_intel_iommu, checks the remapping table through a temporary mapping and
// decides whether remapping is offered. Later dmar_table_init maps the table again and parses it
// into three lists of hardware units, reserved regions and ATS reporting structures.
// dmar_dev_scope_init then turns the scopes in those structures into arrays of referenced PCI
// devices, which the lookup functions search. The list entries keep pointers into the table, so it
// must stay mapped for as long as they are used.
#define DMAR_PREFIX "DMAR: "

extern "C" {

// Ordered: units that cover a whole segment stand behind those that name devices, and
// dmar_find_matched_drhd_unit depends on it.
LIST_HEAD(dmar_drhd_units);
LIST_HEAD(dmar_rmrr_units);
LIST_HEAD(dmar_atsr_units);
int dmar_disabled = 1;  // "intel_iommu=on" switches remapping on
// Null before detection and again after detect_intel_iommu; dmar_table_init sets it for good.
static acpi_table_header *dmar_tbl;
static u32 dmar_tbl_size;
static int bios_warned;
// Source of sequence numbers; a number is used up even when the unit's set-up then fails.
static int iommu_allocated;

struct __attribute__((packed)) acpi_table_dmar {
	acpi_table_header header;
	u8 width;
	u8 flags;
	u8 reserved[10];
};
// The 36-byte ACPI header plus 1 + 1 + 10; the first structure begins right after it.
static_assert(sizeof(acpi_table_dmar) == 48);

// The fixed fields each known structure needs before its scopes.
static unsigned int dmar_fixed_length(u16 type)
{
	switch (type) {
	case ACPI_DMAR_TYPE_HARDWARE_UNIT: return sizeof(acpi_dmar_hardware_unit);
	case ACPI_DMAR_TYPE_RESERVED_MEMORY: return sizeof(acpi_dmar_reserved_memory);
	case ACPI_DMAR_TYPE_ATSR: return sizeof(acpi_dmar_atsr);
	case ACPI_DMAR_HARDWARE_AFFINITY: return sizeof(acpi_dmar_rhsa);
	default: return sizeof(acpi_dmar_header);
	}
}

// Checked length of the structure at start, or 0 when it cannot be read: too few bytes left for a
// header, shorter than its type's fixed fields, or running past end. A nonzero result is at least
// a header long, so a walk that adds it always moves on.
unsigned int dmar_structure_length(const u8 *start, const u8 *end)
{
	if (end - start < (long)sizeof(acpi_dmar_header))
		return 0;
	acpi_dmar_header h;
	// Copied out because a structure may start at any byte offset.
	memcpy(&h, start, sizeof(h));
	if (h.length < dmar_fixed_length(h.type) || h.length > end - start)
		return 0;
	return h.length;
}

// Address zero selects the first message and any other the all-ones message. The warning appears
// once per boot, however many units are bad.
static void dmar_bios_warning(u64 addr)
{
	if (bios_warned)
		return;
	bios_warned = 1;
	const char *vendor = dmi_get_system_info(DMI_BIOS_VENDOR);
	const char *version = dmi_get_system_info(DMI_BIOS_VERSION);
	const char *product = dmi_get_system_info(DMI_PRODUCT_VERSION);
	if (!addr)
		WARN(1, "Your BIOS is broken; DMAR reported at address zero!\nBIOS vendor: %s; Ver: %s; Product Version: %s\n",
			vendor, version, product);
	else
		WARN(1, "Your BIOS is broken; DMAR reported at address %llx returns all ones!\nBIOS vendor: %s; Ver: %s; Product Version: %s\n",
			(unsigned long long)addr, vendor, version, product);
}

// Finds the widest supported table depth that does not exceed width. Each level adds 9 bits to a
// base of 30, so 48 starts at bit 2 and 64 at bit 3, and the search goes down from there. Returns
// -1 when no bit at or below the start is set.
int __iommu_calculate_agaw(intel_iommu *iommu, int width)
{
	unsigned long sagaw = cap_sagaw(iommu->cap);
	for (int agaw = (width - 30) / 9; agaw >= 0; agaw--)
		if (sagaw & (1UL << agaw))
			return agaw;
	return -1;
}

int iommu_calculate_agaw(intel_iommu *iommu) { return __iommu_calculate_agaw(iommu, DEFAULT_DOMAIN_ADDRESS_WIDTH); }

// Starts from 64 bits, so it gives the deepest supported choice, where iommu_calculate_agaw stops
// at the default domain width.
int iommu_calculate_max_sagaw(intel_iommu *iommu) { return __iommu_calculate_agaw(iommu, 64); }

// Maps the unit's registers, reads its capabilities and hangs the new intel_iommu on drhd. On
// failure drhd->iommu stays unset and everything acquired here has been released, so the caller
// frees just its own record.
int alloc_iommu(dmar_drhd_unit *drhd)
{
	if (!drhd->reg_base_addr) {
		dmar_bios_warning(0);
		return -EINVAL;
	}
	auto *iommu = static_cast<intel_iommu *>(kzalloc(sizeof(intel_iommu), GFP_KERNEL));
	if (!iommu)
		return -ENOMEM;
	iommu->seq_id = iommu_allocated++;
	snprintf(iommu->name, sizeof(iommu->name), "dmar%d", iommu->seq_id);
	// One page is enough to read the capability registers, which then tell how large the register
	// area really is.
	iommu->reg = ioremap_nocache(drhd->reg_base_addr, 4096);
	if (!iommu->reg) {
		printk(KERN_ERR "IOMMU: can't map the region\n");
		kfree(iommu);
		return -1;
	}
	iommu->cap = dmar_readq(iommu->reg, DMAR_CAP_REG);
	iommu->ecap = dmar_readq(iommu->reg, DMAR_ECAP_REG);
	int err = -1;
	// All ones in both registers is what a read from an address with no device behind it returns.
	if (iommu->cap == ~0ull && iommu->ecap == ~0ull) {
		dmar_bios_warning(drhd->reg_base_addr);
		goto err_unmap;
	}
	iommu->agaw = iommu_calculate_agaw(iommu);
	if (iommu->agaw < 0) {
		printk(KERN_ERR "Cannot get a valid agaw for iommu (seq_id = %d)\n", iommu->seq_id);
		goto err_unmap;
	}
	iommu->msagaw = iommu_calculate_max_sagaw(iommu);
	if (iommu->msagaw < 0) {
		printk(KERN_ERR "Cannot get a valid max agaw for iommu (seq_id = %d)\n", iommu->seq_id);
		goto err_unmap;
	}
	{
		// The fault and IOTLB registers sit at offsets the hardware chooses, 16 bytes per unit, so
		// the mapping must reach the end of whichever lies further out.
		u64 fault_end = cap_fault_reg_offset(iommu->cap) + cap_num_fault_regs(iommu->cap) * 16;
		u64 iotlb_end = ecap_iotlb_offset(iommu->ecap) + ecap_niotlb_iunits(iommu->ecap) * 16;
		u64 map_size = (fault_end > iotlb_end ? fault_end : iotlb_end);
		// Rounds up to whole pages: an end at 4224 needs 8192 bytes, while one at 4096 or below
		// keeps the first mapping.
		map_size = (map_size + 4095) & ~4095ull;
		if (map_size > 4096) {
			iounmap(iommu->reg);
			iommu->reg = ioremap_nocache(drhd->reg_base_addr, (unsigned long)map_size);
			// The old mapping is already gone here, so this path frees the record itself instead
			// of going to err_unmap, which would unmap again.
			if (!iommu->reg) {
				printk(KERN_ERR "IOMMU: can't map the region\n");
				kfree(iommu);
				return -1;
			}
		}
	}
	{
		u32 ver = dmar_readl(iommu->reg, DMAR_VER_REG);
		printk(KERN_INFO "IOMMU %llx: ver %d:%d cap %llx ecap %llx\n", (unsigned long long)drhd->reg_base_addr,
			DMAR_VER_MAJOR(ver), DMAR_VER_MINOR(ver), (unsigned long long)iommu->cap,
			(unsigned long long)iommu->ecap);
	}
	spin_lock_init(&iommu->register_lock);
	// Attached last, once nothing can fail any more.
	drhd->iommu = iommu;
	return 0;
err_unmap:
	iounmap(iommu->reg);
	kfree(iommu);
	return err;
}

// Copes with a null pointer and with a partly set up unit: the interrupt, the invalidation queue
// and the mapping are each released only if present.
void free_iommu(intel_iommu *iommu)
{
	if (!iommu)
		return;
	if (iommu->irq) {
		// The handler is removed before the data it works on is freed below.
		free_irq(iommu->irq, iommu);
		set_irq_data(iommu->irq, nullptr);
		destroy_irq(iommu->irq);
	}
	if (iommu->qi) {
		free_page((unsigned long)iommu->qi->desc);
		kfree(iommu->qi->desc_status);
		kfree(iommu->qi);
	}
	if (iommu->reg)
		iounmap(iommu->reg);
	kfree(iommu);
}

// Makes a record for one hardware unit and sets the unit up at once; a unit that fails here ends
// the parse with its error. Its device scopes wait for dmar_dev_scope_init.
static int dmar_parse_one_drhd(acpi_dmar_header *header)
{
	auto *drhd = reinterpret_cast<acpi_dmar_hardware_unit *>(header);
	auto *dmaru = static_cast<dmar_drhd_unit *>(kzalloc(sizeof(dmar_drhd_unit), GFP_KERNEL));
	if (!dmaru)
		return -ENOMEM;
	// Points into the table instead of copying, as scopes_of later reads the scopes from there.
	dmaru->hdr = header;
	dmaru->reg_base_addr = drhd->address;
	dmaru->segment = drhd->segment;
	// Bit 0 of the flags means the unit covers every device of its segment that no other unit
	// names.
	dmaru->include_all = drhd->flags & 1;
	int ret = alloc_iommu(dmaru);
	if (ret) {
		kfree(dmaru);
		return ret;
	}
	// Units that cover everything else go last, so that specific units are tried first.
	if (dmaru->include_all)
		list_add_tail(&dmaru->list, &dmar_drhd_units);
	else
		list_add(&dmaru->list, &dmar_drhd_units);
	return 0;
}

// Records a memory range that firmware reserved for certain devices; the devices themselves are
// filled in by dmar_dev_scope_init.
static int dmar_parse_one_rmrr(acpi_dmar_header *header)
{
	auto *rmrr = reinterpret_cast<acpi_dmar_reserved_memory *>(header);
	auto *rmrru = static_cast<dmar_rmrr_unit *>(kzalloc(sizeof(dmar_rmrr_unit), GFP_KERNEL));
	if (!rmrru)
		return -ENOMEM;
	rmrru->hdr = header;
	rmrru->base_address = rmrr->base_address;
	rmrru->end_address = rmrr->end_address;
	list_add(&rmrru->list, &dmar_rmrr_units);
	return 0;
}

static int dmar_parse_one_atsr(acpi_dmar_header *header)
{
	auto *atsr = reinterpret_cast<acpi_dmar_atsr *>(header);
	auto *atsru = static_cast<dmar_atsr_unit *>(kzalloc(sizeof(dmar_atsr_unit), GFP_KERNEL));
	if (!atsru)
		return -ENOMEM;
	atsru->hdr = header;
	// With bit 0 set the structure speaks for all root ports of its segment, so its scopes are
	// never resolved.
	atsru->include_all = atsr->flags & 1;
	list_add(&atsru->list, &dmar_atsr_units);
	return 0;
}

// Reads the type-specific fields, so the length must have been checked by dmar_structure_length
// first.
static void dmar_table_print_dmar_entry(acpi_dmar_header *header)
{
	switch (header->type) {
	case ACPI_DMAR_TYPE_HARDWARE_UNIT: {
		auto *drhd = reinterpret_cast<acpi_dmar_hardware_unit *>(header);
		printk(KERN_INFO DMAR_PREFIX "DRHD base: %#016Lx flags: %#x\n", (unsigned long long)drhd->address,
			drhd->flags);
		break;
	}
	case ACPI_DMAR_TYPE_RESERVED_MEMORY: {
		auto *rmrr = reinterpret_cast<acpi_dmar_reserved_memory *>(header);
		printk(KERN_INFO DMAR_PREFIX "RMRR base: %#016Lx end: %#016Lx\n", (unsigned long long)rmrr->base_address,
			(unsigned long long)rmrr->end_address);
		break;
	}
	case ACPI_DMAR_TYPE_ATSR:
		printk(KERN_INFO DMAR_PREFIX "ATSR flags: %#x\n", reinterpret_cast<acpi_dmar_atsr *>(header)->flags);
		break;
	case ACPI_DMAR_HARDWARE_AFFINITY: {
		auto *rhsa = reinterpret_cast<acpi_dmar_rhsa *>(header);
		printk(KERN_INFO DMAR_PREFIX "RHSA base: %#016Lx proximity domain: %#x\n",
			(unsigned long long)rhsa->base_address, rhsa->proximity_domain);
		break;
	}
	}
}

// Walks the structures between the fixed header and the table's stated length and hands each to
// the parser for its type. The first bad structure or failed parser stops the walk and gives the
// result; types it does not know are logged and skipped.
int parse_dmar_table(acpi_table_header *table)
{
	auto *dmar = reinterpret_cast<acpi_table_dmar *>(table);
	if (!dmar)
		return -ENODEV;
	if (dmar->header.length < sizeof(acpi_table_dmar))
		return -EINVAL;
	// The field holds the address width minus one, so the smallest accepted value, 11, means 12
	// bits.
	if (dmar->width < 11) {
		printk(KERN_WARNING DMAR_PREFIX "Invalid DMAR haw\n");
		return -EINVAL;
	}
	printk(KERN_INFO DMAR_PREFIX "Host address width %d\n", dmar->width + 1);
	u8 *start = reinterpret_cast<u8 *>(dmar) + sizeof(acpi_table_dmar);
	u8 *end = reinterpret_cast<u8 *>(dmar) + dmar->header.length;
	int ret = 0;
	while (start < end) {
		acpi_dmar_header h;
		// A tail too short for a header is treated as length 0, which gives the message below
		// without reading past the end.
		if (end - start >= (long)sizeof(h))
			memcpy(&h, start, sizeof(h));
		else
			h.length = 0;
		// A zero length would keep the walk at the same place for ever.
		if (!h.length) {
			printk(KERN_WARNING DMAR_PREFIX "Invalid 0-length structure\n");
			ret = -EINVAL;
			break;
		}
		// Shorter than its own fields, or past the table's end: not read.
		if (!dmar_structure_length(start, end)) {
			printk(KERN_WARNING DMAR_PREFIX "Invalid structure: type %d length %d\n", h.type, h.length);
			ret = -EINVAL;
			break;
		}
		auto *entry = reinterpret_cast<acpi_dmar_header *>(start);
		dmar_table_print_dmar_entry(entry);
		switch (entry->type) {
		case ACPI_DMAR_TYPE_HARDWARE_UNIT: ret = dmar_parse_one_drhd(entry); break;
		case ACPI_DMAR_TYPE_RESERVED_MEMORY: ret = dmar_parse_one_rmrr(entry); break;
		case ACPI_DMAR_TYPE_ATSR: ret = dmar_parse_one_atsr(entry); break;
		// Affinity structures are printed above but not recorded.
		case ACPI_DMAR_HARDWARE_AFFINITY: break;
		default:
			printk(KERN_WARNING DMAR_PREFIX "Unknown DMAR structure type %d\n", entry->type);
			break;
		}
		if (ret)
			break;
		start += entry->length;
	}
	return ret;
}

// Returns 1 when dmar_tbl is mapped and 0 otherwise, so a result of 1 guarantees a non-null
// pointer.
static int dmar_table_detect(void)
{
	acpi_status status = acpi_get_table_with_size("DMAR", 0, &dmar_tbl, &dmar_tbl_size);
	// A lookup that succeeds without giving a pointer is turned into not found.
	if (ACPI_SUCCESS(status) && !dmar_tbl) {
		printk(KERN_WARNING DMAR_PREFIX "Unable to map DMAR\n");
		status = AE_NOT_FOUND;
	}
	return ACPI_SUCCESS(status) ? 1 : 0;
}

int dmar_table_init(void)
{
	static int dmar_table_initialized;
	if (dmar_table_initialized)
		return 0;
	// Set before the parse, so the table is parsed at most once and its units are never listed
	// twice.
	dmar_table_initialized = 1;
	if (!dmar_table_detect())
		return -ENODEV;
	int ret = parse_dmar_table(dmar_tbl);
	if (ret) {
		if (ret != -ENODEV)
			printk(KERN_INFO DMAR_PREFIX "parse DMAR table failure.\n");
		return ret;
	}
	// Without a hardware unit there is nothing to remap with; the other two lists may be empty and
	// are only logged.
	if (list_empty(&dmar_drhd_units)) {
		printk(KERN_INFO DMAR_PREFIX "No DMAR devices found\n");
		return -ENODEV;
	}
	if (list_empty(&dmar_rmrr_units))
		printk(KERN_INFO DMAR_PREFIX "No RMRR found\n");
	if (list_empty(&dmar_atsr_units))
		printk(KERN_INFO DMAR_PREFIX "No ATSR found\n");
	return 0;
}

// Follows a scope's path from its start bus, one device per hop. On success *dev holds a counted
// reference, or null when the device does not exist, which is not an error. Only a device whose
// kind contradicts the scope type gives -EINVAL.
static int dmar_parse_one_dev_scope(acpi_dmar_device_scope *scope, pci_dev **dev, u16 segment)
{
	pci_bus *bus = pci_find_bus(segment, scope->bus);
	auto *path = reinterpret_cast<acpi_dmar_pci_path *>(scope + 1);
	// The path fills the rest of the scope after its fixed fields, so its length gives the number
	// of hops.
	int count = (scope->length - (int)sizeof(acpi_dmar_device_scope)) / (int)sizeof(acpi_dmar_pci_path);
	pci_dev *pdev = nullptr;
	while (count) {
		// A path that goes on below a device without a secondary bus ends at that device,
		// which keeps its reference.
		if (!bus) {
			printk(KERN_WARNING DMAR_PREFIX "Device scope bus [%d] not found\n", scope->bus);
			break;
		}
		// Looked up before the reference on the bridge above is dropped; pci_get_slot returns the
		// device with a reference of its own.
		pci_dev *next = pci_get_slot(bus, PCI_DEVFN(path->dev, path->fn));
		if (pdev)
			pci_dev_put(pdev);
		pdev = next;
		if (!pdev) {
			printk(KERN_WARNING DMAR_PREFIX "Device scope device [%04x:%02x:%02x.%02x] not found\n", segment,
				bus->number, path->dev, path->fn);
			break;
		}
		path++;
		count--;
		// Null for a device that is not a bridge, which ends the walk if hops remain.
		bus = pdev->subordinate;
	}
	if (!pdev) {
		printk(KERN_WARNING DMAR_PREFIX "Device scope device [%04x:%02x:%02x.%02x] not found\n", segment,
			scope->bus, path->dev, path->fn);
		*dev = nullptr;
		return 0;
	}
	// An endpoint scope must not end at a bridge, nor a bridge scope at a device with no bus
	// behind it.
	if ((scope->entry_type == ACPI_DMAR_SCOPE_TYPE_ENDPOINT && pdev->subordinate) ||
	    (scope->entry_type == ACPI_DMAR_SCOPE_TYPE_BRIDGE && !pdev->subordinate)) {
		printk(KERN_WARNING DMAR_PREFIX "Device scope type does not match for %s\n", pci_name(pdev));
		pci_dev_put(pdev);
		return -EINVAL;
	}
	*dev = pdev;
	return 0;
}

// A scope shorter than its fixed fields has no path and would count negatively: refused.
static acpi_dmar_device_scope *next_scope(u8 *start, u8 *end)
{
	if (end - start < (long)sizeof(acpi_dmar_device_scope))
		return nullptr;
	auto *scope = reinterpret_cast<acpi_dmar_device_scope *>(start);
	if (scope->length < sizeof(acpi_dmar_device_scope) || scope->length > end - start)
		return nullptr;
	return scope;
}

// Resolves the scopes in start..end into a new array, one slot per endpoint or bridge scope, with
// null for an absent device. The caller owns the array and its references. On failure *cnt is 0
// and no references are left.
int dmar_parse_dev_scope(void *start, void *end, int *cnt, pci_dev ***devices, u16 segment)
{
	u8 *p = static_cast<u8 *>(start), *e = static_cast<u8 *>(end);
	*cnt = 0;
	// The first pass checks every scope and counts the usable ones, so the array gets its exact
	// size and the second pass can step by length without checking again.
	for (u8 *q = p; q < e;) {
		acpi_dmar_device_scope *scope = next_scope(q, e);
		if (!scope) {
			printk(KERN_WARNING DMAR_PREFIX "Invalid device scope\n");
			*cnt = 0; // no array behind a count: freeing the unit walks it
			return -EINVAL;
		}
		if (scope->entry_type == ACPI_DMAR_SCOPE_TYPE_ENDPOINT || scope->entry_type == ACPI_DMAR_SCOPE_TYPE_BRIDGE)
			(*cnt)++;
		else
			printk(KERN_WARNING DMAR_PREFIX "Unsupported device scope\n");
		q += scope->length;
	}
	// Nothing to resolve: *devices is left as the caller had it.
	if (!*cnt)
		return 0;
	*devices = static_cast<pci_dev **>(kcalloc(*cnt, sizeof(pci_dev *), GFP_KERNEL));
	if (!*devices) {
		*cnt = 0;
		return -ENOMEM;
	}
	int index = 0;
	for (u8 *q = p; q < e;) {
		acpi_dmar_device_scope *scope = reinterpret_cast<acpi_dmar_device_scope *>(q);
		if (scope->entry_type == ACPI_DMAR_SCOPE_TYPE_ENDPOINT || scope->entry_type == ACPI_DMAR_SCOPE_TYPE_BRIDGE) {
			int ret = dmar_parse_one_dev_scope(scope, &(*devices)[index], segment);
			if (ret) {
				// Releases the slots filled so far; the failing one has already dropped its
				// reference. Null slots are accepted by pci_dev_put.
				for (int i = 0; i < index; i++)
					pci_dev_put((*devices)[i]);
				kfree(*devices);
				*devices = nullptr;
				*cnt = 0;
				return ret;
			}
			index++;
		}
		q += scope->length;
	}
	return 0;
}

// A device matches if it or any bridge above it is listed, so naming a bridge covers everything
// behind it. The climb ends at a root bus, whose self is null.
int dmar_pci_device_match(pci_dev *devices[], int cnt, pci_dev *dev)
{
	while (dev) {
		for (int index = 0; index < cnt; index++)
			if (dev == devices[index])
				return 1;
		dev = dev->bus->self;
	}
	return 0;
}

// Returns the first unit responsible for dev, or null. Since covering units are at the tail, one
// of them is reached only after the units naming devices have been tried.
dmar_drhd_unit *dmar_find_matched_drhd_unit(pci_dev *dev)
{
	dmar_drhd_unit *dmaru;
	list_for_each_entry(dmaru, &dmar_drhd_units, list) {
		if (dmaru->include_all && dmaru->segment == pci_domain_nr(dev->bus))
			return dmaru;
		if (dmar_pci_device_match(dmaru->devices, dmaru->devices_cnt, dev))
			return dmaru;
	}
	return nullptr;
}

static void put_devices(pci_dev **devices, int cnt)
{
	// Slots of absent devices are null and hold no reference.
	for (int i = 0; i < cnt; i++)
		if (devices[i])
			pci_dev_put(devices[i]);
	kfree(devices);
}

// Empties all three lists. The entries go while the walk is running, hence the safe iterators; a
// unit whose scopes were never resolved has count 0 and a null array.
void dmar_free_units(void)
{
	dmar_drhd_unit *d, *dn;
	list_for_each_entry_safe(d, dn, &dmar_drhd_units, list) {
		list_del(&d->list);
		put_devices(d->devices, d->devices_cnt);
		free_iommu(d->iommu);
		kfree(d);
	}
	dmar_rmrr_unit *r, *rn;
	list_for_each_entry_safe(r, rn, &dmar_rmrr_units, list) {
		list_del(&r->list);
		put_devices(r->devices, r->devices_cnt);
		kfree(r);
	}
	dmar_atsr_unit *a, *an;
	list_for_each_entry_safe(a, an, &dmar_atsr_units, list) {
		list_del(&a->list);
		put_devices(a->devices, a->devices_cnt);
		kfree(a);
	}
}

// Resolves one structure's scopes; false when it names no existing device.
static bool any_device(pci_dev **devices, int cnt)
{
	for (int i = 0; i < cnt; i++)
		if (devices[i])
			return true;
	return false;
}

// The scopes take up the space from the fixed fields to the structure's own end, so fixed must be
// the size of that structure type.
static int scopes_of(acpi_dmar_header *hdr, unsigned int fixed, int *cnt, pci_dev ***devices, u16 segment)
{
	u8 *start = reinterpret_cast<u8 *>(hdr) + fixed;
	return dmar_parse_dev_scope(start, reinterpret_cast<u8 *>(hdr) + hdr->length, cnt, devices, segment);
}

// Runs after dmar_table_init has filled the lists and after the PCI devices have been found, since
// scopes are matched against existing devices. The first error stops it; the entry at fault is
// removed and freed, and entries further on stay unresolved.
int dmar_dev_scope_init(void)
{
	int ret = 0;
	dmar_drhd_unit *drhd, *drhd_n;
	list_for_each_entry_safe(drhd, drhd_n, &dmar_drhd_units, list) {
		// Covers its segment by rule, so its device list stays empty.
		if (drhd->include_all)
			continue;
		ret = scopes_of(drhd->hdr, sizeof(acpi_dmar_hardware_unit), &drhd->devices_cnt, &drhd->devices,
			drhd->segment);
		if (ret) {
			// A failed resolve leaves no array behind, so only the unit and its registers need
			// releasing.
			list_del(&drhd->list);
			free_iommu(drhd->iommu);
			kfree(drhd);
			return ret;
		}
	}
	dmar_rmrr_unit *rmrr, *rmrr_n;
	list_for_each_entry_safe(rmrr, rmrr_n, &dmar_rmrr_units, list) {
		auto *r = reinterpret_cast<acpi_dmar_reserved_memory *>(rmrr->hdr);
		ret = scopes_of(rmrr->hdr, sizeof(acpi_dmar_reserved_memory), &rmrr->devices_cnt, &rmrr->devices, r->segment);
		// A reserved region that matters to no existing device is dropped without an error;
		// hardware units are kept in the same case.
		if (ret || !any_device(rmrr->devices, rmrr->devices_cnt)) {
			list_del(&rmrr->list);
			put_devices(rmrr->devices, rmrr->devices_cnt);
			kfree(rmrr);
			if (ret)
				return ret;
		}
	}
	dmar_atsr_unit *atsr, *atsr_n;
	list_for_each_entry_safe(atsr, atsr_n, &dmar_atsr_units, list) {
		if (atsr->include_all)
			continue;
		auto *a = reinterpret_cast<acpi_dmar_atsr *>(atsr->hdr);
		ret = scopes_of(atsr->hdr, sizeof(acpi_dmar_atsr), &atsr->devices_cnt, &atsr->devices, a->segment);
		// As with reserved regions, a structure naming no existing root port is of no use and is
		// removed.
		if (ret || !any_device(atsr->devices, atsr->devices_cnt)) {
			list_del(&atsr->list);
			put_devices(atsr->devices, atsr->devices_cnt);
			kfree(atsr);
			if (ret)
				return ret;
		}
	}
	return ret;
}

// Tells whether dev sits below a root port that supports ATS. Takes the first structure for the
// device's segment, then climbs to the root port and looks for it among the listed devices. A 0
// means no, including when the segment has no structure.
int dmar_find_matched_atsr_unit(pci_dev *dev)
{
	dmar_atsr_unit *atsru = nullptr, *a;
	list_for_each_entry(a, &dmar_atsr_units, list) {
		if (reinterpret_cast<acpi_dmar_atsr *>(a->hdr)->segment == pci_domain_nr(dev->bus)) {
			atsru = a;
			break;
		}
	}
	if (!atsru)
		return 0;
	for (pci_bus *bus = dev->bus; bus; bus = bus->parent) {
		pci_dev *bridge = bus->self;
		// The path must be PCI Express all the way up: a root bus reached without a root port, or
		// a conventional bridge in between, rules ATS out.
		if (!bridge || !bridge->is_pcie || bridge->pcie_type == PCI_EXP_TYPE_PCI_BRIDGE)
			return 0;
		if (bridge->pcie_type == PCI_EXP_TYPE_ROOT_PORT) {
			for (int i = 0; i < atsru->devices_cnt; i++)
				if (atsru->devices[i] == bridge)
					return 1;
			break;
		}
	}
	// The root port is not listed by name, so the answer is whether the structure covers them all.
	return atsru->include_all;
}

// Bit 0 of the table flags reports interrupt remapping. Gives 0 while no table is mapped, as
// between detect_intel_iommu and dmar_table_init.
int dmar_ir_support(void)
{
	auto *dmar = reinterpret_cast<acpi_table_dmar *>(dmar_tbl);
	return dmar ? dmar->flags & 1 : 0;
}

// Early check of each unit's register base: zero, unmappable or reading all ones is a
// firmware fault that keeps remapping off.
static int check_zero_address(void)
{
	// Requires dmar_tbl to be mapped and at least as long as the fixed header, which
	// detect_intel_iommu tests before the call.
	auto *dmar = reinterpret_cast<acpi_table_dmar *>(dmar_tbl);
	u8 *start = reinterpret_cast<u8 *>(dmar) + sizeof(acpi_table_dmar);
	u8 *end = reinterpret_cast<u8 *>(dmar) + dmar->header.length;
	while (start < end) {
		unsigned int length = dmar_structure_length(start, end);
		if (!length) {
			printk(KERN_WARNING DMAR_PREFIX "Invalid 0-length structure\n");
			return 0;
		}
		auto *entry = reinterpret_cast<acpi_dmar_header *>(start);
		if (entry->type == ACPI_DMAR_TYPE_HARDWARE_UNIT) {
			u64 addr = reinterpret_cast<acpi_dmar_hardware_unit *>(entry)->address;
			if (!addr) {
				dmar_bios_warning(0);
				dmar_disabled = 1;
				return 0;
			}
			// Uses the early mapping because this runs before the normal one is available; it is
			// released as soon as both registers are read.
			void *addrp = early_ioremap(addr, 4096);
			if (!addrp) {
				printk(KERN_WARNING "IOMMU: can't validate: %llx\n", (unsigned long long)addr);
				dmar_disabled = 1;
				return 0;
			}
			u64 cap = dmar_readq(addrp, DMAR_CAP_REG);
			u64 ecap = dmar_readq(addrp, DMAR_ECAP_REG);
			early_iounmap(addrp, 4096);
			if (cap == ~0ull && ecap == ~0ull) {
				dmar_bios_warning(addr);
				dmar_disabled = 1;
				return 0;
			}
		}
		start += length;
	}
	return 1;
}

// Sets iommu_detected when the table passes the check and remapping is neither switched off nor
// already provided by another driver. Builds no units.
void detect_intel_iommu(void)
{
	int ret = dmar_table_detect();
	// The length is tested first, because the check reads structures from behind the fixed header.
	if (ret && dmar_tbl->length >= sizeof(acpi_table_dmar))
		ret = check_zero_address();
	else
		ret = 0;
	if (ret && !no_iommu && !iommu_detected && !dmar_disabled)
		iommu_detected = 1;
	if (dmar_tbl)
		early_acpi_os_unmap_memory(dmar_tbl, dmar_tbl_size);
	// The early mapping does not last, so the pointer is cleared and dmar_table_init has to look
	// the table up again.
	dmar_tbl = nullptr;
}

}  // extern "C"
