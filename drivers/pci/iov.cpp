// SR-IOV: a physical function's capability parsed when it is added (its VF BARs sized for every
// virtual function), virtual functions made and removed on its driver's request or by
// migration, and the capability written back after a power transition.
#include <asm/io.h>
#include <quorv/delay.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/interrupt.h>
#include <quorv/kernel.h>
#include <quorv/kobject.h>
#include <quorv/pci.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/sysfs.h>

#include "pci_internal.h"

extern "C" {

static inline resource_size_t res_size(const resource *r) { return r->end - r->start + 1; }

// A virtual function's number is the physical function's devfn plus offset plus stride times id;
// what exceeds eight bits carries into the bus number. With devfn 0, offset 0x80 and stride 2, id
// 64 gives 0x100: one bus further, devfn 0.
int virtfn_bus(pci_dev *dev, int id)
{
	pci_sriov *iov = dev->sriov;
	return dev->bus->number + ((dev->devfn + iov->offset + iov->stride * id) >> 8);
}

// The low eight bits of the sum in virtfn_bus. The two must stay in step, or virtfn_remove looks
// in another place than virtfn_add used.
int virtfn_devfn(pci_dev *dev, int id)
{
	pci_sriov *iov = dev->sriov;
	return (dev->devfn + iov->offset + iov->stride * id) & 0xff;
}

// Finds or makes the bus for a virtual function. virtfn_add calls it under the lock in iov->dev,
// which physical functions of one bus share, so two of them do not make the same bus at once.
static pci_bus *virtfn_add_bus(pci_bus *bus, int busnr)
{
	if (bus->number == busnr)
		return bus;
	pci_bus *child = pci_find_bus(pci_domain_nr(bus), busnr);
	if (child)
		return child;
	child = pci_add_new_bus(bus, nullptr, busnr);
	if (!child)
		return nullptr;
	// No bridge device leads to this bus, so its range end and its parent are filled in by hand.
	child->subordinate = (unsigned char)busnr;
	child->dev.parent = bus->bridge;
	if (pci_bus_add_child(child)) {
		pci_remove_bus(child);
		return nullptr;
	}
	return child;
}

static void virtfn_remove_bus(pci_bus *bus, int busnr)
{
	if (bus->number == busnr)
		return;
	pci_bus *child = pci_find_bus(pci_domain_nr(bus), busnr);
	// Virtual functions of several physical functions can share the bus, so it goes only when the
	// last one has left.
	if (child && list_empty(&child->devices))
		pci_remove_bus(child);
}

// On success the new function holds a reference to dev, which virtfn_remove gives back. reset is
// set for a function that has migrated in.
static int virtfn_add(pci_dev *dev, int id, int reset)
{
	pci_sriov *iov = dev->sriov;
	pci_dev *virtfn = alloc_pci_dev();
	if (!virtfn)
		return -ENOMEM;
	mutex_lock(&iov->dev->sriov->lock);
	pci_bus *bus = virtfn_add_bus(dev->bus, virtfn_bus(dev, id));
	if (!bus) {
		kfree(virtfn);
		mutex_unlock(&iov->dev->sriov->lock);
		return -ENOMEM;
	}
	virtfn->bus = bus;
	virtfn->devfn = (unsigned int)virtfn_devfn(dev, id);
	virtfn->vendor = dev->vendor;
	u16 vf_device = 0;
	pci_read_config_word(dev, iov->pos + PCI_SRIOV_VF_DID, &vf_device);
	virtfn->device = vf_device;
	pci_setup_device(virtfn);
	// The setup hangs it below its bus's bridge, which a bus made for VFs does not have.
	virtfn->dev.parent = dev->dev.parent;
	for (int i = 0; i < PCI_SRIOV_NUM_BARS; i++) {
		resource *res = &dev->resource[PCI_IOV_RESOURCES + i];
		if (!res->parent)
			continue;
		resource *vres = &virtfn->resource[i];
		vres->name = pci_name(virtfn);
		vres->flags = res->flags;
		// The physical function's resource spans the slices of all total functions. With 64 KiB
		// for 8 functions each slice is 8 KiB, and id 3 gets start + 0x6000 to start + 0x7fff.
		resource_size_t size = res_size(res) / iov->total;
		vres->start = res->start + size * id;
		vres->end = vres->start + size - 1;
		// A slice still held (a VF of this number present) fails the addition in order.
		if (request_resource(res, vres)) {
			// Slices claimed so far leave the resource tree before virtfn is freed, since the tree
			// points into it.
			for (int j = 0; j < i; j++)
				if (virtfn->resource[j].parent)
					release_resource(&virtfn->resource[j]);
			kfree(virtfn);
			virtfn_remove_bus(dev->bus, virtfn_bus(dev, id));
			mutex_unlock(&iov->dev->sriov->lock);
			return -EBUSY;
		}
	}
	if (reset)
		__pci_reset_function(virtfn);
	pci_device_add(virtfn, virtfn->bus);
	mutex_unlock(&iov->dev->sriov->lock);

	// Set before pci_bus_add_device, so that a driver bound there already sees a virtual function.
	virtfn->physfn = pci_dev_get(dev);
	virtfn->is_virtfn = 1;
	char buf[16];
	int rc = pci_bus_add_device(virtfn);
	if (rc)
		goto failed1;
	snprintf(buf, sizeof(buf), "virtfn%u", id);
	rc = sysfs_create_link(&dev->dev.kobj, &virtfn->dev.kobj, buf);
	if (rc)
		goto failed1;
	rc = sysfs_create_link(&virtfn->dev.kobj, &dev->dev.kobj, "physfn");
	if (rc)
		goto failed2;
	kobject_uevent(&virtfn->dev.kobj, KOBJ_CHANGE);
	return 0;
// The labels undo in reverse order and fall through. After pci_device_add the function must leave
// through pci_remove_bus_device, no longer by a plain kfree.
failed2:
	sysfs_remove_link(&dev->dev.kobj, buf);
failed1:
	pci_dev_put(dev);
	mutex_lock(&iov->dev->sriov->lock);
	pci_remove_bus_device(virtfn);
	virtfn_remove_bus(dev->bus, virtfn_bus(dev, id));
	mutex_unlock(&iov->dev->sriov->lock);
	return rc;
}

// A function that is not there is no error, so sriov_disable can walk every number, including
// those that never migrated in.
static void virtfn_remove(pci_dev *dev, int id, int reset)
{
	pci_sriov *iov = dev->sriov;
	pci_bus *bus = pci_find_bus(pci_domain_nr(dev->bus), virtfn_bus(dev, id));
	if (!bus)
		return;
	pci_dev *virtfn = pci_get_slot(bus, (unsigned int)virtfn_devfn(dev, id));
	if (!virtfn)
		return;
	pci_dev_put(virtfn);
	if (reset) {
		// The driver lets go first, so that it does not run on a device being reset.
		device_release_driver(&virtfn->dev);
		__pci_reset_function(virtfn);
	}
	char buf[16];
	snprintf(buf, sizeof(buf), "virtfn%u", id);
	sysfs_remove_link(&dev->dev.kobj, buf);
	sysfs_remove_link(&virtfn->dev.kobj, "physfn");
	mutex_lock(&iov->dev->sriov->lock);
	pci_remove_bus_device(virtfn);
	virtfn_remove_bus(dev->bus, virtfn_bus(dev, id));
	mutex_unlock(&iov->dev->sriov->lock);
	pci_dev_put(dev);
}

// Returns 1 if a migration event was pending. It only queues the work, because adding and removing
// functions takes a mutex and may sleep, which an interrupt handler must not do.
static int sriov_migration(pci_dev *dev)
{
	pci_sriov *iov = dev->sriov;
	if (!iov->nr_virtfn || !(iov->cap & PCI_SRIOV_CAP_VFM))
		return 0;
	u16 status = 0;
	pci_read_config_word(dev, iov->pos + PCI_SRIOV_STATUS, &status);
	if (!(status & PCI_SRIOV_STATUS_VFM))
		return 0;
	schedule_work(&iov->mtask);
	return 1;
}

static void sriov_migration_task(work_struct *work)
{
	pci_sriov *iov = container_of(work, pci_sriov, mtask);
	pci_dev *dev = iov->self;
	// sriov_enable adds the functions below initial itself; the rest come and go by migration.
	// With initial 4 and nr_virtfn 8 this looks at 4 to 7.
	for (int i = iov->initial; i < iov->nr_virtfn; i++) {
		u8 state = iov->mstate[i];
		if (state == PCI_SRIOV_VFM_MI) {
			iov->mstate[i] = PCI_SRIOV_VFM_AV;
			if (iov->mstate[i] == PCI_SRIOV_VFM_AV)
				virtfn_add(dev, i, 1);
		} else if (state == PCI_SRIOV_VFM_MO) {
			// The function is gone from the system before its state tells the device so.
			virtfn_remove(dev, i, 1);
			iov->mstate[i] = PCI_SRIOV_VFM_UA;
			if (iov->mstate[i] == PCI_SRIOV_VFM_AV)
				virtfn_add(dev, i, 0);
		}
	}
	u16 status = 0;
	pci_read_config_word(dev, iov->pos + PCI_SRIOV_STATUS, &status);
	status &= ~PCI_SRIOV_STATUS_VFM;
	pci_write_config_word(dev, iov->pos + PCI_SRIOV_STATUS, status);
}

static int sriov_enable_migration(pci_dev *dev, int nr_virtfn)
{
	pci_sriov *iov = dev->sriov;
	// Without numbers beyond the initial ones nothing can migrate in, and mstate stays null.
	if (nr_virtfn <= iov->initial)
		return 0;
	u32 table = 0;
	pci_read_config_dword(dev, iov->pos + PCI_SRIOV_VFM, &table);
	// The low three bits name the BAR and the rest is the byte offset: 0x2003 means offset 0x2000
	// in BAR 3.
	int bir = table & 7;
	if (bir > PCI_STD_RESOURCE_END)
		return -EIO;
	u32 offset = table & ~7u;
	// The table has one state byte for each function; the 64-bit sum cannot wrap.
	if ((u64)offset + nr_virtfn > pci_resource_len(dev, bir))
		return -EIO;
	iov->mstate = static_cast<u8 *>(ioremap_nocache(pci_resource_start(dev, bir) + offset, nr_virtfn));
	if (!iov->mstate)
		return -ENOMEM;
	// The work must be ready before the write below lets the device raise migration interrupts.
	INIT_WORK(&iov->mtask, sriov_migration_task);
	iov->ctrl |= PCI_SRIOV_CTRL_VFM | PCI_SRIOV_CTRL_INTR;
	pci_write_config_word(dev, iov->pos + PCI_SRIOV_CTRL, iov->ctrl);
	return 0;
}

// The order matters: interrupts off, then wait for running work, then unmap the table which that
// work reads. A null mstate means that mtask was never set up, so it is not cancelled.
static void sriov_disable_migration(pci_dev *dev)
{
	pci_sriov *iov = dev->sriov;
	iov->ctrl &= ~(PCI_SRIOV_CTRL_VFM | PCI_SRIOV_CTRL_INTR);
	pci_write_config_word(dev, iov->pos + PCI_SRIOV_CTRL, iov->ctrl);
	if (iov->mstate) {
		cancel_work_sync(&iov->mtask);
		iounmap(iov->mstate);
		iov->mstate = nullptr;
	}
}

// Keeps user space out of the config space while the functions appear or vanish. Callers wait 100
// ms after enabling and 1000 ms after disabling.
static void write_ctrl_blocked(pci_dev *dev, unsigned int ms)
{
	pci_sriov *iov = dev->sriov;
	pci_block_user_cfg_access(dev);
	pci_write_config_word(dev, iov->pos + PCI_SRIOV_CTRL, iov->ctrl);
	msleep(ms);
	pci_unblock_user_cfg_access(dev);
}

// Asking for 0 functions succeeds and does nothing; asking again while some are enabled gives
// -EINVAL, so the count changes only by way of sriov_disable.
static int sriov_enable(pci_dev *dev, int nr_virtfn)
{
	pci_sriov *iov = dev->sriov;
	if (!nr_virtfn)
		return 0;
	if (iov->nr_virtfn)
		return -EINVAL;
	u16 initial = 0;
	pci_read_config_word(dev, iov->pos + PCI_SRIOV_INITIAL_VF, &initial);
	// Without migration every function must be there from the start; with it the initial count may
	// be lower than the total.
	if (initial > iov->total || (!(iov->cap & PCI_SRIOV_CAP_VFM) && initial != iov->total))
		return -EIO;
	if (nr_virtfn < 0 || nr_virtfn > iov->total || (!(iov->cap & PCI_SRIOV_CAP_VFM) && nr_virtfn > initial))
		return -EINVAL;
	// Written before offset and stride are read, because both may depend on the number of
	// functions.
	pci_write_config_word(dev, iov->pos + PCI_SRIOV_NUM_VF, (u16)nr_virtfn);
	u16 offset = 0, stride = 0;
	pci_read_config_word(dev, iov->pos + PCI_SRIOV_VF_OFFSET, &offset);
	pci_read_config_word(dev, iov->pos + PCI_SRIOV_VF_STRIDE, &stride);
	if (!offset || (nr_virtfn > 1 && !stride))
		return -EIO;
	int nres = 0;
	for (int i = 0; i < PCI_SRIOV_NUM_BARS; i++)
		if (dev->resource[PCI_IOV_RESOURCES + i].parent)
			nres++;
	// A VF BAR counts only if its resource found a place (has a parent); all those found by
	// sriov_init must have one.
	if (nres != iov->nres) {
		dev_err(&dev->dev, "not enough MMIO resources for SR-IOV\n");
		return -ENOMEM;
	}
	iov->offset = offset;
	iov->stride = stride;
	// virtfn_bus uses the offset and stride just stored; the last function must still lie on a bus
	// number routed to this bus.
	if (virtfn_bus(dev, nr_virtfn - 1) > dev->bus->subordinate) {
		dev_err(&dev->dev, "SR-IOV: bus number out of range\n");
		return -ENOMEM;
	}
	int rc;
	if (iov->link != dev->devfn) {
		pci_dev *pdev = pci_get_slot(dev->bus, iov->link);
		if (!pdev)
			return -ENODEV;
		bool physfn = pdev->is_physfn;
		pci_dev_put(pdev);
		if (!physfn)
			return -ENODEV;
		rc = sysfs_create_link(&dev->dev.kobj, &pdev->dev.kobj, "dep_link");
		if (rc)
			return rc;
	}
	iov->ctrl |= PCI_SRIOV_CTRL_VFE | PCI_SRIOV_CTRL_MSE;
	write_ctrl_blocked(dev, 100);
	// The field keeps the device's own count, where migration starts, while the local one is cut
	// to what was asked for.
	iov->initial = initial;
	if (nr_virtfn < initial)
		initial = (u16)nr_virtfn;
	// Lives past the loop so that the failure path knows how many were added: if id 3 fails, 0 to
	// 2 are removed.
	int i;
	for (i = 0; i < initial; i++) {
		rc = virtfn_add(dev, i, 0);
		if (rc)
			goto failed;
	}
	if (iov->cap & PCI_SRIOV_CAP_VFM) {
		rc = sriov_enable_migration(dev, nr_virtfn);
		if (rc)
			goto failed;
	}
	kobject_uevent(&dev->dev.kobj, KOBJ_CHANGE);
	// Set last: while it is 0, sriov_migration ignores interrupts and sriov_disable does nothing.
	iov->nr_virtfn = (u16)nr_virtfn;
	return 0;
failed:
	for (int j = 0; j < i; j++)
		virtfn_remove(dev, j, 0);
	iov->ctrl &= ~(PCI_SRIOV_CTRL_VFE | PCI_SRIOV_CTRL_MSE);
	write_ctrl_blocked(dev, 1000);
	if (iov->link != dev->devfn)
		sysfs_remove_link(&dev->dev.kobj, "dep_link");
	return rc;
}

static void sriov_disable(pci_dev *dev)
{
	pci_sriov *iov = dev->sriov;
	if (!iov->nr_virtfn)
		return;
	// Migration stops first, or its work could add functions while the loop below removes them.
	if (iov->cap & PCI_SRIOV_CAP_VFM)
		sriov_disable_migration(dev);
	for (int i = 0; i < iov->nr_virtfn; i++)
		virtfn_remove(dev, i, 0);
	iov->ctrl &= ~(PCI_SRIOV_CTRL_VFE | PCI_SRIOV_CTRL_MSE);
	write_ctrl_blocked(dev, 1000);
	if (iov->link != dev->devfn)
		sysfs_remove_link(&dev->dev.kobj, "dep_link");
	iov->nr_virtfn = 0;
}

static void clear_vf_bars(pci_dev *dev)
{
	for (int i = PCI_IOV_RESOURCES; i < PCI_IOV_RESOURCES + PCI_SRIOV_NUM_BARS; i++)
		dev->resource[i].flags = 0;
}

static int sriov_init(pci_dev *dev, int pos)
{
	u16 ctrl = 0, total = 0;
	pci_read_config_word(dev, pos + PCI_SRIOV_CTRL, &ctrl);
	// Functions found already enabled are switched off and get a second to go away before the
	// capability is set up anew.
	if (ctrl & PCI_SRIOV_CTRL_VFE) {
		pci_write_config_word(dev, pos + PCI_SRIOV_CTRL, 0);
		msleep(1000);
	}
	pci_read_config_word(dev, pos + PCI_SRIOV_TOTAL_VF, &total);
	if (!total)
		return 0;
	ctrl = 0;
	pci_dev *pdev = nullptr;
	// A physical function already on this bus becomes iov->dev, whose lock all later ones share;
	// the ARI bit is set only for the first one.
	list_for_each_entry(pdev, &dev->bus->devices, bus_list)
		if (pdev->is_physfn)
			goto found;
	pdev = nullptr;
	if (dev->bus->self && dev->bus->self->ari_enabled)
		ctrl |= PCI_SRIOV_CTRL_ARI;
found:
	pci_write_config_word(dev, pos + PCI_SRIOV_CTRL, ctrl);
	// With the full count set, offset and stride describe the largest layout, from which
	// pci_iov_bus_range works out the buses needed.
	pci_write_config_word(dev, pos + PCI_SRIOV_NUM_VF, total);
	u16 offset = 0, stride = 0;
	pci_read_config_word(dev, pos + PCI_SRIOV_VF_OFFSET, &offset);
	pci_read_config_word(dev, pos + PCI_SRIOV_VF_STRIDE, &stride);
	if (!offset || (total > 1 && !stride))
		return -EIO;
	u32 pgsz = 0;
	pci_read_config_dword(dev, pos + PCI_SRIOV_SUP_PGSIZE, &pgsz);
	if (!pgsz)
		return -EIO;
	// Keeps only the lowest set bit: 0x550 & ~0x54f is 0x010.
	pgsz &= ~(pgsz - 1);  // the smallest page size offered
	pci_write_config_dword(dev, pos + PCI_SRIOV_SYS_PGSIZE, pgsz);

	int nres = 0;
	for (int i = 0; i < PCI_SRIOV_NUM_BARS; i++) {
		resource *res = &dev->resource[PCI_IOV_RESOURCES + i];
		// __pci_read_base returns 1 for a 64-bit BAR, whose upper half fills the next slot, so
		// that slot is skipped.
		i += __pci_read_base(dev, pci_bar_unknown, res, (unsigned int)(pos + PCI_SRIOV_BAR + i * 4));
		if (!res->flags)
			continue;
		if (res_size(res) & 4095) {
			clear_vf_bars(dev);
			return -EIO;
		}
		// The register gives the size for one function. With 16 KiB and total 8 the resource grows
		// to 128 KiB, which virtfn_add divides again.
		res->end = res->start + res_size(res) * total - 1;
		nres++;
	}
	auto *iov = static_cast<pci_sriov *>(kzalloc(sizeof(pci_sriov), GFP_KERNEL));
	if (!iov) {
		clear_vf_bars(dev);
		return -ENOMEM;
	}
	iov->pos = pos;
	iov->nres = nres;
	iov->ctrl = ctrl;
	iov->total = total;
	iov->offset = offset;
	iov->stride = stride;
	iov->pgsz = pgsz;
	iov->self = dev;
	pci_read_config_dword(dev, pos + PCI_SRIOV_CAP, &iov->cap);
	pci_read_config_byte(dev, pos + PCI_SRIOV_FUNC_LINK, &iov->link);
	// Here only the function number of the link is used, put into the device's own slot: devfn
	// 0x1a with link 0 gives 0x18.
	if (dev->pcie_type == PCI_EXP_TYPE_RC_END)
		iov->link = (u8)(PCI_DEVFN(PCI_SLOT(dev->devfn), 0) | (iov->link & 7));
	// Only another function is referenced; sriov_release drops it under the matching test.
	iov->dev = pdev ? pci_dev_get(pdev) : dev;
	mutex_init(&iov->lock);
	dev->sriov = iov;
	dev->is_physfn = 1;
	return 0;
}

static void sriov_release(pci_dev *dev)
{
	if (WARN_ON(dev->sriov->nr_virtfn))
		return;
	if (dev != dev->sriov->dev)
		pci_dev_put(dev->sriov->dev);
	kfree(dev->sriov);
	dev->sriov = nullptr;
}

// If the enable bit is still set, the capability kept its contents and is left alone. Otherwise
// BARs, page size and count go back before the control word, which switches the functions on.
static void sriov_restore_state(pci_dev *dev)
{
	pci_sriov *iov = dev->sriov;
	u16 ctrl = 0;
	pci_read_config_word(dev, iov->pos + PCI_SRIOV_CTRL, &ctrl);
	if (ctrl & PCI_SRIOV_CTRL_VFE)
		return;
	for (int i = PCI_IOV_RESOURCES; i < PCI_IOV_RESOURCES + PCI_SRIOV_NUM_BARS; i++)
		pci_update_resource(dev, i);
	pci_write_config_dword(dev, iov->pos + PCI_SRIOV_SYS_PGSIZE, iov->pgsz);
	pci_write_config_word(dev, iov->pos + PCI_SRIOV_NUM_VF, iov->nr_virtfn);
	pci_write_config_word(dev, iov->pos + PCI_SRIOV_CTRL, iov->ctrl);
	if (iov->ctrl & PCI_SRIOV_CTRL_VFE)
		msleep(100);
}

// Also returns 0 for a capability that offers no functions; is_physfn then stays clear, and it is
// what the other entry points test.
int pci_iov_init(pci_dev *dev)
{
	if (!dev->is_pcie)
		return -ENODEV;
	if (dev->pcie_type != PCI_EXP_TYPE_RC_END && dev->pcie_type != PCI_EXP_TYPE_ENDPOINT)
		return -ENODEV;
	int pos = pci_find_ext_capability(dev, PCI_EXT_CAP_ID_SRIOV);
	if (pos)
		return sriov_init(dev, pos);
	return -ENODEV;
}

void pci_iov_release(pci_dev *dev)
{
	if (dev->is_physfn && dev->sriov)
		sriov_release(dev);
}

// Returns the config offset of a VF BAR register, or 0 if resno is none; type is set only in the
// first case. The third VF BAR lies at PCI_SRIOV_BAR + 8.
int pci_iov_resource_bar(pci_dev *dev, int resno, enum pci_bar_type *type)
{
	if (resno < PCI_IOV_RESOURCES || resno >= PCI_IOV_RESOURCES + PCI_SRIOV_NUM_BARS || !dev->is_physfn)
		return 0;
	*type = pci_bar_unknown;
	return dev->sriov->pos + PCI_SRIOV_BAR + 4 * (resno - PCI_IOV_RESOURCES);
}

// The stored resource was widened to all functions, so the size for one is read anew from the
// register.
resource_size_t pci_sriov_resource_alignment(pci_dev *dev, int resno)
{
	enum pci_bar_type type;
	int reg = pci_iov_resource_bar(dev, resno, &type);
	if (!reg)
		return 0;
	resource tmp = {};
	__pci_read_base(dev, type, &tmp, (unsigned int)reg);
	return tmp.flags ? res_size(&tmp) : 0;
}

// How many bus numbers beyond its own this bus needs if all total functions are enabled: on bus 5
// with the last function on bus 7 it returns 2.
int pci_iov_bus_range(pci_bus *bus)
{
	int max = 0;
	pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		if (!dev->is_physfn)
			continue;
		int busnr = virtfn_bus(dev, dev->sriov->total - 1);
		if (busnr > max)
			max = busnr;
	}
	return max ? max - bus->number : 0;
}

void pci_restore_iov_state(pci_dev *dev)
{
	if (dev->is_physfn)
		sriov_restore_state(dev);
}

int pci_enable_sriov(pci_dev *dev, int nr_virtfn)
{
	if (!dev->is_physfn)
		return -ENODEV;
	return sriov_enable(dev, nr_virtfn);
}
EXPORT_SYMBOL(pci_enable_sriov);

void pci_disable_sriov(pci_dev *dev)
{
	if (!dev->is_physfn)
		return;
	sriov_disable(dev);
}
EXPORT_SYMBOL(pci_disable_sriov);

int pci_sriov_migration(pci_dev *dev)
{
	if (!dev->is_physfn)
		return IRQ_NONE;
	return sriov_migration(dev) ? IRQ_HANDLED : IRQ_NONE;
}
EXPORT_SYMBOL(pci_sriov_migration);

}  // extern "C"
