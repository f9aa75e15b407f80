// Device operations the interrupt quirks call before the device-operations and power code
// provide them: the HyperTransport capability search, switching MSI off in a function, and
// the D3 wait. Weak, so the owners' definitions replace these when they land.
#include <quorv/msi.h>
#include <quorv/pci.h>
#include <quorv/pci_ht.h>
#include <quorv/pci_irq_quirks.h>

extern "C" {

__attribute__((weak)) int pci_pm_d3_delay = 10;

namespace {
// From the capability at pos on, the first of the type; every step follows the bounded list
// walk, and the whole search takes at most as many steps as one walk.
int find_ht_from(pci_dev *dev, int pos, int ht_cap)
{
	int ttl = PCI_FIND_CAP_TTL;
	u8 mask = (ht_cap == HT_CAPTYPE_SLAVE || ht_cap == HT_CAPTYPE_HOST) ? HT_3BIT_CAP_MASK : HT_5BIT_CAP_MASK;
	while (pos && ttl--) {
		u8 cap;
		if (pci_read_config_byte(dev, pos + 3, &cap) != PCIBIOS_SUCCESSFUL)
			return 0;
		if ((cap & mask) == ht_cap)
			return pos;
		pos = pci_find_next_capability(dev, (u8)pos, PCI_CAP_ID_HT);
	}
	return 0;
}
}  // namespace

__attribute__((weak)) int pci_find_next_ht_capability(pci_dev *dev, int pos, int ht_cap)
{
	return find_ht_from(dev, pci_find_next_capability(dev, (u8)pos, PCI_CAP_ID_HT), ht_cap);
}

__attribute__((weak)) int pci_find_ht_capability(pci_dev *dev, int ht_cap)
{
	return find_ht_from(dev, pci_find_capability(dev, PCI_CAP_ID_HT), ht_cap);
}

__attribute__((weak)) void pci_msi_off(pci_dev *dev)
{
	u16 control;
	int pos = pci_find_capability(dev, PCI_CAP_ID_MSI);
	if (pos) {
		pci_read_config_word(dev, pos + PCI_MSI_FLAGS, &control);
		control &= ~PCI_MSI_FLAGS_ENABLE;
		pci_write_config_word(dev, pos + PCI_MSI_FLAGS, control);
	}
	pos = pci_find_capability(dev, PCI_CAP_ID_MSIX);
	if (pos) {
		pci_read_config_word(dev, pos + PCI_MSIX_FLAGS, &control);
		control &= ~PCI_MSIX_FLAGS_ENABLE;
		pci_write_config_word(dev, pos + PCI_MSIX_FLAGS, control);
	}
}

}  // extern "C"
