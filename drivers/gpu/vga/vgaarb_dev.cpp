// /dev/vga_arbiter: a program's commands to the arbiter ("target", "lock", "trylock",
// "unlock", "decodes") and the status line it reads; a file's locks go with it when closed.
// A file holds a reference on its target and on each card it counts locks for, so that a device
// unplugged while the file is open is never mistaken for a new one at the same address.
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/kernel.h>
#include <quorv/miscdevice.h>
#include <quorv/pci.h>
#include <quorv/poll.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

#include "vgaarb_internal.h"

namespace {

struct vga_arb_user_card {
	pci_dev *pdev;
	unsigned int mem_cnt;
	unsigned int io_cnt;
};

struct vga_arb_private {
	list_head list;
	pci_dev *target;
	vga_arb_user_card cards[VGA_MAX_USER_CARDS];
	spinlock_t lock;
};

LIST_HEAD(vga_user_list);
DEFINE_SPINLOCK(vga_user_lock);
DECLARE_WAIT_QUEUE_HEAD(vga_arb_poll_queue);

// The set named at the start of the text: "none", or both legacy resources for "io+mem",
// "io" and "mem" (a program's locks always take the ports and the window together).
bool vga_str_to_iostate(const char *buf, unsigned int *io_state)
{
	if (!strncmp(buf, "none", 4)) {
		*io_state = VGA_RSRC_NONE;
		return true;
	}
	if (!strncmp(buf, "io+mem", 6) || !strncmp(buf, "io", 2) || !strncmp(buf, "mem", 3)) {
		*io_state = VGA_RSRC_LEGACY_IO | VGA_RSRC_LEGACY_MEM;
		return true;
	}
	return false;
}

// "PCI:%x:%x:%x.%x": domain, bus, device and function.
bool vga_pci_str_to_vars(const char *buf, unsigned *domain, unsigned *bus, unsigned *devfn)
{
	unsigned slot, func;
	if (sscanf(buf, "PCI:%x:%x:%x.%x", domain, bus, &slot, &func) != 4)
		return false;
	*devfn = PCI_DEVFN(slot, func);
	return true;
}

vga_arb_user_card *card_of(vga_arb_private *priv, pci_dev *pdev)
{
	for (vga_arb_user_card &c : priv->cards) {
		if (c.pdev == pdev)
			return &c;
	}
	return nullptr;
}

ssize_t vga_arb_read(file *file, char __user *buf, size_t count, loff_t *)
{
	vga_arb_private *priv = (vga_arb_private *)file->private_data;
	char lbuf[128];
	int len;
	unsigned long flags;
	spin_lock_irqsave(&vga_lock, flags);
	pci_dev *pdev = priv->target;
	vga_device *vgadev = pdev ? vgadev_find(pdev) : nullptr;
	if (!vgadev) {
		len = snprintf(lbuf, sizeof(lbuf), "invalid");
	} else {
		len = snprintf(lbuf, sizeof(lbuf), "count:%d,PCI:%s,decodes=%s,owns=%s,locks=%s(%d:%d)\n",
			       vga_decode_count, pci_name(pdev), vga_arb_iostate_str(vgadev->decodes),
			       vga_arb_iostate_str(vgadev->owns), vga_arb_iostate_str(vgadev->locks),
			       vgadev->io_lock_cnt, vgadev->mem_lock_cnt);
	}
	spin_unlock_irqrestore(&vga_lock, flags);
	if (len > (int)count)
		len = (int)count;
	if (copy_to_user(buf, lbuf, (size_t)len))
		return -EFAULT;
	return len;
}

int cmd_lock(vga_arb_private *priv, const char *arg, bool wait)
{
	unsigned int io_state;
	if (!vga_str_to_iostate(arg, &io_state) || (wait && io_state == VGA_RSRC_NONE))
		return -EPROTO;
	pci_dev *pdev = priv->target;
	if (!pdev)
		return -ENODEV;
	int ret = wait ? vga_get(pdev, io_state, 0) : vga_tryget(pdev, io_state);
	if (ret)
		return ret;
	vga_arb_user_card *uc = card_of(priv, pdev);
	if (uc) {
		if (io_state & VGA_RSRC_LEGACY_IO)
			uc->io_cnt++;
		if (io_state & VGA_RSRC_LEGACY_MEM)
			uc->mem_cnt++;
	}
	return 0;
}

int cmd_unlock(vga_arb_private *priv, const char *arg)
{
	unsigned int io_state;
	if (!strncmp(arg, "all", 3))
		io_state = VGA_RSRC_LEGACY_IO | VGA_RSRC_LEGACY_MEM;
	else if (!vga_str_to_iostate(arg, &io_state))
		return -EPROTO;
	pci_dev *pdev = priv->target;
	if (!pdev)
		return -ENODEV;
	vga_arb_user_card *uc = card_of(priv, pdev);
	if (!uc)
		return -EINVAL;
	if ((io_state & VGA_RSRC_LEGACY_IO) && uc->io_cnt == 0)
		return -EINVAL;
	if ((io_state & VGA_RSRC_LEGACY_MEM) && uc->mem_cnt == 0)
		return -EINVAL;
	vga_put(pdev, io_state);
	if (io_state & VGA_RSRC_LEGACY_IO)
		uc->io_cnt--;
	if (io_state & VGA_RSRC_LEGACY_MEM)
		uc->mem_cnt--;
	return 0;
}

int cmd_target(vga_arb_private *priv, const char *arg)
{
	pci_dev *pdev;
	if (!strncmp(arg, "default", 7)) {
		pdev = pci_dev_get(vga_default_device());
	} else {
		unsigned domain, bus, devfn;
		if (!vga_pci_str_to_vars(arg, &domain, &bus, &devfn))
			return -EPROTO;
		pci_bus *pbus = pci_find_bus((int)domain, (int)bus);
		if (!pbus) {
			printk(KERN_ERR "vgaarb: invalid PCI domain and/or bus address %x:%x\n", domain, bus);
			return -ENODEV;
		}
		pdev = pci_get_slot(pbus, devfn);
		if (!pdev) {
			printk(KERN_ERR "vgaarb: invalid PCI address %x:%x\n", bus, devfn);
			return -ENODEV;
		}
	}
	unsigned long flags;
	spin_lock_irqsave(&vga_lock, flags);
	bool listed = pdev && vgadev_find(pdev);
	spin_unlock_irqrestore(&vga_lock, flags);
	if (!listed) {
		printk(KERN_ERR "vgaarb: this pci device is not a vga device\n");
		pci_dev_put(pdev);
		return -ENODEV;
	}
	pci_dev_put(priv->target);
	priv->target = pdev;
	if (card_of(priv, pdev))
		return 0;
	vga_arb_user_card *free_card = card_of(priv, nullptr);
	if (!free_card) {
		printk(KERN_ERR "vgaarb: maximum user cards (%d) number reached!\n", VGA_MAX_USER_CARDS);
		return -ENOMEM;
	}
	free_card->pdev = pci_dev_get(pdev);
	free_card->io_cnt = 0;
	free_card->mem_cnt = 0;
	return 0;
}

int cmd_decodes(vga_arb_private *priv, const char *arg)
{
	unsigned int io_state;
	if (!vga_str_to_iostate(arg, &io_state))
		return -EPROTO;
	if (!priv->target)
		return -ENODEV;
	__vga_set_legacy_decoding(priv->target, io_state, true);
	return 0;
}

ssize_t vga_arb_write(file *file, const char __user *buf, size_t count, loff_t *)
{
	vga_arb_private *priv = (vga_arb_private *)file->private_data;
	if (count > 4096)
		count = 4096;  // no command is longer; the rest is not looked at
	char *kbuf = (char *)kmalloc(count + 1, GFP_KERNEL);
	if (!kbuf)
		return -ENOMEM;
	if (copy_from_user(kbuf, buf, count)) {
		kfree(kbuf);
		return -EFAULT;
	}
	kbuf[count] = 0;
	int ret;
	if (!strncmp(kbuf, "lock ", 5))
		ret = cmd_lock(priv, kbuf + 5, true);
	else if (!strncmp(kbuf, "unlock ", 7))
		ret = cmd_unlock(priv, kbuf + 7);
	else if (!strncmp(kbuf, "trylock ", 8))
		ret = cmd_lock(priv, kbuf + 8, false);
	else if (!strncmp(kbuf, "target ", 7))
		ret = cmd_target(priv, kbuf + 7);
	else if (!strncmp(kbuf, "decodes ", 8))
		ret = cmd_decodes(priv, kbuf + 8);
	else
		ret = -EPROTO;
	kfree(kbuf);
	return ret ? ret : (ssize_t)count;
}

unsigned int vga_arb_fpoll(file *file, poll_table_struct *wait)
{
	poll_wait(file, &vga_arb_poll_queue, wait);
	return POLLIN;
}

int vga_arb_open(inode *, file *file)
{
	vga_arb_private *priv = (vga_arb_private *)kzalloc(sizeof(*priv), GFP_KERNEL);
	if (!priv)
		return -ENOMEM;
	spin_lock_init(&priv->lock);
	file->private_data = priv;
	unsigned long flags;
	spin_lock_irqsave(&vga_user_lock, flags);
	list_add(&priv->list, &vga_user_list);
	spin_unlock_irqrestore(&vga_user_lock, flags);
	priv->target = pci_dev_get(vga_default_device());
	priv->cards[0].pdev = pci_dev_get(priv->target);
	return 0;
}

int vga_arb_release(inode *, file *file)
{
	vga_arb_private *priv = (vga_arb_private *)file->private_data;
	unsigned long flags;
	spin_lock_irqsave(&vga_user_lock, flags);
	list_del(&priv->list);
	spin_unlock_irqrestore(&vga_user_lock, flags);
	for (vga_arb_user_card &uc : priv->cards) {
		if (!uc.pdev)
			continue;
		while (uc.io_cnt--)
			vga_put(uc.pdev, VGA_RSRC_LEGACY_IO);
		while (uc.mem_cnt--)
			vga_put(uc.pdev, VGA_RSRC_LEGACY_MEM);
		pci_dev_put(uc.pdev);
	}
	pci_dev_put(priv->target);
	kfree(priv);
	return 0;
}

const file_operations vga_arb_device_fops = {
	.owner = nullptr,
	.read = vga_arb_read,
	.write = vga_arb_write,
	.poll = vga_arb_fpoll,
	.open = vga_arb_open,
	.release = vga_arb_release,
};

miscdevice vga_arb_device = {MISC_DYNAMIC_MINOR, "vga_arbiter", &vga_arb_device_fops, {}, nullptr,
			     nullptr, nullptr, 0};

}  // namespace

extern "C" int vga_arb_register_misc(void)
{
	return misc_register(&vga_arb_device);
}
