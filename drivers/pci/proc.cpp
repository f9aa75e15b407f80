// /proc/bus/pci: the "devices" table and one configuration-space file per function, with its
// ioctls and mappings of the BARs.
#include <quorv/capability.h>
#include <quorv/dcache.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/init.h>
#include <quorv/mm.h>
#include <quorv/pci.h>
#include <quorv/pci_x86.h>
#include <quorv/proc_fs.h>
#include <quorv/seq_file.h>
#include <quorv/slab.h>
#include <quorv/smp_lock.h>
#include <quorv/sprintf.h>
#include <quorv/uaccess.h>

#include "../../fs/proc/internal.h"
#include "pci_internal.h"

namespace {
// Set once by pci_proc_init after the bus/pci directory exists; pci_proc_attach_device refuses to
// work before that, since it would have no parent to create entries under.
int proc_initialized;
proc_dir_entry *proc_bus_pci_dir;

constexpr unsigned int PCIIOC_CONTROLLER = 0x50434900;
constexpr unsigned int PCIIOC_MMAP_IS_IO = 0x50434901;
constexpr unsigned int PCIIOC_MMAP_IS_MEM = 0x50434902;
constexpr unsigned int PCIIOC_WRITE_COMBINE = 0x50434903;

// Kept per open file, so two openers of the same function can choose different mapping modes. The
// ioctl handler fills it in and the mmap handler reads it.
struct pci_filp_private {
	int mmap_state;  // 0 I/O, 1 memory
	int write_combine;
};

// The proc entry's data pointer is the pci_dev that pci_proc_attach_device handed to
// proc_create_data, so this holds only for files created there.
pci_dev *file_dev(file *f) { return static_cast<pci_dev *>(PDE(f->f_path.dentry->d_inode)->data); }

// A position equal to the size is accepted, while anything beyond it or below zero gives -EINVAL
// and leaves f_pos as it was. With a size of 256, whence 2 and off -16 give 240, but off 1 is
// refused.
loff_t proc_bus_pci_lseek(file *f, loff_t off, int whence)
{
	inode *ino = f->f_path.dentry->d_inode;
	loff_t size = ino->i_size;
	loff_t newpos;
	mutex_lock(&ino->i_mutex);
	switch (whence) {
	case 0:
		newpos = off;
		break;
	case 1:
		newpos = f->f_pos + off;
		break;
	case 2:
		newpos = size + off;
		break;
	default:
		// An unknown whence becomes a negative position, so the range check below turns it into
		// -EINVAL.
		newpos = -1;
	}
	if (newpos < 0 || newpos > size)
		newpos = -EINVAL;
	else
		f->f_pos = newpos;
	mutex_unlock(&ino->i_mutex);
	return newpos;
}

// A bounce buffer keeps configuration accesses out of the user-copy path.
ssize_t proc_bus_pci_read(file *f, char __user *buf, size_t nbytes, loff_t *ppos)
{
	pci_dev *dev = file_dev(f);
	// The file is created world-readable, so the capability decides how much is visible: the whole
	// space for an administrator, otherwise the first 64 bytes, or 128 for a CardBus bridge
	// header.
	size_t size = capable(CAP_SYS_ADMIN) ? (size_t)dev->cfg_size
					     : (dev->hdr_type == PCI_HEADER_TYPE_CARDBUS ? 128 : 64);
	loff_t pos = *ppos;
	if (pos < 0 || (u64)pos >= size)
		return 0;
	// Clamping nbytes to size first keeps the sum in the next test from wrapping. With size 64,
	// pos 60 and nbytes 1000, nbytes becomes 64 and then 4.
	if (nbytes >= size)
		nbytes = size;
	if ((u64)pos + nbytes > size)
		nbytes = size - (size_t)pos;
	if (!access_ok(VERIFY_WRITE, buf, nbytes))
		return -EINVAL;
	// In pieces through a small buffer: the access widths follow each piece's offset, and
	// pieces of a multiple of 4 bytes keep them what the whole span would give.
	char tmp[64];
	size_t done = 0;
	while (done < nbytes) {
		size_t chunk = nbytes - done < sizeof(tmp) ? nbytes - done : sizeof(tmp);
		// An unaligned first piece is shortened to end on a 4-byte boundary, so the following
		// pieces start aligned. At pos 5 the limit is 4 - 1 + 60 = 63, and the next piece starts
		// at 68.
		if (done == 0 && (pos & 3) && chunk > 4 - (pos & 3) + 60)
			chunk = 4 - (pos & 3) + 60;
		ssize_t n = pci_config_read_bytes(dev, tmp, pos + done, chunk, size);
		if (n <= 0)
			break;
		if (copy_to_user(buf + done, tmp, (unsigned long)n))
			return -EFAULT;
		// Advances by what was really read, which may be less than the piece asked for.
		done += (size_t)n;
	}
	*ppos = pos + done;
	return (ssize_t)done;
}

// Follows the same clamping and piecewise scheme as proc_bus_pci_read, but against the full
// cfg_size, and each piece is completely copied in before any of it goes to the device.
ssize_t proc_bus_pci_write(file *f, const char __user *buf, size_t nbytes, loff_t *ppos)
{
	inode *ino = f->f_path.dentry->d_inode;
	pci_dev *dev = file_dev(f);
	size_t size = (size_t)dev->cfg_size;
	loff_t pos = *ppos;
	if (pos < 0 || (u64)pos >= size)
		return 0;
	if (nbytes >= size)
		nbytes = size;
	if ((u64)pos + nbytes > size)
		nbytes = size - (size_t)pos;
	char tmp[64];
	size_t done = 0;
	while (done < nbytes) {
		size_t chunk = nbytes - done < sizeof(tmp) ? nbytes - done : sizeof(tmp);
		if (done == 0 && (pos & 3) && chunk > 4 - (pos & 3) + 60)
			chunk = 4 - (pos & 3) + 60;
		if (copy_from_user(tmp, buf + done, (unsigned long)chunk))
			return -EFAULT;
		ssize_t n = pci_config_write_bytes(dev, tmp, pos + done, chunk, size);
		if (n <= 0)
			break;
		done += (size_t)n;
	}
	*ppos = pos + done;
	i_size_write(ino, dev->cfg_size);
	return (ssize_t)done;
}

// The mapping commands only record a choice for a later mmap on the same open file; they don't
// change mappings that exist already. The kernel lock serializes these updates.
long proc_bus_pci_ioctl(file *f, unsigned int cmd, unsigned long arg)
{
	pci_dev *dev = file_dev(f);
	pci_filp_private *fpriv = static_cast<pci_filp_private *>(f->private_data);
	long ret = 0;
	lock_kernel();
	switch (cmd) {
	case PCIIOC_CONTROLLER:
		// The domain number is the return value itself, not something stored through arg.
		ret = pci_domain_nr(dev->bus);
		break;
	case PCIIOC_MMAP_IS_IO:
		fpriv->mmap_state = 0;
		break;
	case PCIIOC_MMAP_IS_MEM:
		fpriv->mmap_state = 1;
		break;
	case PCIIOC_WRITE_COMBINE:
		fpriv->write_combine = arg ? 1 : 0;
		break;
	default:
		ret = -EINVAL;
	}
	unlock_kernel();
	return ret;
}

// Needs CAP_SYS_RAWIO, then a BAR that holds the whole requested range. The loop stops before
// PCI_ROM_RESOURCE, so the expansion ROM can't be mapped here, and a range that fits no BAR gives
// -ENODEV.
int proc_bus_pci_mmap(file *f, vm_area_struct *vma)
{
	pci_dev *dev = file_dev(f);
	pci_filp_private *fpriv = static_cast<pci_filp_private *>(f->private_data);
	if (!capable(CAP_SYS_RAWIO))
		return -EPERM;
	int i;
	for (i = 0; i < PCI_ROM_RESOURCE; i++)
		if (pci_mmap_fits(dev, i, vma, false))
			break;
	if (i >= PCI_ROM_RESOURCE)
		return -ENODEV;
	int ret = pci_mmap_page_range(dev, vma, fpriv->mmap_state, fpriv->write_combine);
	return ret < 0 ? ret : 0;
}

int proc_bus_pci_open(inode *, file *f)
{
	// Zeroed memory means a new open starts in I/O mode without write combining until an ioctl
	// says otherwise.
	pci_filp_private *fpriv = static_cast<pci_filp_private *>(kzalloc(sizeof(*fpriv), GFP_KERNEL));
	if (!fpriv)
		return -ENOMEM;
	f->private_data = fpriv;
	return 0;
}

int proc_bus_pci_release(inode *, file *f)
{
	kfree(f->private_data);
	f->private_data = nullptr;
	return 0;
}

const file_operations proc_bus_pci_operations = {
	.owner = nullptr,
	.llseek = proc_bus_pci_lseek,
	.read = proc_bus_pci_read,
	.write = proc_bus_pci_write,
	.unlocked_ioctl = proc_bus_pci_ioctl,
	.mmap = proc_bus_pci_mmap,
	.open = proc_bus_pci_open,
	.release = proc_bus_pci_release,
};

// Restarts the walk from the first device and steps *pos + 1 times, as the test precedes the
// decrement: position 0 takes one step, position 2 takes three. Running out of devices returns
// null, which ends the sequence.
void *pci_seq_start(seq_file *, loff_t *pos)
{
	pci_dev *dev = nullptr;
	loff_t n = *pos;
	while (n-- >= 0) {
		dev = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, dev);
		if (!dev)
			break;
	}
	return dev;
}

void *pci_seq_next(seq_file *, void *v, loff_t *pos)
{
	(*pos)++;
	// The lookup drops the reference on v and takes one on the device it returns, so the iterator
	// holds one device at a time.
	return pci_get_device(PCI_ANY_ID, PCI_ANY_ID, static_cast<pci_dev *>(v));
}

void pci_seq_stop(seq_file *, void *v)
{
	// Releases the reference still held when a read stops partway through the list.
	pci_dev_put(static_cast<pci_dev *>(v));
}

// Prints one tab-separated line per device. Bus 0 with devfn 0xfa starts "00fa", followed by
// vendor and device ids run together, the interrupt, seven bases, seven lengths and the driver
// name, which stays empty when no driver is bound.
int show_device(seq_file *m, void *v)
{
	pci_dev *dev = static_cast<pci_dev *>(v);
	pci_driver *drv = pci_dev_driver(dev);
	seq_printf(m, "%02x%02x\t%04x%04x\t%x", dev->bus->number, dev->devfn, dev->vendor, dev->device,
		dev->irq);
	// The low four flag bits are merged into the base, much as a BAR register carries its type
	// bits below the address.
	for (int i = 0; i < 7; i++)
		seq_printf(m, "\t%16llx",
			(unsigned long long)(dev->resource[i].start | (dev->resource[i].flags & 0xf)));
	for (int i = 0; i < 7; i++) {
		resource *r = &dev->resource[i];
		// The end is inclusive, hence the + 1: 0xe000 to 0xe01f prints 20. An unset resource with
		// both ends zero prints 0.
		unsigned long long len = r->start < r->end ? r->end - r->start + 1 : 0;
		seq_printf(m, "\t%16llx", len);
	}
	seq_putc(m, '\t');
	if (drv)
		seq_printf(m, "%s", drv->name);
	seq_putc(m, '\n');
	return 0;
}

const seq_operations proc_bus_pci_devices_op = {
	.start = pci_seq_start,
	.stop = pci_seq_stop,
	.next = pci_seq_next,
	.show = show_device,
};

int proc_bus_pci_dev_open(inode *, file *f) { return seq_open(f, &proc_bus_pci_devices_op); }

const file_operations proc_bus_pci_dev_operations = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = proc_bus_pci_dev_open,
	.release = seq_release,
};

int pci_proc_init()
{
	proc_bus_pci_dir = proc_mkdir("bus/pci", nullptr);
	if (!proc_bus_pci_dir)
		return -ENOMEM;
	proc_create("devices", 0, proc_bus_pci_dir, &proc_bus_pci_dev_operations);
	// Must be set before the loop below, because pci_proc_attach_device returns -EACCES while it
	// is zero. The loop picks up devices found before this initcall ran.
	proc_initialized = 1;
	pci_dev *dev = nullptr;
	while ((dev = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, dev)) != nullptr)
		pci_proc_attach_device(dev);
	return 0;
}
}

extern "C" {

int pci_proc_attach_device(pci_dev *dev)
{
	if (!proc_initialized)
		return -EACCES;
	pci_bus *bus = dev->bus;
	char name[16];
	// The bus directory is made on demand by the first device attached on that bus and shared by
	// the rest. Domain 0 gives names like "03", other domains names like "0001:03".
	if (!bus->procdir) {
		if (pci_domain_nr(bus) == 0)
			snprintf(name, sizeof(name), "%02x", bus->number);
		else
			snprintf(name, sizeof(name), "%04x:%02x", pci_domain_nr(bus), bus->number);
		bus->procdir = proc_mkdir(name, proc_bus_pci_dir);
		if (!bus->procdir)
			return -ENOMEM;
	}
	// The name is slot and function, so devfn 0xfa becomes "1f.2".
	snprintf(name, sizeof(name), "%02x.%x", PCI_SLOT(dev->devfn), PCI_FUNC(dev->devfn));
	proc_dir_entry *e = proc_create_data(name, S_IFREG | 0644, bus->procdir, &proc_bus_pci_operations, dev);
	if (!e)
		return -ENOMEM;
	e->size = dev->cfg_size;
	dev->procent = e;
	return 0;
}

// A device that was never attached, or is already detached, has a null procent and is simply
// accepted.
int pci_proc_detach_device(pci_dev *dev)
{
	proc_dir_entry *e = dev->procent;
	if (!e)
		return 0;
	// Removal waits for callers inside the file's operations; cached inodes only hold the
	// entry, so a file that was once opened does not keep a gone device listed.
	remove_proc_entry(e->name, dev->bus->procdir);
	dev->procent = nullptr;
	return 0;
}

// Detach the devices of the bus first: pci_proc_detach_device looks up their files through the
// procdir that is cleared here.
int pci_proc_detach_bus(pci_bus *bus)
{
	proc_dir_entry *de = bus->procdir;
	if (de)
		remove_proc_entry(de->name, proc_bus_pci_dir);
	bus->procdir = nullptr;
	return 0;
}

}

device_initcall(pci_proc_init);
