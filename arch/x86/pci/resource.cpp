// What x86 adds to placing BARs: I/O ranges kept clear of the ports ISA cards alias, and the
// latency limit for bus masters.
#include <quorv/pci.h>
#include <quorv/pci_x86.h>

extern "C" {

int pcibios_max_latency = 255;

// An ISA card decodes only the low 10 bits of a port: in each 1 KB block the ports from 0x100
// on alias ISA ports, so an I/O range starts at a 1 KB boundary unless nothing ISA lies behind.
void pcibios_align_resource(void *data, resource *res, resource_size_t, resource_size_t)
{
	if (!(res->flags & RES_TYPE_IO))
		return;
	pci_dev *dev = static_cast<pci_dev *>(data);
	if ((pci_probe & PCI_OPT_SKIP_ISA_ALIGN) && !(dev->bus->bridge_ctl & PCI_BRIDGE_CTL_ISA))
		return;
	resource_size_t start = res->start;
	if (start & 0x300)
		res->start = (start + 0x3ff) & ~(resource_size_t)0x3ff;
}

}
