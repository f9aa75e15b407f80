// Address translation services of a function, for the remapping units' device caches: the
// record of a physical function is shared, counted, with its virtual functions.
#include <quorv/errno.h>
#include <quorv/pci.h>
#include <quorv/slab.h>

#include "pci_internal.h"

extern "C" {

// Gives a function a record of its ATS capability, then switches translation services on or off
// through the control register. Enabling a physical or virtual function also counts a user on the
// physical function's record, under its SR-IOV lock, and disabling drops that count. A virtual
// function has a record of its own besides.
static int ats_alloc_one(pci_dev *dev, int ps)
{
	int pos = pci_find_ext_capability(dev, PCI_EXT_CAP_ID_ATS);
	if (!pos)
		return -ENODEV;
	auto *ats = static_cast<pci_ats *>(kzalloc(sizeof(pci_ats), GFP_KERNEL));
	if (!ats)
		return -ENOMEM;
	ats->pos = pos;
	ats->stu = ps;
	u16 cap = 0;
	pci_read_config_word(dev, pos + PCI_ATS_CAP, &cap);
	// A zero depth field stands for the maximum, not for no queue.
	ats->qdep = (cap & 0x1f) ? (cap & 0x1f) : PCI_ATS_MAX_QDEP;
	dev->ats = ats;
	return 0;
}

static void ats_free_one(pci_dev *dev)
{
	kfree(dev->ats);
	dev->ats = nullptr;
}

int pci_enable_ats(pci_dev *dev, int ps)
{
	if (ps < PCI_ATS_MIN_STU)
		return -EINVAL;
	if (dev->is_physfn || dev->is_virtfn) {
		pci_dev *pdev = dev->is_physfn ? dev : dev->physfn;
		mutex_lock(&pdev->sriov->lock);
		int rc = 0;
		// Sharers must agree on the translation unit, so a different ps is refused.
		if (pdev->ats)
			rc = pdev->ats->stu == ps ? 0 : -EINVAL;
		else
			rc = ats_alloc_one(pdev, ps);
		if (!rc)
			pdev->ats->ref_cnt++;
		mutex_unlock(&pdev->sriov->lock);
		if (rc)
			return rc;
	}
	// A physical function already got its record above.
	if (!dev->is_physfn) {
		int rc = ats_alloc_one(dev, ps);
		if (rc)
			return rc;
	}
	u16 ctrl = PCI_ATS_CTRL_ENABLE;
	if (!dev->is_virtfn)
		ctrl |= (u16)(dev->ats->stu - PCI_ATS_MIN_STU);  // a VF uses its PF's unit
	pci_write_config_word(dev, dev->ats->pos + PCI_ATS_CTRL, ctrl);
	dev->ats->is_enabled = 1;
	return 0;
}

void pci_disable_ats(pci_dev *dev)
{
	u16 ctrl = 0;
	pci_read_config_word(dev, dev->ats->pos + PCI_ATS_CTRL, &ctrl);
	// The other control bits are kept by reading the register first.
	ctrl &= ~PCI_ATS_CTRL_ENABLE;
	pci_write_config_word(dev, dev->ats->pos + PCI_ATS_CTRL, ctrl);
	dev->ats->is_enabled = 0;
	if (dev->is_physfn || dev->is_virtfn) {
		pci_dev *pdev = dev->is_physfn ? dev : dev->physfn;
		mutex_lock(&pdev->sriov->lock);
		// The physical function's record outlives its own disable while virtual functions still
		// count on it.
		if (!--pdev->ats->ref_cnt)
			ats_free_one(pdev);
		mutex_unlock(&pdev->sriov->lock);
	}
	if (!dev->is_physfn)
		ats_free_one(dev);
}

int pci_ats_queue_depth(pci_dev *dev)
{
	// Virtual functions have no depth of their own to report.
	if (dev->is_virtfn)
		return 0;
	if (dev->ats)
		return dev->ats->qdep;
	// Without a record the depth is read from the capability itself, so this works before
	// enabling.
	int pos = pci_find_ext_capability(dev, PCI_EXT_CAP_ID_ATS);
	if (!pos)
		return -ENODEV;
	u16 cap = 0;
	pci_read_config_word(dev, pos + PCI_ATS_CAP, &cap);
	return (cap & 0x1f) ? (cap & 0x1f) : PCI_ATS_MAX_QDEP;
}

}  // extern "C"
