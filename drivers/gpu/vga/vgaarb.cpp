// The VGA arbiter: one VGA device at a time decodes the legacy VGA ports and memory window.
// Each device's decoding, ownership and locks are tracked; ownership moves to the device that
// asks, switching decoding (and bridges' VGA forwarding) off on the others.
#include <quorv/export.h>
#include <quorv/vgaarb.h>

#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/list.h>
#include <quorv/notifier.h>
#include <quorv/pci.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/wait.h>

#include "vgaarb_internal.h"

extern "C" {
// Keeps a record for each VGA device of what it decodes, owns and has locked, and hands the legacy
// ranges over on request. vga_get and vga_tryget both rely on __vga_tryget, which either takes the
// resources from the other devices or returns the one whose lock is in the way; __vga_put drops
// locks and wakes the sleepers in vga_get. PCI bus notifications add and remove records, after
// which registered drivers are asked again what they decode. The list, records and counts are
// guarded by vga_lock, which callers of __vga_tryget, __vga_put and vgadev_find must already hold.
LIST_HEAD(vga_list);
DEFINE_SPINLOCK(vga_lock);
// Used when a caller passes no device. It holds a PCI reference, taken when the device is added
// and dropped when it is removed.
pci_dev *vga_default;
int vga_count, vga_decode_count;
// While this is false, vga_arbiter_notify_clients does nothing.
bool vga_arbiter_used;
}

namespace {

DECLARE_WAIT_QUEUE_HEAD(vga_wait_queue);

const char *vga_iostate_to_str(unsigned int iostate)
{
	// The normal bits are dropped first, so a state with only those prints as "none".
	iostate &= VGA_RSRC_LEGACY_MASK;
	switch (iostate) {
	case VGA_RSRC_LEGACY_IO | VGA_RSRC_LEGACY_MEM:
		return "io+mem";
	case VGA_RSRC_LEGACY_IO:
		return "io";
	case VGA_RSRC_LEGACY_MEM:
		return "mem";
	}
	return "none";
}

// Turns the device's decoding of the given command bits on or off (and the bridges' VGA
// forwarding above it when asked).
void vga_set_decode(pci_dev *pdev, bool decode, unsigned int rsrc, bool change_bridge)
{
	// PCI has one command bit for memory and one for I/O, so the legacy and normal ranges of a
	// kind can only be switched together.
	unsigned int bits = 0;
	if (rsrc & (VGA_RSRC_LEGACY_MEM | VGA_RSRC_NORMAL_MEM))
		bits |= PCI_COMMAND_MEMORY;
	if (rsrc & (VGA_RSRC_LEGACY_IO | VGA_RSRC_NORMAL_IO))
		bits |= PCI_COMMAND_IO;
	pci_set_vga_state(pdev, decode, bits, change_bridge);
}

// Acquires rsrc on vgadev; the device holding a conflicting lock, or null.
vga_device *__vga_tryget(vga_device *vgadev, unsigned int rsrc)
{
	// Enabling normal I/O also enables legacy I/O if the device decodes it, so the legacy range
	// must be acquired and locked along with it. Memory works the same way.
	if ((rsrc & VGA_RSRC_NORMAL_IO) && (vgadev->decodes & VGA_RSRC_LEGACY_IO))
		rsrc |= VGA_RSRC_LEGACY_IO;
	if ((rsrc & VGA_RSRC_NORMAL_MEM) && (vgadev->decodes & VGA_RSRC_LEGACY_MEM))
		rsrc |= VGA_RSRC_LEGACY_MEM;

	// What the device already owns needs no hardware change; with nothing left to want, only the
	// locks are counted.
	unsigned int wants = rsrc & ~vgadev->owns;
	if (wants) {
		unsigned int legacy_wants = wants & VGA_RSRC_LEGACY_MASK;
		if (legacy_wants) {
			for (vga_device *conflict : list_entries(&vga_list, &vga_device::list)) {
				if (conflict == vgadev)
					continue;
				// A bridge forwards the ports and the window together.
				bool other_bus = vgadev->pdev->bus != conflict->pdev->bus;
				// Suppose legacy I/O is wanted and another device owns both ranges. On the same
				// bus it loses I/O alone; on a different bus it loses I/O and memory.
				unsigned int lwants = other_bus ? VGA_RSRC_LEGACY_MASK : legacy_wants;
				// Returns before any lock of vgadev is counted, so the caller has nothing to put
				// back and may simply try again.
				if (conflict->locks & lwants)
					return conflict;
				if (!(conflict->owns & lwants))
					continue;
				// Interrupts go off before decoding does, and on the gaining side come on after
				// it. These callbacks run under vga_lock with interrupts disabled, so they must
				// not sleep or call functions that take the lock.
				if (conflict->irq_set_state)
					conflict->irq_set_state(conflict->cookie, false);
				vga_set_decode(conflict->pdev, false, lwants, other_bus);
				conflict->owns &= ~lwants;
				// The command bit cleared above covers the normal range too, so ownership of that
				// goes as well.
				if (lwants & VGA_RSRC_LEGACY_MEM)
					conflict->owns &= ~VGA_RSRC_NORMAL_MEM;
				if (lwants & VGA_RSRC_LEGACY_IO)
					conflict->owns &= ~VGA_RSRC_NORMAL_IO;
			}
		}
		vga_set_decode(vgadev->pdev, true, wants, (wants & VGA_RSRC_LEGACY_MASK) != 0);
		if (vgadev->irq_set_state)
			vgadev->irq_set_state(vgadev->cookie, true);
		vgadev->owns |= wants & vgadev->decodes;
	}
	// The lock bits cover the legacy ranges only; normal ranges are merely counted. Each
	// successful call adds to the counts, so each needs its own __vga_put.
	vgadev->locks |= rsrc & VGA_RSRC_LEGACY_MASK;
	if (rsrc & VGA_RSRC_LEGACY_IO)
		vgadev->io_lock_cnt++;
	if (rsrc & VGA_RSRC_LEGACY_MEM)
		vgadev->mem_lock_cnt++;
	if (rsrc & VGA_RSRC_NORMAL_IO)
		vgadev->io_norm_cnt++;
	if (rsrc & VGA_RSRC_NORMAL_MEM)
		vgadev->mem_norm_cnt++;
	return nullptr;
}

// Mirrors __vga_tryget, including the step from normal to legacy. Counts stop at zero, so a
// surplus put changes nothing. Ownership stays with the device until another one asks for it.
void __vga_put(vga_device *vgadev, unsigned int rsrc)
{
	unsigned int old_locks = vgadev->locks;
	if ((rsrc & VGA_RSRC_NORMAL_IO) && vgadev->io_norm_cnt > 0) {
		vgadev->io_norm_cnt--;
		if (vgadev->decodes & VGA_RSRC_LEGACY_IO)
			rsrc |= VGA_RSRC_LEGACY_IO;
	}
	if ((rsrc & VGA_RSRC_NORMAL_MEM) && vgadev->mem_norm_cnt > 0) {
		vgadev->mem_norm_cnt--;
		if (vgadev->decodes & VGA_RSRC_LEGACY_MEM)
			rsrc |= VGA_RSRC_LEGACY_MEM;
	}
	if ((rsrc & VGA_RSRC_LEGACY_IO) && vgadev->io_lock_cnt > 0)
		vgadev->io_lock_cnt--;
	if ((rsrc & VGA_RSRC_LEGACY_MEM) && vgadev->mem_lock_cnt > 0)
		vgadev->mem_lock_cnt--;
	// The lock bit goes with the last holder: with two I/O locks, the first put leaves the bit set
	// and wakes nobody, and the second clears it.
	if (vgadev->io_lock_cnt == 0)
		vgadev->locks &= ~VGA_RSRC_LEGACY_IO;
	if (vgadev->mem_lock_cnt == 0)
		vgadev->locks &= ~VGA_RSRC_LEGACY_MEM;
	if (old_locks != vgadev->locks)
		wake_up_all(&vga_wait_queue);
}

void vga_arb_first_use(void)
{
	if (!vga_arbiter_used) {
		// Set before the call, which would otherwise return at once. The call takes vga_lock, so
		// this must run without it.
		vga_arbiter_used = true;
		vga_arbiter_notify_clients();
	}
}

// Climbs from the device's bus to the root, and one bridge without the VGA bit is enough for
// false. A bus with no bridge device of its own, such as a root bus, is passed over.
bool bridges_forward_vga(pci_dev *pdev)
{
	for (pci_bus *bus = pdev->bus; bus; bus = bus->parent) {
		pci_dev *bridge = bus->self;
		if (!bridge)
			continue;
		u16 l = 0;
		pci_read_config_word(bridge, PCI_BRIDGE_CONTROL, &l);
		if (!(l & PCI_BRIDGE_CTL_VGA))
			return false;
	}
	return true;
}

bool vga_arbiter_add_pci_device(pci_dev *pdev)
{
	if ((pdev->class_ >> 8) != PCI_CLASS_DISPLAY_VGA)
		return false;
	// Allocated before taking the lock, since GFP_KERNEL may sleep.
	vga_device *vgadev = (vga_device *)kzalloc(sizeof(*vgadev), GFP_KERNEL);
	if (!vgadev) {
		printk(KERN_ERR "vgaarb: failed to allocate pci device\n");
		return false;
	}
	unsigned long flags;
	spin_lock_irqsave(&vga_lock, flags);
	// The device may already be known, as the startup scan and the bus notifier can both report
	// it.
	if (vgadev_find(pdev)) {
		spin_unlock_irqrestore(&vga_lock, flags);
		kfree(vgadev);
		return false;
	}
	vgadev->pdev = pdev;
	vgadev->decodes = VGA_RSRC_LEGACY_IO | VGA_RSRC_LEGACY_MEM | VGA_RSRC_NORMAL_IO |
			  VGA_RSRC_NORMAL_MEM;
	vga_decode_count++;
	u16 cmd = 0;
	pci_read_config_word(pdev, PCI_COMMAND, &cmd);
	if (cmd & PCI_COMMAND_IO)
		vgadev->owns |= VGA_RSRC_LEGACY_IO;
	if (cmd & PCI_COMMAND_MEMORY)
		vgadev->owns |= VGA_RSRC_LEGACY_MEM;
	// The command bits alone do not prove ownership: legacy cycles reach the device only if every
	// bridge above forwards them.
	if (!bridges_forward_vga(pdev))
		vgadev->owns = 0;
	// The first device found owning both legacy ranges becomes the default.
	if (!vga_default && (vgadev->owns & VGA_RSRC_LEGACY_MASK) == VGA_RSRC_LEGACY_MASK)
		vga_default = pci_dev_get(pdev);
	list_add(&vgadev->list, &vga_list);
	vga_count++;
	printk(KERN_INFO "vgaarb: device added: PCI:%s,decodes=%s,owns=%s,locks=%s\n", pci_name(pdev),
	       vga_iostate_to_str(vgadev->decodes), vga_iostate_to_str(vgadev->owns),
	       vga_iostate_to_str(vgadev->locks));
	spin_unlock_irqrestore(&vga_lock, flags);
	return true;
}

bool vga_arbiter_del_pci_device(pci_dev *pdev)
{
	unsigned long flags;
	spin_lock_irqsave(&vga_lock, flags);
	vga_device *vgadev = vgadev_find(pdev);
	if (!vgadev) {
		spin_unlock_irqrestore(&vga_lock, flags);
		return false;
	}
	if (vga_default == pdev) {
		pci_dev_put(vga_default);
		vga_default = nullptr;
	}
	if (vgadev->decodes & VGA_RSRC_LEGACY_MASK)
		vga_decode_count--;
	list_del(&vgadev->list);
	vga_count--;
	// Lets every waiter look again: one blocked by this device may now succeed, and one waiting
	// for the device itself gets -ENODEV.
	wake_up_all(&vga_wait_queue);
	spin_unlock_irqrestore(&vga_lock, flags);
	kfree(vgadev);
	return true;
}

// A new decode set for the device: what it no longer decodes goes to another device.
void vga_update_device_decodes(vga_device *vgadev, unsigned int new_decodes)
{
	unsigned int old_decodes = vgadev->decodes;
	vgadev->decodes = new_decodes & VGA_RSRC_LEGACY_MASK;
	printk(KERN_INFO "vgaarb: device changed decodes: PCI:%s,olddecodes=%s,decodes=%s:owns=%s\n",
	       pci_name(vgadev->pdev), vga_iostate_to_str(old_decodes),
	       vga_iostate_to_str(vgadev->decodes), vga_iostate_to_str(vgadev->owns));
	if ((vgadev->owns & old_decodes) && vga_count > 1) {
		// Cleared before the handover, so that __vga_tryget does not see this device as an owner
		// to be switched off.
		vgadev->owns &= ~old_decodes;
		for (vga_device *new_vgadev : list_entries(&vga_list, &vga_device::list)) {
			if (new_vgadev != vgadev && (new_vgadev->decodes & VGA_RSRC_LEGACY_MASK)) {
				printk(KERN_INFO "vgaarb: transferring owner from PCI:%s to PCI:%s\n",
				       pci_name(vgadev->pdev), pci_name(new_vgadev->pdev));
				// Taking and at once releasing leaves the new device as owner without a lock. If a
				// lock is in the way, ownership does not move. Only the first suitable device is
				// tried.
				if (!__vga_tryget(new_vgadev, VGA_RSRC_LEGACY_MASK))
					__vga_put(new_vgadev, VGA_RSRC_LEGACY_MASK);
				break;
			}
		}
	}
	// The count is of devices decoding a legacy resource: it moves only when this one starts
	// or stops (a change between legacy sets, or of the normal bits, leaves it).
	bool decoded = old_decodes & VGA_RSRC_LEGACY_MASK;
	bool decodes = vgadev->decodes != 0;
	if (decoded != decodes)
		vga_decode_count += decodes ? 1 : -1;
}

int pci_notify(notifier_block *, unsigned long action, void *data)
{
	device *dev = (device *)data;
	pci_dev *pdev = to_pci_dev(dev);
	bool notify = false;
	if (action == BUS_NOTIFY_ADD_DEVICE)
		notify = vga_arbiter_add_pci_device(pdev);
	else if (action == BUS_NOTIFY_DEL_DEVICE)
		notify = vga_arbiter_del_pci_device(pdev);
	// Adding or removing has released vga_lock by now, which the notification takes itself.
	if (notify)
		vga_arbiter_notify_clients();
	return 0;
}

notifier_block pci_notifier = {.notifier_call = pci_notify};

}  // namespace

extern "C" {

vga_device *vgadev_find(pci_dev *pdev)
{
	for (vga_device *vgadev : list_entries(&vga_list, &vga_device::list)) {
		if (pdev == vgadev->pdev)
			return vgadev;
	}
	return nullptr;
}

const char *vga_arb_iostate_str(unsigned int iostate)
{
	return vga_iostate_to_str(iostate);
}

pci_dev *vga_default_device(void)
{
	return vga_default;
}

void vga_arbiter_notify_clients(void)
{
	if (!vga_arbiter_used)
		return;
	unsigned long flags;
	spin_lock_irqsave(&vga_lock, flags);
	for (vga_device *vgadev : list_entries(&vga_list, &vga_device::list)) {
		if (vgadev->set_vga_decode) {
			// The second argument is true when this is the only VGA device. The callback runs
			// under vga_lock, so it must not sleep or call back into functions that take it.
			unsigned int new_decodes = vgadev->set_vga_decode(vgadev->cookie, vga_count < 2);
			if (new_decodes != vgadev->decodes)
				vga_update_device_decodes(vgadev, new_decodes);
		}
	}
	spin_unlock_irqrestore(&vga_lock, flags);
}

// Sleeps until the resources are locked for pdev, then returns 0. It returns -ENODEV if the device
// is not tracked, including when it is removed during the wait, and -EINTR on a signal if
// interruptible. With no device given and no default it returns 0 without locking anything.
int vga_get(pci_dev *pdev, unsigned int rsrc, int interruptible)
{
	vga_arb_first_use();
	if (!pdev)
		pdev = vga_default_device();
	if (!pdev)
		return 0;
	for (;;) {
		// Waiting first, trying after: a release between the two still wakes us.
		DEFINE_WAIT(wait);
		prepare_to_wait(&vga_wait_queue, &wait,
				interruptible ? TASK_INTERRUPTIBLE : TASK_UNINTERRUPTIBLE);
		unsigned long flags;
		spin_lock_irqsave(&vga_lock, flags);
		vga_device *vgadev = vgadev_find(pdev);
		vga_device *conflict = vgadev ? __vga_tryget(vgadev, rsrc) : nullptr;
		spin_unlock_irqrestore(&vga_lock, flags);
		// Stays 1 only after sleeping, which sends the loop round for another try.
		int rc = 1;
		if (!vgadev)
			rc = -ENODEV;
		else if (!conflict)
			rc = 0;
		else if (interruptible && signal_pending(current))
			rc = -EINTR;
		else
			schedule();
		finish_wait(&vga_wait_queue, &wait);
		if (rc <= 0)
			return rc;
	}
}
EXPORT_SYMBOL(vga_get);

// The form of vga_get that does not wait: a conflicting lock gives -EBUSY.
int vga_tryget(pci_dev *pdev, unsigned int rsrc)
{
	vga_arb_first_use();
	if (!pdev)
		pdev = vga_default_device();
	if (!pdev)
		return 0;
	unsigned long flags;
	spin_lock_irqsave(&vga_lock, flags);
	int rc = 0;
	vga_device *vgadev = vgadev_find(pdev);
	if (!vgadev)
		rc = -ENODEV;
	else if (__vga_tryget(vgadev, rsrc))
		rc = -EBUSY;
	spin_unlock_irqrestore(&vga_lock, flags);
	return rc;
}
EXPORT_SYMBOL(vga_tryget);

void vga_put(pci_dev *pdev, unsigned int rsrc)
{
	// Null is resolved to the default device just as in vga_get, so a matching pair of calls can
	// both pass null.
	if (!pdev)
		pdev = vga_default_device();
	if (!pdev)
		return;
	unsigned long flags;
	spin_lock_irqsave(&vga_lock, flags);
	vga_device *vgadev = vgadev_find(pdev);
	if (vgadev)
		__vga_put(vgadev, rsrc);
	spin_unlock_irqrestore(&vga_lock, flags);
}
EXPORT_SYMBOL(vga_put);

void __vga_set_legacy_decoding(pci_dev *pdev, unsigned int decodes, bool userspace)
{
	unsigned long flags;
	decodes &= VGA_RSRC_LEGACY_MASK;
	spin_lock_irqsave(&vga_lock, flags);
	vga_device *vgadev = vgadev_find(pdev);
	// a driver that answers for the device's decoding has the last word
	if (vgadev && !(userspace && vgadev->set_vga_decode))
		vga_update_device_decodes(vgadev, decodes);
	spin_unlock_irqrestore(&vga_lock, flags);
}

void vga_set_legacy_decoding(pci_dev *pdev, unsigned int decodes)
{
	__vga_set_legacy_decoding(pdev, decodes, false);
}
EXPORT_SYMBOL(vga_set_legacy_decoding);

// Stores the callbacks and their cookie together under the lock, so no caller sees a mixed set.
// Either callback may be null, and passing null again removes it. Returns -1 for a device that is
// not tracked.
int vga_client_register(pci_dev *pdev, void *cookie, void (*irq_set_state)(void *cookie, bool state),
			unsigned int (*set_vga_decode)(void *cookie, bool single_vga))
{
	int ret = -1;
	unsigned long flags;
	spin_lock_irqsave(&vga_lock, flags);
	vga_device *vgadev = vgadev_find(pdev);
	if (vgadev) {
		vgadev->irq_set_state = irq_set_state;
		vgadev->set_vga_decode = set_vga_decode;
		vgadev->cookie = cookie;
		ret = 0;
	}
	spin_unlock_irqrestore(&vga_lock, flags);
	return ret;
}
EXPORT_SYMBOL(vga_client_register);

int vga_arb_device_init(void)
{
	// A failure here is logged and returned, but the arbiter still starts tracking devices.
	int rc = vga_arb_register_misc();
	if (rc < 0)
		printk(KERN_ERR "vgaarb: error %d registering device\n", rc);
	// Registered before the scan, so a device that appears meanwhile is not missed; one seen twice
	// is refused as a duplicate.
	bus_register_notifier(&pci_bus_type, &pci_notifier);
	pci_dev *pdev = nullptr;
	// pci_get_device drops the reference on the device passed in and takes one on the next, so
	// running to null leaves none held.
	while ((pdev = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, pdev)) != nullptr)
		vga_arbiter_add_pci_device(pdev);
	printk(KERN_INFO "vgaarb: loaded\n");
	return rc;
}
subsys_initcall(vga_arb_device_init);
}
