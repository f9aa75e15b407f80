// The PCI Express and PCI-X control registers a function loses in a reset or a trip through
// D3: kept in buffers allocated when the device is added, so saving never has to allocate.
#include <quorv/errno.h>
#include <quorv/list.h>
#include <quorv/pci.h>
#include <quorv/printk.h>
#include <quorv/slab.h>

namespace {

// Saves control registers of the PCI Express and PCI-X capabilities into buffers hung on the
// device's saved_cap_space list, and writes them back. The buffers have to be allocated first;
// save and restore then find them by capability number. For PCI Express both directions run the
// same walk over the registers, so word i means the same register each time. Restoring without a
// capability or a buffer does nothing.
constexpr u16 PCI_EXP_FLAGS_VERS = 0x000f;
constexpr int PCI_EXP_SLTCTL = 0x18;
constexpr int PCI_EXP_LNKCTL2 = 0x30;
constexpr int PCI_EXP_SLTCTL2 = 0x38;
constexpr u8 PCI_EXP_TYPE_RC_EC = 0xa;
// The most words pcie_each_reg can visit; the buffer is sized by it, so a register added to the
// walk must be counted here.
constexpr int PCI_EXP_SAVE_REGS = 7;

void add_cap_save_buffer(pci_dev *dev, char cap, unsigned int size)
{
	// A function without the capability gets no buffer, and the save routines return 0 for it
	// before they look for one.
	if (!pci_find_capability(dev, cap))
		return;
	// The saved words follow the structure in the same allocation.
	auto *state = static_cast<pci_cap_saved_state *>(kzalloc(sizeof(pci_cap_saved_state) + size, GFP_KERNEL));
	if (!state) {
		dev_err(&dev->dev, "unable to preallocate %s save buffer\n", cap == PCI_CAP_ID_EXP ? "PCI Express" : "PCI-X");
		return;
	}
	state->cap_nr = cap;
	list_add_tail(&state->next, &dev->saved_cap_space);
}

// Which of the registers after device control this function has; the same test on save
// and restore keeps the words in step.
struct pcie_regs {
	bool link, slot, root, v2;
};

pcie_regs pcie_regs_of(pci_dev *dev, int pos)
{
	u16 flags = 0;
	pci_read_config_word(dev, pos + PCI_EXP_FLAGS, &flags);
	// From version 2 the capability holds the whole register set whatever the port type, so the
	// type tests matter for version 1 alone.
	bool v2 = (flags & PCI_EXP_FLAGS_VERS) > 1;
	u8 type = dev->pcie_type;
	return {
		v2 || type == PCI_EXP_TYPE_ENDPOINT || type == PCI_EXP_TYPE_LEG_END || type == PCI_EXP_TYPE_ROOT_PORT,
		v2 || type == PCI_EXP_TYPE_ROOT_PORT || (type == PCI_EXP_TYPE_DOWNSTREAM && (flags & PCI_EXP_FLAGS_SLOT)),
		v2 || type == PCI_EXP_TYPE_ROOT_PORT || type == PCI_EXP_TYPE_RC_EC,
		v2,
	};
}

// Walks the saved registers in their fixed order: op(offset, word index).
template <typename Op> void pcie_each_reg(pci_dev *dev, int pos, Op op)
{
	// A version 1 endpoint yields device control as word 0 and link control as word 1; a version 1
	// root port yields 4 words, and any version 2 function all 7.
	pcie_regs r = pcie_regs_of(dev, pos);
	int i = 0;
	op(PCI_EXP_DEVCTL, i++);
	if (r.link)
		op(PCI_EXP_LNKCTL, i++);
	if (r.slot)
		op(PCI_EXP_SLTCTL, i++);
	if (r.root)
		op(PCI_EXP_RTCTL, i++);
	if (r.v2) {
		op(PCI_EXP_DEVCTL2, i++);
		op(PCI_EXP_LNKCTL2, i++);
		op(PCI_EXP_SLTCTL2, i++);
	}
}

}  // namespace

extern "C" {

void pci_allocate_cap_save_buffers(pci_dev *dev)
{
	add_cap_save_buffer(dev, PCI_CAP_ID_EXP, PCI_EXP_SAVE_REGS * sizeof(u16));
	add_cap_save_buffer(dev, PCI_CAP_ID_PCIX, sizeof(u16));
}

void pci_free_cap_save_buffers(pci_dev *dev)
{
	// A null next means the list head was never initialised, so there is nothing to walk.
	if (!dev->saved_cap_space.next)
		return;
	pci_cap_saved_state *state, *tmp;
	// The safe walk keeps the next entry, since the current one is freed.
	list_for_each_entry_safe(state, tmp, &dev->saved_cap_space, next) {
		list_del(&state->next);
		kfree(state);
	}
}

pci_cap_saved_state *pci_find_saved_cap(pci_dev *dev, char cap)
{
	if (!dev->saved_cap_space.next)
		return nullptr;
	pci_cap_saved_state *state;
	list_for_each_entry(state, &dev->saved_cap_space, next)
		if (state->cap_nr == cap)
			return state;
	return nullptr;
}

int pci_save_pcie_state(pci_dev *dev)
{
	int pos = pci_find_capability(dev, PCI_CAP_ID_EXP);
	if (!pos)
		return 0;
	pci_cap_saved_state *state = pci_find_saved_cap(dev, PCI_CAP_ID_EXP);
	// The capability exists but its buffer does not, because the allocation at device-add time
	// failed or never ran; this is reported rather than allocated now.
	if (!state) {
		dev_err(&dev->dev, "buffer not found in %s\n", "pci_save_pcie_state");
		return -ENOMEM;
	}
	pcie_each_reg(dev, pos, [&](int reg, int i) { pci_read_config_word(dev, pos + reg, &state->data[i]); });
	return 0;
}

void pci_restore_pcie_state(pci_dev *dev)
{
	int pos = pci_find_capability(dev, PCI_CAP_ID_EXP);
	pci_cap_saved_state *state = pci_find_saved_cap(dev, PCI_CAP_ID_EXP);
	if (!pos || !state)
		return;
	// Relies on the capability flags reading the same as at the save; they decide which registers
	// the words belong to.
	pcie_each_reg(dev, pos, [&](int reg, int i) { pci_write_config_word(dev, pos + reg, state->data[i]); });
}

int pci_save_pcix_state(pci_dev *dev)
{
	int pos = pci_find_capability(dev, PCI_CAP_ID_PCIX);
	if (!pos)
		return 0;
	pci_cap_saved_state *state = pci_find_saved_cap(dev, PCI_CAP_ID_PCIX);
	if (!state) {
		dev_err(&dev->dev, "buffer not found in %s\n", "pci_save_pcix_state");
		return -ENOMEM;
	}
	// The PCI-X command register is the one word kept, which is why its buffer holds a single u16.
	pci_read_config_word(dev, pos + PCI_X_CMD, &state->data[0]);
	return 0;
}

void pci_restore_pcix_state(pci_dev *dev)
{
	int pos = pci_find_capability(dev, PCI_CAP_ID_PCIX);
	pci_cap_saved_state *state = pci_find_saved_cap(dev, PCI_CAP_ID_PCIX);
	if (!pos || !state)
		return;
	pci_write_config_word(dev, pos + PCI_X_CMD, state->data[0]);
}

}  // extern "C"
