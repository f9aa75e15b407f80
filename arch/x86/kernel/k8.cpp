// The list of AMD K8-family northbridges and the flush of their GART translation caches.
#include <asm/k8.h>

#include <asm/system.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/pci.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>

namespace {

constexpr int gart_flush_reg = 0x9c;  // bit 0: flush the GART TLB; clears when done
// A northbridge that never clears the flush bit (or is gone, reading all ones) must not keep
// the processor spinning with interrupts off for ever.
constexpr unsigned gart_flush_spins = 100000;

u32 *flush_words;  // each northbridge's register 0x9c as read when it was found
DEFINE_SPINLOCK(gart_lock);

}  // namespace

extern "C" {

const pci_device_id k8_nb_ids[] = {
	{PCI_DEVICE(0x1022, 0x1103)},
	{PCI_DEVICE(0x1022, 0x1203)},
	{},
};

int num_k8_northbridges;
pci_dev **k8_northbridges;

pci_dev *next_k8_northbridge(pci_dev *dev)
{
	do {
		dev = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, dev);
		if (!dev)
			break;
	} while (!pci_match_id(&k8_nb_ids[0], dev));
	return dev;
}

int cache_k8_northbridges(void)
{
	// A machine without northbridges keeps its one-slot array: a second call must not leak it.
	if (num_k8_northbridges || k8_northbridges)
		return 0;

	int n = 0;
	pci_dev *dev = nullptr;
	while ((dev = next_k8_northbridge(dev)) != nullptr)
		n++;

	k8_northbridges = (pci_dev **)kmalloc((n + 1) * sizeof(pci_dev *), GFP_KERNEL);
	if (!k8_northbridges)
		return -ENOMEM;
	if (!n) {
		k8_northbridges[0] = nullptr;
		return 0;
	}
	flush_words = (u32 *)kmalloc(n * sizeof(u32), GFP_KERNEL);
	if (!flush_words) {
		kfree(k8_northbridges);
		k8_northbridges = nullptr;
		return -ENOMEM;
	}

	// A function that appeared since the count finds no slot. Each one kept holds a reference:
	// removing it through sysfs must not leave the flush a freed record.
	int i = 0;
	dev = nullptr;
	while (i < n && (dev = next_k8_northbridge(dev)) != nullptr) {
		k8_northbridges[i] = pci_dev_get(dev);
		pci_read_config_dword(dev, gart_flush_reg, &flush_words[i++]);
	}
	if (dev)
		pci_dev_put(dev);
	k8_northbridges[i] = nullptr;
	num_k8_northbridges = i;
	return 0;
}

int early_is_k8_nb(u32 id)
{
	for (const pci_device_id *e = k8_nb_ids; e->vendor; e++)
		if (id == (e->device << 16 | e->vendor))
			return 1;
	return 0;
}

void k8_flush_garts(void)
{
	int flushed = 0;
	{
		spin_irqsave_guard guard(&gart_lock);
		for (int i = 0; i < num_k8_northbridges; i++) {
			pci_write_config_dword(k8_northbridges[i], gart_flush_reg, flush_words[i] | 1);
			flushed++;
		}
		for (int i = 0; i < num_k8_northbridges; i++) {
			u32 w = 1;
			for (unsigned spins = 0; spins < gart_flush_spins; spins++) {
				pci_read_config_dword(k8_northbridges[i], gart_flush_reg, &w);
				if (!(w & 1))
					break;
				cpu_relax();
			}
			if (w & 1)
				dev_err(&k8_northbridges[i]->dev, "GART flush did not complete\n");
		}
	}
	if (!flushed)
		printk("nothing to flush?\n");
}

}  // extern "C"

namespace {

int __init init_k8_nbs(void)
{
	int err = cache_k8_northbridges();
	if (err < 0)
		printk(KERN_NOTICE "K8 NB: Cannot enumerate AMD northbridges.\n");
	return err;
}
fs_initcall(init_k8_nbs);

}  // namespace
