// The USB hand-off's capability walks over an arbitrary controller: EHCI legacy-support lists
// in configuration space (loops, misaligned or stray pointers) and xHCI extended capabilities
// in its registers (pointers anywhere). Every walk ends, and no register read or write falls
// outside the 4 KB BAR (the sanitizer watches the block's edges).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "early_ioremap_host.h"
#include "host_kernel.h"

#include "../unit/pci/fake_config.h"

#include <quorv/pci.h>
#include <quorv/usb_pci_quirks.h>

// Input: one byte choosing EHCI or xHCI, 256 bytes of configuration space, then the registers.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1 + 256)
		return 0;
	host_reset();
	host_early_ioremap().direct_ioremap = true;
	fake_config_space space;
	fake_space = &space;
	fake_function &f = space.fns[{0, 0}];
	memcpy(f.cfg, data + 1, 256);
	memset(f.writable, 0xff, 256);
	// A firmware that keeps its semaphore costs a second of waiting per capability; the walk,
	// not the wait, is what is searched here.
	for (int off = 0; off < 256; off += 4)
		f.cfg[off + 2] &= ~1;
	f.cfg[PCI_COMMAND] |= PCI_COMMAND_MEMORY;

	const size_t bar = 4096;
	uint8_t *regs = static_cast<uint8_t *>(malloc(bar));
	size_t n = size - 257 < bar ? size - 257 : bar;
	memset(regs, 0, bar);
	memcpy(regs, data + 257, n);

	pci_bus bus{};
	bus.ops = &fake_pci_ops;
	pci_dev dev{};
	dev.bus = &bus;
	dev.vendor = 0x1b36;
	dev.device = 0x000d;
	dev.class_ = (data[0] & 1) ? 0x0c0330 : 0x0c0320;
	dev.cfg_size = PCI_CFG_SPACE_SIZE;
	dev.resource[0].start = host_phys_of(regs);
	dev.resource[0].end = dev.resource[0].start + bar - 1;
	dev.resource[0].flags = RES_TYPE_MEM;
	pci_fixup_device(pci_fixup_final, &dev);
	free(regs);
	fake_space = nullptr;
	return 0;
}

// Links the hand-off (and with it its table entry) in.
__attribute__((used)) static int (*const link_handoff)(volatile void *, u32, u32, int, int) = handshake;
