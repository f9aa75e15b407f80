// Message-signalled interrupts: the MSI capability and the MSI-X vector table of a function,
// one descriptor per interrupt, masking of single vectors, and the way back to the pin.
#include <asm/io.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/msi.h>
#include <quorv/pci.h>
#include <quorv/printk.h>
#include <quorv/slab.h>

extern "C" {

namespace {

// A device out of D0 takes no writes; enabling it puts it in D0.
bool msi_powered_down(pci_dev *dev) { return dev->current_state != PCI_D0; }

// volatile makes the compiler carry out each access to the mapped table instead of merging or
// dropping it.
u32 table_read(void *base, unsigned int off) { return *(volatile u32 *)((char *)base + off); }
void table_write(void *base, unsigned int off, u32 v) { *(volatile u32 *)((char *)base + off) = v; }

void msi_set_enable(pci_dev *dev, int pos, int enable)
{
	u16 control;
	pci_read_config_word(dev, pos + PCI_MSI_FLAGS, &control);
	control &= ~PCI_MSI_FLAGS_ENABLE;
	if (enable)
		control |= PCI_MSI_FLAGS_ENABLE;
	pci_write_config_word(dev, pos + PCI_MSI_FLAGS, control);
}

void msix_set_enable(pci_dev *dev, int enable)
{
	int pos = pci_find_capability(dev, PCI_CAP_ID_MSIX);
	if (!pos)
		return;
	u16 control;
	pci_read_config_word(dev, pos + PCI_MSIX_FLAGS, &control);
	control &= ~PCI_MSIX_FLAGS_ENABLE;
	if (enable)
		control |= PCI_MSIX_FLAGS_ENABLE;
	pci_write_config_word(dev, pos + PCI_MSIX_FLAGS, control);
}

// Devices with this flag keep their pin setting untouched when messages are switched on or off.
void msi_intx(pci_dev *dev, int enable)
{
	if (!(dev->dev_flags & PCI_DEV_FLAGS_MSI_INTX_DISABLE_BUG))
		pci_intx(dev, enable);
}

}  // namespace

// Replaces the bits of mask in the MSI mask register; returns the new cached state.
u32 msi_mask_irq(msi_desc *desc, u32 mask, u32 flag)
{
	// Without a mask register there is nothing to write, and the state to cache is 0.
	if (!desc->msi_attrib.maskbit)
		return 0;
	u32 masked = (desc->masked & ~mask) | flag;
	pci_write_config_dword(desc->dev, desc->mask_pos, masked);
	return masked;
}

// Returns the new control word but leaves desc->masked alone, so the caller decides:
// pci_enable_msix stores it, while pci_msix_shutdown drops it to keep the old state.
u32 msix_mask_irq(msi_desc *desc, u32 flag)
{
	u32 ctrl = (desc->masked & ~PCI_MSIX_ENTRY_CTRL_MASKBIT) | flag;
	unsigned int off = desc->msi_attrib.entry_nr * PCI_MSIX_ENTRY_SIZE;
	table_write(desc->mask_base, off + PCI_MSIX_ENTRY_VECTOR_CTRL, ctrl);
	(void)table_read(desc->mask_base, 0);  // flushes the posted write
	return ctrl;
}

namespace {

msi_desc *alloc_msi_entry(pci_dev *dev)
{
	msi_desc *desc = static_cast<msi_desc *>(kzalloc(sizeof(msi_desc), GFP_KERNEL));
	if (!desc)
		return nullptr;
	INIT_LIST_HEAD(&desc->list);
	desc->dev = dev;
	return desc;
}

// Refuses a device whose bus or any bus above it cannot carry messages.
int pci_msi_check_device(pci_dev *dev, int nvec, int type)
{
	if (!pci_msi_enable || !dev || dev->no_msi)
		return -EINVAL;
	if (nvec < 1)
		return -ERANGE;
	for (pci_bus *bus = dev->bus; bus; bus = bus->parent)
		if (bus->bus_flags & PCI_BUS_FLAGS_NO_MSI)
			return -EINVAL;
	// The platform has its say before the capability is looked for; the weak default below accepts
	// everything.
	int ret = arch_msi_check_device(dev, nvec, type);
	if (ret)
		return ret;
	// type is the capability id itself, so one check serves MSI and MSI-X.
	if (!pci_find_capability(dev, type))
		return -EINVAL;
	return 0;
}

void free_msi_irqs(pci_dev *dev)
{
	msi_desc *entry;
	// The platform gives up its interrupts while the descriptors are still listed.
	arch_teardown_msi_irqs(dev);
	while (!list_empty(&dev->msi_list)) {
		entry = list_first_entry(&dev->msi_list, msi_desc, list);
		list_del(&entry->list);
		// All MSI-X descriptors share one mapping of the table, so it is unmapped once, with the
		// last of them.
		if (entry->msi_attrib.is_msix && list_empty(&dev->msi_list))
			iounmap(entry->mask_base);
		kfree(entry);
	}
}

}  // namespace

void pci_msi_init_pci_dev(pci_dev *dev) { INIT_LIST_HEAD(&dev->msi_list); }

void pci_no_msi(void) { pci_msi_enable = 0; }

int pci_msi_enabled(void) { return pci_msi_enable; }

__attribute__((weak)) int arch_msi_check_device(pci_dev *, int, int) { return 0; }


int pci_msix_table_size(pci_dev *dev)
{
	int pos = pci_find_capability(dev, PCI_CAP_ID_MSIX);
	if (!pos)
		return 0;
	u16 control;
	pci_read_config_word(dev, pos + PCI_MSIX_FLAGS, &control);
	// The field holds the size less one: 7 means 8 vectors.
	return (control & PCI_MSIX_FLAGS_QSIZE) + 1;
}

// Where the vector table of nr_entries lies: the indicator must name one of the six memory
// BARs and the whole table must fit inside it.
int pci_msix_table_place(pci_dev *dev, int pos, int nr_entries, u64 *phys)
{
	u32 table;
	pci_read_config_dword(dev, pos + PCI_MSIX_TABLE, &table);
	unsigned int bir = table & PCI_MSIX_FLAGS_BIRMASK;
	u32 offset = table & ~PCI_MSIX_FLAGS_BIRMASK;
	if (bir > 5) {
		dev_err(&dev->dev, "MSI-X table in BAR %u, which does not exist\n", bir);
		return -EINVAL;
	}
	u64 start = pci_resource_start(dev, bir);
	u64 len = pci_resource_len(dev, bir);
	u64 size = (u64)nr_entries * PCI_MSIX_ENTRY_SIZE;
	// Comparing with len - size cannot wrap as offset + size might, and size > len is tested first
	// so that the difference stays valid. For 16 entries (0x100 bytes) in a BAR of 0x1000 the
	// highest offset is 0xf00.
	if (!(pci_resource_flags(dev, bir) & RES_TYPE_MEM) || !start || size > len || offset > len - size) {
		dev_err(&dev->dev, "MSI-X table at %#x of BAR %u lies outside it\n", offset, bir);
		return -EINVAL;
	}
	*phys = start + offset;
	return 0;
}


// Reads the registers themselves, so the device must be in D0; get_cached_msi_msg_desc works in
// any power state.
void read_msi_msg_desc(msi_desc *entry, msi_msg *msg)
{
	BUG_ON(msi_powered_down(entry->dev));
	if (entry->msi_attrib.is_msix) {
		unsigned int off = entry->msi_attrib.entry_nr * PCI_MSIX_ENTRY_SIZE;
		msg->address_lo = table_read(entry->mask_base, off + PCI_MSIX_ENTRY_LOWER_ADDR);
		msg->address_hi = table_read(entry->mask_base, off + PCI_MSIX_ENTRY_UPPER_ADDR);
		msg->data = table_read(entry->mask_base, off + PCI_MSIX_ENTRY_DATA);
		return;
	}
	pci_dev *dev = entry->dev;
	int pos = entry->msi_attrib.pos;
	u16 data;
	pci_read_config_dword(dev, pos + PCI_MSI_ADDRESS_LO, &msg->address_lo);
	// The 64-bit form has an upper address word, which moves the data register, so is_64 selects
	// the place of the data too.
	if (entry->msi_attrib.is_64) {
		pci_read_config_dword(dev, pos + PCI_MSI_ADDRESS_HI, &msg->address_hi);
		pci_read_config_word(dev, pos + PCI_MSI_DATA_64, &data);
	} else {
		msg->address_hi = 0;
		pci_read_config_word(dev, pos + PCI_MSI_DATA_32, &data);
	}
	msg->data = data;
}
EXPORT_SYMBOL(read_msi_msg_desc);


void get_cached_msi_msg_desc(msi_desc *entry, msi_msg *msg)
{
	// An all-zero message means that none was ever written through write_msi_msg_desc.
	BUG_ON(!(entry->msg.address_hi | entry->msg.address_lo | entry->msg.data));
	*msg = entry->msg;
}


// Sends the message to the device if that is in D0, and caches it in every case, so that
// pci_restore_msi_state can write it later.
void write_msi_msg_desc(msi_desc *entry, msi_msg *msg)
{
	if (msi_powered_down(entry->dev)) {
		// Kept for the restore that brings the device back.
	} else if (entry->msi_attrib.is_msix) {
		unsigned int off = entry->msi_attrib.entry_nr * PCI_MSIX_ENTRY_SIZE;
		table_write(entry->mask_base, off + PCI_MSIX_ENTRY_LOWER_ADDR, msg->address_lo);
		table_write(entry->mask_base, off + PCI_MSIX_ENTRY_UPPER_ADDR, msg->address_hi);
		table_write(entry->mask_base, off + PCI_MSIX_ENTRY_DATA, msg->data);
	} else {
		pci_dev *dev = entry->dev;
		int pos = entry->msi_attrib.pos;
		u16 control;
		pci_read_config_word(dev, pos + PCI_MSI_FLAGS, &control);
		control &= ~PCI_MSI_FLAGS_QSIZE;
		// multiple is the power of two of the vector count, so 3 becomes 0x30 and stands for eight
		// vectors.
		control |= entry->msi_attrib.multiple << 4;
		pci_write_config_word(dev, pos + PCI_MSI_FLAGS, control);
		pci_write_config_dword(dev, pos + PCI_MSI_ADDRESS_LO, msg->address_lo);
		if (entry->msi_attrib.is_64) {
			pci_write_config_dword(dev, pos + PCI_MSI_ADDRESS_HI, msg->address_hi);
			pci_write_config_word(dev, pos + PCI_MSI_DATA_64, msg->data);
		} else {
			pci_write_config_word(dev, pos + PCI_MSI_DATA_32, msg->data);
		}
	}
	entry->msg = *msg;
}


// Returns 0 on success and a negative error on failure. A positive result is a vector count to
// retry with; nothing is enabled then.
int pci_enable_msi_block(pci_dev *dev, unsigned int nvec)
{
	int pos = dev ? pci_find_capability(dev, PCI_CAP_ID_MSI) : 0;
	if (!pos)
		return -EINVAL;
	u16 control;
	pci_read_config_word(dev, pos + PCI_MSI_FLAGS, &control);
	// The field is a power of two: 3 means that the device offers up to 8 vectors.
	unsigned int maxvec = 1u << ((control & PCI_MSI_FLAGS_QMASK) >> 1);
	if (nvec > maxvec)
		return maxvec;
	int status = pci_msi_check_device(dev, nvec, PCI_CAP_ID_MSI);
	if (status)
		return status;
	WARN_ON(dev->msi_enabled);
	if (dev->msix_enabled) {
		dev_info(&dev->dev, "can't enable MSI (MSI-X already enabled)\n");
		return -EINVAL;
	}

	// Messages stay off while the capability is set up; control is read again afterwards.
	msi_set_enable(dev, pos, 0);
	pci_read_config_word(dev, pos + PCI_MSI_FLAGS, &control);
	msi_desc *entry = alloc_msi_entry(dev);
	if (!entry)
		return -ENOMEM;
	entry->msi_attrib.is_msix = 0;
	entry->msi_attrib.is_64 = !!(control & PCI_MSI_FLAGS_64BIT);
	entry->msi_attrib.entry_nr = 0;
	entry->msi_attrib.maskbit = !!(control & PCI_MSI_FLAGS_MASKBIT);
	// Kept so that pci_msi_shutdown can put the pin's interrupt back into dev->irq.
	entry->msi_attrib.default_irq = dev->irq;
	entry->msi_attrib.pos = pos;
	entry->mask_pos = pos + (entry->msi_attrib.is_64 ? PCI_MSI_MASK_64 : PCI_MSI_MASK_32);
	u32 mask = msi_capable_mask(control);
	if (entry->msi_attrib.maskbit)
		pci_read_config_dword(dev, entry->mask_pos, &entry->masked);
	// All vectors are masked before the platform sets them up, and the descriptor remembers that
	// state.
	entry->masked = msi_mask_irq(entry, mask, mask);
	// Listed before the platform call, and free_msi_irqs on the failure path finds it through the
	// list.
	list_add_tail(&entry->list, &dev->msi_list);

	status = arch_setup_msi_irqs(dev, nvec, PCI_CAP_ID_MSI);
	if (status) {
		entry->masked = msi_mask_irq(entry, mask, ~mask);
		free_msi_irqs(dev);
		return status;
	}
	// The pin goes quiet before messages start, so the device does not signal both ways.
	msi_intx(dev, 0);
	msi_set_enable(dev, pos, 1);
	dev->msi_enabled = 1;
	// From here drivers that request dev->irq get the message interrupt.
	dev->irq = entry->irq;
	return 0;
}
EXPORT_SYMBOL(pci_enable_msi_block);

// Returns the device to its pin but keeps the descriptors; pci_disable_msi frees them afterwards.
// It does nothing if MSI is not enabled.
void pci_msi_shutdown(pci_dev *dev)
{
	if (!pci_msi_enable || !dev || !dev->msi_enabled)
		return;
	BUG_ON(list_empty(&dev->msi_list));
	msi_desc *desc = list_first_entry(&dev->msi_list, msi_desc, list);
	int pos = desc->msi_attrib.pos;
	msi_set_enable(dev, pos, 0);
	msi_intx(dev, 1);
	dev->msi_enabled = 0;
	u16 control;
	pci_read_config_word(dev, pos + PCI_MSI_FLAGS, &control);
	u32 mask = msi_capable_mask(control);
	// The device goes back as it came, all vectors unmasked; the cache keeps the state.
	if (desc->msi_attrib.maskbit)
		pci_write_config_dword(dev, desc->mask_pos, ~mask);
	dev->irq = desc->msi_attrib.default_irq;
}

void pci_disable_msi(pci_dev *dev)
{
	if (!pci_msi_enable || !dev || !dev->msi_enabled)
		return;
	pci_msi_shutdown(dev);
	free_msi_irqs(dev);
}
EXPORT_SYMBOL(pci_disable_msi);

// The caller names a table slot in each entries[i].entry and gets the interrupt back in vector. A
// positive result is a count to retry with, as in pci_enable_msi_block.
int pci_enable_msix(pci_dev *dev, msix_entry *entries, int nvec)
{
	if (!entries)
		return -EINVAL;
	int status = pci_msi_check_device(dev, nvec, PCI_CAP_ID_MSIX);
	if (status)
		return status;
	int nr_entries = pci_msix_table_size(dev);
	if (nvec > nr_entries)
		return nr_entries;
	for (int i = 0; i < nvec; i++) {
		if (entries[i].entry >= nr_entries)
			return -EINVAL;
		// Two descriptors for one table slot would overwrite each other's message.
		for (int j = i + 1; j < nvec; j++)
			if (entries[i].entry == entries[j].entry)
				return -EINVAL;
	}
	WARN_ON(dev->msix_enabled);
	if (dev->msi_enabled) {
		dev_info(&dev->dev, "can't enable MSI-X (MSI IRQ already assigned)\n");
		return -EINVAL;
	}

	int pos = pci_find_capability(dev, PCI_CAP_ID_MSIX);
	u16 control;
	pci_read_config_word(dev, pos + PCI_MSIX_FLAGS, &control);
	pci_write_config_word(dev, pos + PCI_MSIX_FLAGS, control & ~PCI_MSIX_FLAGS_ENABLE);
	u64 phys;
	status = pci_msix_table_place(dev, pos, nr_entries, &phys);
	if (status)
		return status;
	// The whole table is mapped, not just nvec entries, since a caller may ask for slots 0 and 31
	// only.
	void *base = ioremap_nocache(phys, nr_entries * PCI_MSIX_ENTRY_SIZE);
	if (!base)
		return -ENOMEM;
	for (int i = 0; i < nvec; i++) {
		msi_desc *entry = alloc_msi_entry(dev);
		if (!entry) {
			// Once a descriptor is listed it carries the mapping and free_msi_irqs unmaps it;
			// before that it must be undone here.
			if (list_empty(&dev->msi_list))
				iounmap(base);
			else
				free_msi_irqs(dev);
			return -ENOMEM;
		}
		entry->msi_attrib.is_msix = 1;
		entry->msi_attrib.is_64 = 1;
		entry->msi_attrib.entry_nr = entries[i].entry;
		entry->msi_attrib.default_irq = dev->irq;
		entry->msi_attrib.pos = pos;
		entry->mask_base = base;
		list_add_tail(&entry->list, &dev->msi_list);
	}

	int ret = arch_setup_msi_irqs(dev, nvec, PCI_CAP_ID_MSIX);
	if (ret < 0) {
		int avail = 0;
		msi_desc *entry;
		// If the platform set up some vectors before it failed, their number replaces the error,
		// so that the caller can ask for that many.
		list_for_each_entry(entry, &dev->msi_list, list)
			if (entry->irq)
				avail++;
		if (avail)
			ret = avail;
	}
	if (ret) {
		free_msi_irqs(dev);
		return ret;
	}

	// The device is enabled with every vector masked, so the table can be changed without a
	// message going out half set up.
	control |= PCI_MSIX_FLAGS_MASKALL | PCI_MSIX_FLAGS_ENABLE;
	pci_write_config_word(dev, pos + PCI_MSIX_FLAGS, control);
	// Descriptors were added at the tail in the order of entries, so i and the list walk stay in
	// step.
	int i = 0;
	msi_desc *entry;
	list_for_each_entry(entry, &dev->msi_list, list) {
		entries[i].vector = entry->irq;  // the platform bound the descriptor to it
		// The control word is read first so that masking changes its mask bit and keeps the
		// others.
		entry->masked = table_read(base, entries[i].entry * PCI_MSIX_ENTRY_SIZE + PCI_MSIX_ENTRY_VECTOR_CTRL);
		entry->masked = msix_mask_irq(entry, 1);
		i++;
	}
	msi_intx(dev, 0);
	dev->msix_enabled = 1;
	// Lifts only the mask over the whole function; each vector stays masked by its own bit from
	// the loop above.
	control &= ~PCI_MSIX_FLAGS_MASKALL;
	pci_write_config_word(dev, pos + PCI_MSIX_FLAGS, control);
	return 0;
}
EXPORT_SYMBOL(pci_enable_msix);

void pci_msix_shutdown(pci_dev *dev)
{
	if (!pci_msi_enable || !dev || !dev->msix_enabled)
		return;
	msi_desc *entry;
	list_for_each_entry(entry, &dev->msi_list, list)
		(void)msix_mask_irq(entry, 1);  // the cache keeps the state to restore
	msix_set_enable(dev, 0);
	msi_intx(dev, 1);
	dev->msix_enabled = 0;
}

void pci_disable_msix(pci_dev *dev)
{
	if (!pci_msi_enable || !dev || !dev->msix_enabled)
		return;
	// Shutdown must come first, as it writes through the table mapping that free_msi_irqs takes
	// away.
	pci_msix_shutdown(dev);
	free_msi_irqs(dev);
}
EXPORT_SYMBOL(pci_disable_msix);

// Gives up interrupts and descriptors only; unlike the disable calls it leaves the enabled flags,
// dev->irq and the pin as they are.
void msi_remove_pci_irq_vectors(pci_dev *dev)
{
	if (!pci_msi_enable || !dev)
		return;
	if (dev->msi_enabled || dev->msix_enabled)
		free_msi_irqs(dev);
}

// Writes the cached messages and masks back after the registers were lost. The device must be in
// D0 by then, or write_msi_msg_desc only caches the message again.
void pci_restore_msi_state(pci_dev *dev)
{
	if (pci_msi_enable && dev->msi_enabled) {
		msi_desc *entry = list_first_entry(&dev->msi_list, msi_desc, list);
		int pos = entry->msi_attrib.pos;
		msi_intx(dev, 0);
		// Off while address and data are rewritten, so that no message goes to a half-written
		// address; the last write below enables it again.
		msi_set_enable(dev, pos, 0);
		write_msi_msg_desc(entry, &entry->msg);
		if (entry->msi_attrib.maskbit)
			pci_write_config_dword(dev, entry->mask_pos, entry->masked);
		else
			entry->masked = 0;
		u16 control;
		pci_read_config_word(dev, pos + PCI_MSI_FLAGS, &control);
		control &= ~PCI_MSI_FLAGS_QSIZE;
		control |= (entry->msi_attrib.multiple << 4) | PCI_MSI_FLAGS_ENABLE;
		pci_write_config_word(dev, pos + PCI_MSI_FLAGS, control);
	}
	if (pci_msi_enable && dev->msix_enabled && !list_empty(&dev->msi_list)) {
		msi_desc *first = list_first_entry(&dev->msi_list, msi_desc, list);
		int pos = first->msi_attrib.pos;
		u16 control;
		pci_read_config_word(dev, pos + PCI_MSIX_FLAGS, &control);
		msi_intx(dev, 0);
		// As in pci_enable_msix, everything is masked while the table is rewritten, and the mask
		// over the function is lifted at the end.
		control |= PCI_MSIX_FLAGS_ENABLE | PCI_MSIX_FLAGS_MASKALL;
		pci_write_config_word(dev, pos + PCI_MSIX_FLAGS, control);
		msi_desc *entry;
		list_for_each_entry(entry, &dev->msi_list, list) {
			// The message goes in before the vector's own mask bit is put back, so a vector that
			// was unmasked comes alive with a complete entry.
			write_msi_msg_desc(entry, &entry->msg);
			(void)msix_mask_irq(entry, entry->masked & PCI_MSIX_ENTRY_CTRL_MASKBIT);
		}
		control &= ~PCI_MSIX_FLAGS_MASKALL;
		pci_write_config_word(dev, pos + PCI_MSIX_FLAGS, control);
	}
}

}  // extern "C"
