// What the arbiter's files share: the device records, their list and lock, and the calls the
// user protocol makes on them.
#pragma once

#include <quorv/list.h>
#include <quorv/spinlock.h>
#include <quorv/vgaarb.h>

extern "C" {
struct pci_dev;

struct vga_device {
	list_head list;
	pci_dev *pdev;
	unsigned int decodes;
	unsigned int owns;
	unsigned int locks;
	unsigned int io_lock_cnt;
	unsigned int mem_lock_cnt;
	unsigned int io_norm_cnt;
	unsigned int mem_norm_cnt;
	void *cookie;
	void (*irq_set_state)(void *cookie, bool enable);
	unsigned int (*set_vga_decode)(void *cookie, bool single_vga);
};

extern list_head vga_list;
extern spinlock_t vga_lock;
extern int vga_count, vga_decode_count;

// Under vga_lock.
vga_device *vgadev_find(pci_dev *pdev);
const char *vga_arb_iostate_str(unsigned int iostate);
void vga_arbiter_notify_clients(void);
void __vga_set_legacy_decoding(pci_dev *pdev, unsigned int decodes, bool userspace);
// The misc device "vga_arbiter".
int vga_arb_register_misc(void);
}
