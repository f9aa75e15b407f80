// Unplugging QEMU's emulated disks and network cards in a Xen HVM domain, so that the
// paravirtual frontends take over, and the boot option that chooses which.
#include <asm/io.h>
#include <asm/xen/xen_ops.h>
#include <quorv/export.h>
#include <quorv/init.h>
#include <quorv/printk.h>
#include <quorv/string.h>

#define XEN_IOPORT_BASE 0x10
#define XEN_IOPORT_MAGIC (XEN_IOPORT_BASE + 0)
#define XEN_IOPORT_UNPLUG (XEN_IOPORT_BASE + 0)
#define XEN_IOPORT_DRVVER (XEN_IOPORT_BASE + 0)
#define XEN_IOPORT_PROTOVER (XEN_IOPORT_BASE + 2)
#define XEN_IOPORT_PRODNUM (XEN_IOPORT_BASE + 2)
#define XEN_IOPORT_MAGIC_VAL 0x49d2
#define XEN_IOPORT_LINUX_PRODNUM 0x0003
#define XEN_IOPORT_LINUX_DRVVER 0x0001

extern "C" {
int xen_platform_pci_unplug;
EXPORT_SYMBOL(xen_platform_pci_unplug);
int xen_emul_unplug;
}

namespace {

struct unplug_option {
	const char *name;
	int flags;
};

// In order: the first name an item is a prefix of wins, and the empty item is "all".
const unplug_option unplug_options[] = {
	{"all", XEN_UNPLUG_ALL},
	{"ide-disks", XEN_UNPLUG_ALL_IDE_DISKS},
	{"aux-ide-disks", XEN_UNPLUG_AUX_IDE_DISKS},
	{"nics", XEN_UNPLUG_ALL_NICS},
	{"unnecessary", XEN_UNPLUG_UNNECESSARY},
	{"never", XEN_UNPLUG_NEVER},
};

// The device model's answers: 0 to go on, 1 when it has no such device (magic wrong),
// -1 when it must not be touched.
int check_platform_magic(void)
{
	if (inw(XEN_IOPORT_MAGIC) != XEN_IOPORT_MAGIC_VAL) {
		printk(KERN_ERR "Xen Platform PCI: unrecognised magic value\n");
		return 1;
	}
	u8 protocol = inb(XEN_IOPORT_PROTOVER);
	printk(KERN_DEBUG "Xen Platform PCI: I/O protocol version %d\n", protocol);
	if (protocol != 1) {
		printk(KERN_WARNING "Xen Platform PCI: unknown I/O protocol version");
		return -1;
	}
	outw(XEN_IOPORT_LINUX_PRODNUM, XEN_IOPORT_PRODNUM);
	outl(XEN_IOPORT_LINUX_DRVVER, XEN_IOPORT_DRVVER);
	if (inw(XEN_IOPORT_MAGIC) != XEN_IOPORT_MAGIC_VAL) {
		printk(KERN_ERR "Xen Platform: blacklisted by host\n");
		return -1;
	}
	return 0;
}

}  // namespace

extern "C" {

int parse_xen_emul_unplug(char *arg)
{
	if (!arg)
		return 0;
	char *p = arg;
	for (;;) {
		char *q = strchr(p, ',');
		size_t l = q ? (size_t)(q - p) : strlen(p);
		const unplug_option *match = nullptr;
		for (const unplug_option &o : unplug_options)
			if (strncmp(p, o.name, l) == 0) {
				match = &o;
				break;
			}
		if (match)
			xen_emul_unplug |= match->flags;
		else
			printk(KERN_WARNING "unrecognised option '%s' in parameter 'xen_emul_unplug'\n", p);
		if (!q)
			break;
		p = q + 1;
	}
	return 0;
}

void xen_unplug_emulated_devices(void)
{
	if (xen_emul_unplug & XEN_UNPLUG_NEVER)
		return;
	int r = check_platform_magic();
	if (r < 0 || (r > 0 && !(xen_emul_unplug & XEN_UNPLUG_UNNECESSARY)))
		return;
	{
		// Frontends for both are built in: without a choice, both emulations go.
		if (!xen_emul_unplug) {
			printk(KERN_INFO "Netfront and the Xen platform PCI driver have been compiled for this kernel: "
			       "unplug emulated NICs.\n");
			xen_emul_unplug |= XEN_UNPLUG_ALL_NICS;
			printk(KERN_INFO "Blkfront and the Xen platform PCI driver have been compiled for this kernel: "
			       "unplug emulated disks.\nYou might have to change the root device\nfrom /dev/hd[a-d] "
			       "to /dev/xvd[a-d]\nin your root= kernel command line option\n");
			xen_emul_unplug |= XEN_UNPLUG_ALL_IDE_DISKS;
		}
		if (!(xen_emul_unplug & XEN_UNPLUG_UNNECESSARY))
			outw((u16)xen_emul_unplug, XEN_IOPORT_UNPLUG);
	}
	xen_platform_pci_unplug = xen_emul_unplug;
}
}

early_param("xen_emul_unplug", parse_xen_emul_unplug);
