// Vital product data through the VPD capability: a 15-bit byte address and a flag in one
// register, a dword of data in the next; the device flips the flag when a transfer is done.
#include <asm/delay.h>
#include <quorv/errno.h>
#include <quorv/jiffies.h>
#include <quorv/mutex.h>
#include <quorv/pci.h>
#include <quorv/slab.h>
#include <quorv/task_state.h>

#include "pci_internal.h"

namespace {

// Reads and writes a device's vital product data one dword at a time through two config registers.
// Callers enter through pci_read_vpd and pci_write_vpd, which dispatch through the ops that
// pci_vpd_pci22_init installs. Each transfer writes the address with the flag in its starting
// state, then pci_vpd_pci22_wait polls until the flag flips. A mutex keeps transfers from
// overlapping, and busy and flag carry an unfinished one over to the next call, which waits for it
// first.
constexpr int PCI_VPD_ADDR = 2;
constexpr u16 PCI_VPD_ADDR_F = 0x8000;
constexpr int PCI_VPD_DATA = 4;
constexpr unsigned int PCI_VPD_PCI22_SIZE = 0x8000;

struct pci_vpd_pci22 {
	// Must stay the first member: to_pci22 casts a pointer to it straight to the whole structure,
	// and release frees through that cast.
	pci_vpd base;
	mutex lock;
	u16 flag;  // the flag's value that ends the current wait
	bool busy;  // a transfer was started and not yet seen done
	u8 cap;
};

pci_vpd_pci22 *to_pci22(pci_vpd *vpd) { return reinterpret_cast<pci_vpd_pci22 *>(vpd); }

// Called with the lock held; the reads go through the user accessors, so a reset holds
// them off.
int pci_vpd_pci22_wait(pci_dev *dev)
{
	pci_vpd_pci22 *vpd = to_pci22(dev->vpd);
	if (!vpd->busy)
		return 0;
	// About 50 ms plus two ticks: with HZ at 1000, 52 jiffies. On timeout or a fatal signal busy
	// stays set, so the next call does not start over a transfer still running.
	unsigned long timeout = jiffies + (HZ / 20) + 2;
	for (;;) {
		u16 status;
		int ret = pci_user_read_config_word(dev, vpd->cap + PCI_VPD_ADDR, &status);
		if (ret)
			return ret;
		if ((status & PCI_VPD_ADDR_F) == vpd->flag) {
			vpd->busy = false;
			return 0;
		}
		if (time_after(jiffies, timeout))
			return -ETIMEDOUT;
		if (fatal_signal_pending(current))
			return -EINTR;
		// The short delay is used when no other task ran in the meantime, which spaces out the
		// polls.
		if (!cond_resched())
			udelay(10);
	}
}

ssize_t pci_vpd_pci22_read(pci_dev *dev, loff_t pos, size_t count, void *arg)
{
	pci_vpd_pci22 *vpd = to_pci22(dev->vpd);
	loff_t end = pos + (loff_t)count;
	u8 *buf = static_cast<u8 *>(arg);
	if (pos < 0 || pos > vpd->base.len || end > vpd->base.len)
		return -EINVAL;
	if (mutex_lock_killable(&vpd->lock))
		return -EINTR;
	int ret = pci_vpd_pci22_wait(dev);
	while (!ret && pos < end) {
		// Transfers are aligned dwords, so unwanted leading bytes are dropped: pos 5 with count 2
		// reads address 4, skips one byte, stores the next two and stops at 7.
		unsigned int skip = pos & 3;
		ret = pci_user_write_config_word(dev, vpd->cap + PCI_VPD_ADDR, (u16)(pos & ~3));
		if (ret)
			break;
		vpd->busy = true;
		vpd->flag = PCI_VPD_ADDR_F;
		ret = pci_vpd_pci22_wait(dev);
		if (ret)
			break;
		u32 val;
		ret = pci_user_read_config_dword(dev, vpd->cap + PCI_VPD_DATA, &val);
		if (ret)
			break;
		for (unsigned int i = 0; i < 4; i++, val >>= 8) {
			if (i < skip)
				continue;
			*buf++ = (u8)val;
			if (++pos == end)
				break;
		}
	}
	mutex_unlock(&vpd->lock);
	return ret ? ret : (ssize_t)count;
}

ssize_t pci_vpd_pci22_write(pci_dev *dev, loff_t pos, size_t count, const void *arg)
{
	pci_vpd_pci22 *vpd = to_pci22(dev->vpd);
	const u8 *buf = static_cast<const u8 *>(arg);
	loff_t end = pos + (loff_t)count;
	if (pos < 0 || (pos & 3) || (count & 3) || end > vpd->base.len)
		return -EINVAL;
	if (mutex_lock_killable(&vpd->lock))
		return -EINTR;
	int ret = pci_vpd_pci22_wait(dev);
	while (!ret && pos < end) {
		u32 val = buf[0] | (u32)buf[1] << 8 | (u32)buf[2] << 16 | (u32)buf[3] << 24;
		buf += 4;
		// Data goes first, because writing the address with the flag set starts the transfer; for
		// pos 0x10 that word is 0x8010. The device clears the flag when done, hence the wait for
		// 0.
		ret = pci_user_write_config_dword(dev, vpd->cap + PCI_VPD_DATA, val);
		if (ret)
			break;
		ret = pci_user_write_config_word(dev, vpd->cap + PCI_VPD_ADDR, (u16)(pos | PCI_VPD_ADDR_F));
		if (ret)
			break;
		vpd->busy = true;
		vpd->flag = 0;
		ret = pci_vpd_pci22_wait(dev);
		pos += 4;
	}
	mutex_unlock(&vpd->lock);
	return ret ? ret : (ssize_t)count;
}

void pci_vpd_pci22_release(pci_dev *dev) { kfree(to_pci22(dev->vpd)); }

const pci_vpd_ops pci_vpd_pci22_ops = {
	.read = pci_vpd_pci22_read,
	.write = pci_vpd_pci22_write,
	.release = pci_vpd_pci22_release,
};

}  // namespace

extern "C" {

int pci_vpd_pci22_init(pci_dev *dev)
{
	u8 cap = (u8)pci_find_capability(dev, PCI_CAP_ID_VPD);
	if (!cap)
		return -ENODEV;
	pci_vpd_pci22 *vpd = static_cast<pci_vpd_pci22 *>(kzalloc(sizeof(*vpd), GFP_ATOMIC));
	if (!vpd)
		return -ENOMEM;
	vpd->base.len = PCI_VPD_PCI22_SIZE;
	vpd->base.ops = &pci_vpd_pci22_ops;
	mutex_init(&vpd->lock);
	vpd->cap = cap;
	vpd->busy = false;
	// Published last, once the length, ops and lock are ready.
	dev->vpd = &vpd->base;
	return 0;
}

void pci_vpd_release(pci_dev *dev)
{
	if (dev->vpd && dev->vpd->ops)
		dev->vpd->ops->release(dev);
	dev->vpd = nullptr;
}

ssize_t pci_read_vpd(pci_dev *dev, loff_t pos, size_t count, void *buf)
{
	if (!dev->vpd || !dev->vpd->ops)
		return -ENODEV;
	return dev->vpd->ops->read(dev, pos, count, buf);
}

ssize_t pci_write_vpd(pci_dev *dev, loff_t pos, size_t count, const void *buf)
{
	if (!dev->vpd || !dev->vpd->ops)
		return -ENODEV;
	return dev->vpd->ops->write(dev, pos, count, buf);
}

int pci_vpd_truncate(pci_dev *dev, size_t size)
{
	// The length can shrink but not grow again, as size is checked against the current value.
	// Later reads and writes past it fail with -EINVAL.
	if (!dev->vpd || size > dev->vpd->len)
		return -EINVAL;
	dev->vpd->len = (u32)size;
	if (dev->vpd->attr)
		dev->vpd->attr->size = size;
	return 0;
}

}  // extern "C"
