// Host stand-in of the AMD northbridge list, for programs without the PCI look-ups: no
// northbridge is ever found and no GART is flushed. A test may fill the list with its own.
#include <asm/k8.h>

extern "C" {
const pci_device_id k8_nb_ids[] = {{}};
int num_k8_northbridges;
pci_dev **k8_northbridges;
int cache_k8_northbridges(void) { return 0; }
pci_dev *next_k8_northbridge(pci_dev *) { return nullptr; }
int early_is_k8_nb(u32) { return 0; }
void k8_flush_garts(void) {}
}
