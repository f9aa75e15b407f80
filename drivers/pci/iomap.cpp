// A managed device's BAR mappings: one table of cookies per device, kept as a device resource
// whose release unmaps what is still mapped; the region forms reserve and map together.
#include <quorv/bug.h>
#include <quorv/devres.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/iomap.h>
#include <quorv/pci.h>

namespace {

// Bounds each walk over the table and the range check in pcim_iomap.
constexpr int PCIM_IOMAP_MAX = 6;  // the standard BARs

// A null slot means that the BAR is not mapped; otherwise the slot holds the cookie from
// pci_iomap.
struct pcim_iomap_devres {
	void *table[PCIM_IOMAP_MAX];
};

// Its address is also the key by which pcim_iomap_table finds the table again, so lookup and
// allocation must name this same function.
void pcim_iomap_release(device *gendev, void *res)
{
	pci_dev *dev = to_pci_dev(gendev);
	pcim_iomap_devres *this_ = static_cast<pcim_iomap_devres *>(res);
	for (int i = 0; i < PCIM_IOMAP_MAX; i++)
		if (this_->table[i])
			pci_iounmap(dev, this_->table[i]);
}

// Unmaps and releases the BARs of mask below bar, newest first.
void undo_below(pci_dev *pdev, u16 mask, int bar)
{
	void *const *iomap = pcim_iomap_table(pdev);
	// The BAR at bar itself is left out, as the caller has dealt with it already. With mask 0x0b
	// and bar 3 this undoes BAR 1, then BAR 0.
	while (--bar >= 0) {
		if (!(mask & (1 << bar)))
			continue;
		pcim_iounmap(pdev, iomap[bar]);
		pci_release_region(pdev, bar);
	}
}

}  // namespace

extern "C" {

// Makes the table on the first call, so null means that memory ran out, not that nothing is mapped
// yet.
void *const *pcim_iomap_table(pci_dev *pdev)
{
	auto *dr = static_cast<pcim_iomap_devres *>(devres_find(&pdev->dev, pcim_iomap_release, nullptr, nullptr));
	if (dr)
		return dr->table;
	auto *new_dr = static_cast<pcim_iomap_devres *>(
		devres_alloc(pcim_iomap_release, sizeof(pcim_iomap_devres), GFP_KERNEL));
	if (!new_dr)
		return nullptr;
	// If a table was registered since the lookup, devres_get frees new_dr and returns that one, so
	// only dr may be used from here.
	dr = static_cast<pcim_iomap_devres *>(devres_get(&pdev->dev, new_dr, nullptr, nullptr));
	return dr->table;
}
EXPORT_SYMBOL(pcim_iomap_table);

void *pcim_iomap(pci_dev *pdev, int bar, unsigned long maxlen)
{
	BUG_ON(bar < 0 || bar >= PCIM_IOMAP_MAX);
	void **tbl = const_cast<void **>(pcim_iomap_table(pdev));
	// One slot holds one cookie, so a second mapping of a BAR is refused; the caller sees the same
	// null as for a failure.
	if (!tbl || tbl[bar])
		return nullptr;
	tbl[bar] = pci_iomap(pdev, bar, maxlen);
	return tbl[bar];
}
EXPORT_SYMBOL(pcim_iomap);

void pcim_iounmap(pci_dev *pdev, void *addr)
{
	void **tbl = const_cast<void **>(pcim_iomap_table(pdev));
	BUG_ON(!tbl);
	pci_iounmap(pdev, addr);
	for (int i = 0; i < PCIM_IOMAP_MAX; i++)
		if (tbl[i] == addr) {
			// Otherwise pcim_iomap_release would unmap the same cookie again.
			tbl[i] = nullptr;
			return;
		}
	WARN_ON(1);
}
EXPORT_SYMBOL(pcim_iounmap);

int pcim_iomap_regions(pci_dev *pdev, u16 mask, const char *name)
{
	void *const *iomap = pcim_iomap_table(pdev);
	if (!iomap)
		return -ENOMEM;
	for (int i = 0; i < PCIM_IOMAP_MAX; i++) {
		if (!(mask & (1 << i)))
			continue;
		int rc = -EINVAL;
		if (!pci_resource_len(pdev, i))
			goto err;
		rc = pci_request_region(pdev, i, name);
		if (rc)
			goto err;
		if (!pcim_iomap(pdev, i, 0)) {
			// This BAR is reserved but not mapped; undo_below covers only the ones before it.
			pci_release_region(pdev, i);
			rc = -ENOMEM;
			goto err;
		}
		continue;
	err:
		undo_below(pdev, mask, i);
		return rc;
	}
	return 0;
}
EXPORT_SYMBOL(pcim_iomap_regions);

int pcim_iomap_regions_request_all(pci_dev *pdev, u16 mask, const char *name)
{
	// The BARs to reserve without mapping: mask 0x05 gives 0x3a, that is BARs 1, 3, 4 and 5.
	int request_mask = ((1 << 6) - 1) & ~mask;
	int rc = pci_request_selected_regions(pdev, request_mask, name);
	if (rc)
		return rc;
	rc = pcim_iomap_regions(pdev, mask, name);
	if (rc)
		pci_release_selected_regions(pdev, request_mask);
	return rc;
}
EXPORT_SYMBOL(pcim_iomap_regions_request_all);

void pcim_iounmap_regions(pci_dev *pdev, u16 mask)
{
	void *const *iomap = pcim_iomap_table(pdev);
	if (!iomap)
		return;
	for (int i = 0; i < PCIM_IOMAP_MAX; i++) {
		if (!(mask & (1 << i)))
			continue;
		pcim_iounmap(pdev, iomap[i]);
		pci_release_region(pdev, i);
	}
}
EXPORT_SYMBOL(pcim_iounmap_regions);

}  // extern "C"
