// The PnP BIOS driver: finds the installation structure, enumerates the BIOS's device nodes into
// devices of the protocol "Plug and Play BIOS", serves that protocol by reading and rewriting
// nodes, and polls the docking state from the thread "kpnpbiosd".
#include <asm/page_types.h>
#include <asm/paravirt_types.h>
#include <quorv/acpi.h>
#include <quorv/delay.h>
#include <quorv/dmi.h>
#include <quorv/errno.h>
#include <quorv/freezer.h>
#include <quorv/init.h>
#include <quorv/kmod.h>
#include <quorv/kthread.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/ve.h>

#include "../base.h"
#include "pnpbios.h"

extern "C" {

// Start-up runs in two steps: pnpbios_init locates and checks the firmware structure, prepares the
// call path and hands over to pnpbios_start, and a later initcall starts the dock thread.
// insert_device turns a node into a pnp_dev whose number is the node's handle, and the get, set
// and disable callbacks use that number to fetch the node again. They all work on a temporary
// buffer sized from node_info, so node_info has to be filled first. pnpbios_disabled is shared by
// both steps: the first may set it, the second obeys it.
union pnp_bios_install_struct *pnp_bios_install;
pnp_dev_node_info node_info;
static int pnpbios_disabled;
int pnpbios_dont_use_current_config;

int pnp_bios_present(void) { return pnp_bios_install != nullptr; }

static bool node_dynamic(const pnp_bios_node *node) { return node->flags & PNPBIOS_DYNAMIC; }

// The size comes from node_info, so pnp_bios_dev_node_info must have succeeded before. The caller
// owns the buffer and frees it.
static pnp_bios_node *alloc_node(void)
{
	return static_cast<pnp_bios_node *>(kzalloc(node_info.max_node_size, GFP_KERNEL));
}

static int pnpbios_get_resources(pnp_dev *dev)
{
	if (!(dev->flags & PNPBIOS_DYNAMIC))
		return -EPERM;
	pnp_bios_node *node = alloc_node();
	if (!node)
		return -EPERM;
	// The BIOS call takes the number by pointer and moves it on to the next node, as build_devlist
	// relies on, so it gets a local copy and dev->number stays as it is.
	u8 nodenum = (u8)dev->number;
	if (pnp_bios_get_dev_node(&nodenum, 0, node)) {
		kfree(node);
		return -ENODEV;
	}
	pnpbios_read_resources_from_node(dev, node);
	dev->active = pnp_is_active(dev);
	kfree(node);
	return 0;
}

// Read, modify, write: the node is fetched first because the writer patches only the resource
// values inside its descriptors, and all other bytes must go back as the BIOS gave them.
static int pnpbios_set_resources(pnp_dev *dev)
{
	if (!(dev->flags & PNPBIOS_DYNAMIC))
		return -EPERM;
	pnp_bios_node *node = alloc_node();
	if (!node)
		return -EPERM;
	u8 nodenum = (u8)dev->number;
	if (pnp_bios_get_dev_node(&nodenum, 0, node)) {
		kfree(node);
		return -ENODEV;
	}
	// A stream without an end tag stops here, before the half-patched buffer can reach the BIOS.
	if (pnpbios_write_resources_to_node(dev, node) < 0) {
		kfree(node);
		return -EPERM;
	}
	int ret = pnp_bios_set_dev_node(node->handle, 0, node);
	kfree(node);
	// Positive values are BIOS status codes, which callers expecting 0 or a negative errno would
	// misread, so they become -1.
	return ret > 0 ? -1 : ret;
}

// Zeroes every descriptor's data in the allocated-resource section, leaving the tags.
static void pnpbios_zero_data_stream(pnp_bios_node *handle)
{
	u8 *p = handle->data;
	u8 *end = reinterpret_cast<u8 *>(handle) + handle->size;
	while (p < end) {
		// Bit 7 marks a large item: one tag byte, a 16-bit little-endian length, then the data.
		// Otherwise the single tag byte holds the name in bits 3-6 and the length in bits 0-2, so
		// 0x22 is name 4 with 2 data bytes.
		if (p[0] & 0x80) {
			if (end - p < 3)
				break;
			int len = (p[2] << 8) | p[1];
			if (end - p < 3 + len)
				break;
			memset(p + 3, 0, len);
			p += 3 + len;
			continue;
		}
		int len = p[0] & 0x07;
		// Stopping at the first end tag keeps the possible-resource and identifier streams that
		// follow it intact.
		if (((p[0] >> 3) & 0x0f) == 0x0f)
			return;
		if (end - p < 1 + len)
			break;
		memset(p + 1, 0, len);
		p += 1 + len;
	}
	printk(KERN_ERR "PnPBIOS: Resource structure did not contain an end tag.\n");
}

// Disabling means writing the node back with its allocated descriptors zeroed. Only dynamic nodes
// can be changed at run time, and a node may also forbid disabling by flag.
static int pnpbios_disable_resources(pnp_dev *dev)
{
	if ((dev->flags & PNPBIOS_NO_DISABLE) || !(dev->flags & PNPBIOS_DYNAMIC))
		return -EPERM;
	pnp_bios_node *node = alloc_node();
	if (!node)
		return -ENOMEM;
	u8 nodenum = (u8)dev->number;
	if (pnp_bios_get_dev_node(&nodenum, 0, node)) {
		kfree(node);
		return -ENODEV;
	}
	pnpbios_zero_data_stream(node);
	int ret = pnp_bios_set_dev_node((u8)dev->number, 0, node);
	kfree(node);
	return ret > 0 ? -1 : ret;
}

pnp_protocol pnpbios_protocol = {
	.protocol_list = {},
	.name = "Plug and Play BIOS",
	.get = pnpbios_get_resources,
	.set = pnpbios_set_resources,
	.disable = pnpbios_disable_resources,
	.suspend = nullptr,
	.resume = nullptr,
	.number = 0,
	.dev = {},
	.cards = {},
	.devices = {},
};

// Returns 0 only for a newly registered device, which is what build_devlist counts. A handle
// already in the protocol's list gives -EEXIST and leaves the first device alone.
static int insert_device(pnp_bios_node *node)
{
	pnp_dev *dev;
	list_for_each_entry(dev, &pnpbios_protocol.devices, protocol_list)
		if (dev->number == node->handle)
			return -EEXIST;
	char id[PNP_ID_LEN];
	pnp_eisa_id_to_string(node->eisa_id & 0x7fffffff, id);
	dev = pnp_alloc_dev(&pnpbios_protocol, node->handle, id);
	if (!dev)
		return -ENOMEM;
	pnpbios_parse_data_stream(dev, node);
	dev->active = pnp_is_active(dev);
	dev->flags = node->flags;
	if (!(dev->flags & PNPBIOS_NO_CONFIG))
		dev->capabilities |= PNP_CONFIGURABLE;
	if (!(dev->flags & PNPBIOS_NO_DISABLE) && node_dynamic(node))
		dev->capabilities |= PNP_DISABLE;
	dev->capabilities |= PNP_READ;
	if (node_dynamic(node))
		dev->capabilities |= PNP_WRITE;
	if (dev->flags & PNPBIOS_REMOVABLE)
		dev->capabilities |= PNP_REMOVABLE;
	// An inactive device holds nothing, so the resources just parsed are dropped before
	// registration; its options stay.
	if (!dev->active)
		pnp_init_resources(dev);
	if (pnp_add_device(dev)) {
		// The device is reference counted, so it is released by dropping the reference and not by
		// kfree.
		put_device(&dev->dev);
		return -EIO;
	}
	pnpbios_interface_attach_device(node);
	return 0;
}

// Walks the nodes from 0: each call reads the node in nodenum and replaces nodenum with the next
// one, 0xff ending the walk. With nodes 0, 1 and 4 it takes the values 0, 1, 4, 0xff.
static void build_devlist(void)
{
	unsigned int nodes_got = 0, devs = 0;
	pnp_bios_node *node = alloc_node();
	if (!node)
		return;
	for (u8 nodenum = 0; nodenum < 0xff;) {
		u8 thisnodenum = nodenum;
		if (pnp_bios_get_dev_node(&nodenum, pnpbios_dont_use_current_config ? 1 : 0, node))
			break;
		nodes_got++;
		if (insert_device(node) == 0)
			devs++;
		// Numbers must rise strictly; a BIOS that answers with the same or a lower number would
		// otherwise keep this loop running for ever.
		if (nodenum <= thisnodenum) {
			printk(KERN_ERR "PnPBIOS: build_devlist: Node number 0x%x is out of sequence following node 0x%x. "
					"Aborting.\n",
				(unsigned int)nodenum, (unsigned int)thisnodenum);
			break;
		}
	}
	kfree(node);
	printk(KERN_INFO "PnPBIOS: %i node%s reported by PnP BIOS; %i recorded by driver\n", nodes_got,
		nodes_got != 1 ? "s" : "", devs);
}

// "pnpbios=": off, on, curr and no-curr, separated by commas.
static int pnpbios_setup(char *str)
{
	// For "off,no-curr" the first pass sets pnpbios_disabled, strchr finds the comma and strspn
	// skips it; the second pass strips "no-" and sets pnpbios_dont_use_current_config to 1.
	// Unknown words are skipped.
	while (str && *str) {
		bool invert = !strncmp(str, "no-", 3);
		if (invert)
			str += 3;
		if (!strncmp(str, "off", 3))
			pnpbios_disabled = 1;
		else if (!strncmp(str, "on", 2))
			pnpbios_disabled = 0;
		else if (!strncmp(str, "curr", 4))
			pnpbios_dont_use_current_config = invert ? 1 : 0;
		str = strchr(str, ',');
		if (str)
			str += strspn(str, ", \t");
	}
	return 1;
}
__setup("pnpbios=", pnpbios_setup);

// Tests every 16-byte boundary. A candidate that fails a check is passed over and the scan goes
// on, since the signature may also occur by chance; null means that none qualified.
union pnp_bios_install_struct *pnpbios_find_install(char *base, unsigned long size)
{
	union pnp_bios_install_struct *found = nullptr;
	for (unsigned long off = 0; off + sizeof(u32) <= size; off += 16) {
		auto *check = reinterpret_cast<union pnp_bios_install_struct *>(base + off);
		if (check->fields.signature != PNP_SIGNATURE)
			continue;
		printk(KERN_INFO "PnPBIOS: Found PnP BIOS installation structure at 0x%p\n", check);
		u8 length = check->fields.length;
		// The length is the structure's own claim, so it is held against the area before the
		// checksum loop trusts it as a bound.
		if (!length || off + length > size) {
			printk(KERN_ERR "PnPBIOS: installation structure is invalid, skipping\n");
			continue;
		}
		// The bytes must add up to 0 modulo 256, the checksum byte included.
		u8 sum = 0;
		for (int i = 0; i < length; i++)
			sum = (u8)(sum + check->chars[i]);
		if (sum) {
			printk(KERN_ERR "PnPBIOS: installation structure is corrupted, skipping\n");
			continue;
		}
		// The version holds one decimal digit per nibble: 0x10 is 1.0, the oldest accepted.
		if (check->fields.version < 0x10) {
			printk(KERN_WARNING "PnPBIOS: PnP BIOS version %d.%d is not supported\n", check->fields.version >> 4,
				check->fields.version & 15);
			continue;
		}
		printk(KERN_INFO "PnPBIOS: PnP BIOS version %d.%d, entry 0x%x:0x%x, dseg 0x%x\n",
			check->fields.version >> 4, check->fields.version & 15, check->fields.pm16cseg,
			check->fields.pm16offset, check->fields.pm16dseg);
		found = check;
		break;
	}
	return found;
}

// The order matters: node_info sizes the buffers, the protocol must exist before devices join it,
// and the /proc directories must exist before insert_device adds node files. A /proc failure is
// only logged, as the devices work without it.
int pnpbios_start(void)
{
	int ret = pnp_bios_dev_node_info(&node_info);
	if (ret) {
		printk(KERN_ERR "PnPBIOS: Unable to get node info.  Aborting.\n");
		return ret;
	}
	ret = pnp_register_protocol(&pnpbios_protocol);
	if (ret) {
		printk(KERN_ERR "PnPBIOS: Unable to register driver.  Aborting.\n");
		return ret;
	}
	if (pnpbios_proc_init())
		printk(KERN_ERR "PnPBIOS: Failed to create proc interface.\n");
	build_devlist();
	pnp_platform_devices = 1;
	return 0;
}

static int exploding_pnp_bios(const dmi_system_id *d)
{
	printk(KERN_WARNING "%s detected. Disabling PnPBIOS\n", d->ident);
	// dmi_check_system counts matching entries whatever the callback returns; a nonzero value
	// would only end its search early.
	return 0;
}

static const dmi_system_id pnpbios_dmi_table[] = {
	{
		.callback = exploding_pnp_bios,
		.ident = "Higraded P14H",
		.matches = {
			DMI_MATCH(DMI_BIOS_VENDOR, "American Megatrends Inc."),
			DMI_MATCH(DMI_BIOS_VERSION, "07.00T"),
			DMI_MATCH(DMI_SYS_VENDOR, "Higraded"),
			DMI_MATCH(DMI_PRODUCT_NAME, "P14H"),
		},
		.driver_data = nullptr,
	},
	{},
};

static int pnpbios_init(void)
{
	if (pnpbios_disabled || dmi_check_system(pnpbios_dmi_table) || pv_info.paravirt_enabled) {
		printk(KERN_INFO "PnPBIOS: Disabled\n");
		return -ENODEV;
	}
	if (!acpi_disabled && !pnpacpi_disabled) {
		// Recorded so that pnpbios_thread_init, which runs at a later initcall level, does not
		// start the dock thread either.
		pnpbios_disabled = 1;
		printk(KERN_INFO "PnPBIOS: Disabled by ACPI PNP\n");
		return -ENODEV;
	}
	printk(KERN_INFO "PnPBIOS: Scanning system for PnP BIOS support...\n");
	pnp_bios_install = pnpbios_find_install(static_cast<char *>(__va(0xf0000)), 0xffff0 - 0xf0000);
	if (!pnp_bios_install) {
		printk(KERN_INFO "PnPBIOS: PnP BIOS support was not detected.\n");
		return -ENODEV;
	}
	// Must come before pnpbios_start, whose first step is already a BIOS call.
	pnpbios_calls_init(pnp_bios_install);
	return pnpbios_start();
}
fs_initcall(pnpbios_init);

// One look at the docking state: 1 docked, 0 not, -1 no answer this time, -ENODEV no support.
static int docked = -1;

// Runs /sbin/pnpbios with the argument "dock" and the event in its environment. The return value
// covers only the allocations; the helper's own result is not looked at.
static int pnp_dock_event(int dock, pnp_docking_station_info *info)
{
	char **argv = static_cast<char **>(kmalloc(sizeof(char *) * 3, GFP_KERNEL));
	if (!argv)
		return -ENOMEM;
	char **envp = static_cast<char **>(kzalloc(sizeof(char *) * 20, GFP_KERNEL));
	char *buf = static_cast<char *>(kmalloc(256, GFP_KERNEL));
	if (!envp || !buf) {
		kfree(buf);
		kfree(envp);
		kfree(argv);
		return -ENOMEM;
	}
	argv[0] = const_cast<char *>("/sbin/pnpbios");
	argv[1] = const_cast<char *>("dock");
	argv[2] = nullptr;
	int i = 0;
	envp[i++] = const_cast<char *>("HOME=/");
	envp[i++] = const_cast<char *>("PATH=/sbin:/bin:/usr/sbin:/usr/bin");
	char *scratch = buf;
	envp[i++] = scratch;
	// Both strings share buf. sprintf does not count the terminator, hence the + 1: "ACTION=add"
	// takes 10 characters, so DOCK starts at buf + 11.
	scratch += sprintf(scratch, "ACTION=%s", dock ? "add" : "remove") + 1;
	envp[i++] = scratch;
	sprintf(scratch, "DOCK=%x/%x/%x", info->location_id, info->serial, info->capabilities);
	envp[i] = nullptr;
	// UMH_WAIT_EXEC returns once the program has been executed or has failed to start, so the
	// argument buffers can be freed right after.
	call_usermodehelper(argv[0], argv, envp, UMH_WAIT_EXEC);
	kfree(buf);
	kfree(envp);
	kfree(argv);
	return 0;
}

int pnpbios_dock_poll(void)
{
	pnp_docking_station_info info;
	int status = pnp_bios_dock_station_info(&info);
	int d;
	switch (status) {
	case PNP_FUNCTION_NOT_SUPPORTED:
		return -ENODEV;
	case PNP_SYSTEM_NOT_DOCKED:
		d = 0;
		break;
	case PNP_SUCCESS:
		d = 1;
		break;
	default:
		pnpbios_print_status("pnp_dock_thread", (u16)status);
		return -1;
	}
	// docked starts at -1, so the first clear answer always raises an event. It is updated only
	// when the event went out; after a failed allocation the next poll tries again.
	if (d != docked) {
		if (pnp_dock_event(d, &info) == 0)
			docked = d;
	}
	return d;
}

// Frozen across suspend, so that the BIOS is not called while devices sleep.
static int pnp_dock_thread(void *)
{
	set_freezable();
	while (true) {
		msleep_interruptible(2000);
		// After a thaw the loop sleeps once more before it calls the BIOS.
		if (try_to_freeze())
			continue;
		if (pnpbios_dock_poll() == -ENODEV)
			break;
	}
	return 0;
}

// A thread that cannot be created is no error: the devices work without dock events.
static int pnpbios_thread_init(void)
{
	if (pnpbios_disabled)
		return 0;
	task_struct *task = kthread_create_ve(&ve0, pnp_dock_thread, nullptr, "kpnpbiosd");
	if (!IS_ERR(task))
		wake_up_process(task);
	return 0;
}
device_initcall(pnpbios_thread_init);

}  // extern "C"
