// Configuration-space access: the bus and device accessors, and the user-space accessors that
// a reset can hold off.
#include <quorv/bug.h>
#include <quorv/export.h>
#include <quorv/pci.h>
#include <quorv/task_state.h>
#include <quorv/wait.h>

extern "C" {
// Configuration accesses are checked for alignment, narrowed to their width and passed to the
// bus's ops under one global lock. The device accessors forward to the bus accessors, which meet
// in bus_read and bus_write. The user accessors take the same lock, but sleep first while the
// device's block_ucfg_access is set; unblocking clears the flag and wakes them. The flag, the wait
// queue and the ops pointer of a bus are all used under this lock.
DEFINE_SPINLOCK(pci_lock);
}

namespace {
// One queue serves all devices, so a woken reader may belong to another device and has to test its
// own flag again.
DECLARE_WAIT_QUEUE_HEAD(pci_ucfg_wait);

// Words need an even offset and dwords a multiple of 4: offset 6 is fine for size 2 and refused
// for size 4. Bytes always pass.
bool misaligned(int where, int size) { return (size == 2 && (where & 1)) || (size == 4 && (where & 3)); }

// On a misaligned access *val is left untouched, so the callers must not use it then. Otherwise it
// is written even if the bus operation fails, as 0 if that operation stored nothing.
int bus_read(pci_bus *bus, unsigned int devfn, int where, int size, u32 *val)
{
	if (misaligned(where, size))
		return PCIBIOS_BAD_REGISTER_NUMBER;
	u32 data = 0;
	unsigned long flags;
	// Saves the interrupt state, so callers may already have interrupts off.
	spin_lock_irqsave(&pci_lock, flags);
	int res = bus->ops->read(bus, devfn, where, size, &data);
	spin_unlock_irqrestore(&pci_lock, flags);
	*val = size == 4 ? data : data & ((1u << (size * 8)) - 1);
	return res;
}

int bus_write(pci_bus *bus, unsigned int devfn, int where, int size, u32 val)
{
	if (misaligned(where, size))
		return PCIBIOS_BAD_REGISTER_NUMBER;
	// Size 1 keeps 0xff and size 2 keeps 0xffff. Size 4 is left out because shifting a 32-bit
	// value by 32 is undefined.
	if (size != 4)
		val &= (1u << (size * 8)) - 1;
	unsigned long flags;
	spin_lock_irqsave(&pci_lock, flags);
	int res = bus->ops->write(bus, devfn, where, size, val);
	spin_unlock_irqrestore(&pci_lock, flags);
	return res;
}

// Entered and left with pci_lock held and interrupts off.
void wait_for_unblock(pci_dev *dev)
{
	DECLARE_WAITQUEUE(wait, current);
	__add_wait_queue(&pci_ucfg_wait, &wait);
	do {
		// The state is set before the lock is dropped: an unblock needs pci_lock, so its wake-up
		// can only come after this and makes schedule return instead of being lost.
		set_current_state(TASK_UNINTERRUPTIBLE);
		spin_unlock_irq(&pci_lock);
		schedule();
		spin_lock_irq(&pci_lock);
	} while (dev->block_ucfg_access);
	__remove_wait_queue(&pci_ucfg_wait, &wait);
}

// May sleep, and turns interrupts on when it unlocks, so it is for process context with interrupts
// enabled.
int user_cfg_read(pci_dev *dev, int where, int size, u32 *val)
{
	if (misaligned(where, size))
		return PCIBIOS_BAD_REGISTER_NUMBER;
	// All ones is what a read of an absent device gives, so that is the result when the bus
	// operation stores nothing.
	u32 data = ~0u;
	spin_lock_irq(&pci_lock);
	if (unlikely(dev->block_ucfg_access))
		wait_for_unblock(dev);
	// The flag was clear when last tested and the lock has been held since, so no block can begin
	// before this access is done.
	int ret = dev->bus->ops->read(dev->bus, dev->devfn, where, size, &data);
	spin_unlock_irq(&pci_lock);
	*val = size == 4 ? data : data & ((1u << (size * 8)) - 1);
	return ret;
}

int user_cfg_write(pci_dev *dev, int where, int size, u32 val)
{
	if (misaligned(where, size))
		return PCIBIOS_BAD_REGISTER_NUMBER;
	if (size != 4)
		val &= (1u << (size * 8)) - 1;
	spin_lock_irq(&pci_lock);
	if (unlikely(dev->block_ucfg_access))
		wait_for_unblock(dev);
	int ret = dev->bus->ops->write(dev->bus, dev->devfn, where, size, val);
	spin_unlock_irq(&pci_lock);
	return ret;
}
}

extern "C" {

// A byte access is never misaligned, so v is always filled.
int pci_bus_read_config_byte(pci_bus *bus, unsigned int devfn, int where, u8 *val)
{
	u32 v;
	int res = bus_read(bus, devfn, where, 1, &v);
	*val = (u8)v;
	return res;
}

int pci_bus_read_config_word(pci_bus *bus, unsigned int devfn, int where, u16 *val)
{
	u32 v;
	int res = bus_read(bus, devfn, where, 2, &v);
	// bus_read leaves v unset on a misaligned offset, so the caller's value is kept as it was.
	if (!misaligned(where, 2))
		*val = (u16)v;
	return res;
}

int pci_bus_read_config_dword(pci_bus *bus, unsigned int devfn, int where, u32 *val)
{
	u32 v;
	int res = bus_read(bus, devfn, where, 4, &v);
	if (!misaligned(where, 4))
		*val = v;
	return res;
}

int pci_bus_write_config_byte(pci_bus *bus, unsigned int devfn, int where, u8 val)
{
	return bus_write(bus, devfn, where, 1, val);
}

int pci_bus_write_config_word(pci_bus *bus, unsigned int devfn, int where, u16 val)
{
	return bus_write(bus, devfn, where, 2, val);
}

int pci_bus_write_config_dword(pci_bus *bus, unsigned int devfn, int where, u32 val)
{
	return bus_write(bus, devfn, where, 4, val);
}

int pci_read_config_byte(pci_dev *dev, int where, u8 *val)
{
	return pci_bus_read_config_byte(dev->bus, dev->devfn, where, val);
}

int pci_read_config_word(pci_dev *dev, int where, u16 *val)
{
	return pci_bus_read_config_word(dev->bus, dev->devfn, where, val);
}

int pci_read_config_dword(pci_dev *dev, int where, u32 *val)
{
	return pci_bus_read_config_dword(dev->bus, dev->devfn, where, val);
}
EXPORT_SYMBOL(pci_read_config_dword);

int pci_write_config_byte(pci_dev *dev, int where, u8 val)
{
	return pci_bus_write_config_byte(dev->bus, dev->devfn, where, val);
}

int pci_write_config_word(pci_dev *dev, int where, u16 val)
{
	return pci_bus_write_config_word(dev->bus, dev->devfn, where, val);
}

int pci_write_config_dword(pci_dev *dev, int where, u32 val)
{
	return pci_bus_write_config_dword(dev->bus, dev->devfn, where, val);
}
EXPORT_SYMBOL(pci_write_config_dword);

// Swapping under pci_lock means no access is inside the old operations when they are replaced. The
// old pointer is returned so that the caller can put it back.
const pci_ops *pci_bus_set_ops(pci_bus *bus, const pci_ops *ops)
{
	unsigned long flags;
	spin_lock_irqsave(&pci_lock, flags);
	const pci_ops *old = bus->ops;
	bus->ops = ops;
	spin_unlock_irqrestore(&pci_lock, flags);
	return old;
}

int pci_user_read_config_byte(pci_dev *dev, int where, u8 *val)
{
	u32 v;
	int res = user_cfg_read(dev, where, 1, &v);
	*val = (u8)v;
	return res;
}

int pci_user_read_config_word(pci_dev *dev, int where, u16 *val)
{
	// Tested here as well because user_cfg_read returns without setting v on such an offset.
	if (misaligned(where, 2))
		return PCIBIOS_BAD_REGISTER_NUMBER;
	u32 v;
	int res = user_cfg_read(dev, where, 2, &v);
	*val = (u16)v;
	return res;
}

int pci_user_read_config_dword(pci_dev *dev, int where, u32 *val)
{
	if (misaligned(where, 4))
		return PCIBIOS_BAD_REGISTER_NUMBER;
	return user_cfg_read(dev, where, 4, val);
}

int pci_user_write_config_byte(pci_dev *dev, int where, u8 val) { return user_cfg_write(dev, where, 1, val); }
int pci_user_write_config_word(pci_dev *dev, int where, u16 val) { return user_cfg_write(dev, where, 2, val); }
int pci_user_write_config_dword(pci_dev *dev, int where, u32 val) { return user_cfg_write(dev, where, 4, val); }

// On return no user access is in progress, as each one holds pci_lock for its whole bus operation,
// and later ones sleep until the unblock.
void pci_block_user_cfg_access(pci_dev *dev)
{
	unsigned long flags;
	spin_lock_irqsave(&pci_lock, flags);
	bool was_blocked = dev->block_ucfg_access;
	dev->block_ucfg_access = 1;
	spin_unlock_irqrestore(&pci_lock, flags);
	// Blocking does not nest: a second block would be undone by the first unblock.
	BUG_ON(was_blocked);
}

void pci_unblock_user_cfg_access(pci_dev *dev)
{
	unsigned long flags;
	spin_lock_irqsave(&pci_lock, flags);
	WARN_ON(!dev->block_ucfg_access);
	dev->block_ucfg_access = 0;
	// Woken after the flag is cleared and still under the lock; the sleepers need that lock to
	// test the flag, so they see the new value.
	wake_up_all(&pci_ucfg_wait);
	spin_unlock_irqrestore(&pci_lock, flags);
}

}
