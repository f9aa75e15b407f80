// The AMD K8-family northbridges: found once, and their GART translation caches flushed for
// the AGP and GART code.
#pragma once

#include <quorv/pci.h>
#include <quorv/types.h>

extern "C" {
// The northbridge functions' ids, ended by an empty entry.
extern const pci_device_id k8_nb_ids[];
extern int num_k8_northbridges;
// The northbridges found, ended by none.
extern pci_dev **k8_northbridges;

int cache_k8_northbridges(void);
// The next function after dev (none: from the start) whose ids are a northbridge's.
pci_dev *next_k8_northbridge(pci_dev *dev);
// id: vendor in the low 16 bits, device in the high; for use before the PCI core runs.
int early_is_k8_nb(u32 id);
void k8_flush_garts(void);
}
