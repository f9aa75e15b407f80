// /proc/bus/pnp: the BIOS's device nodes, its ISA and ESCD information, the raw ESCD and the
// statically allocated resources, and one file per node in its current and boot configuration.
#include <asm/page_types.h>
#include <quorv/errno.h>
#include <quorv/proc_fs.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

#include "pnpbios.h"

// The ESCD never exceeds this size.
#define MAX_SANE_ESCD_SIZE (32 * 1024)
// Characters of one line of "devices".
#define DEVICES_LINE 26
// The private value of a node file: its number, plus this for the boot configuration.
#define PNPBIOS_BOOT_FILE 0x100

extern "C" {

// Each read handler asks the BIOS afresh, so nothing is cached between reads. pnpbios_proc_init
// creates the directories and the fixed files, and pnpbios_interface_attach_device then adds the
// files of one node, both relying on proc_pnp and proc_pnp_boot. A node file carries its node
// number and configuration in its data pointer, which lets one read and one write handler serve
// them all. Temporary buffers belong to the handler and are freed on every path.
static proc_dir_entry *proc_pnp;
static proc_dir_entry *proc_pnp_boot;

static int proc_read_pnpconfig(char *buf, char **, long, int count, int *, void *)
{
	pnp_isa_config_struc pnps;
	if (pnp_bios_isapnp_config(&pnps))
		return -EIO;
	return snprintf(buf, (size_t)count, "structure_revision %d\nnumber_of_CSNs %d\nISA_read_data_port 0x%x\n",
		pnps.revision, pnps.no_csns, pnps.isa_rd_data_port);
}

static int proc_read_escdinfo(char *buf, char **, long, int count, int *, void *)
{
	escd_info_struc escd;
	if (pnp_bios_escd_info(&escd))
		return -EIO;
	return snprintf(buf, (size_t)count, "min_ESCD_write_size %d\nESCD_size %d\nNVRAM_base 0x%x\n",
		escd.min_escd_write_size, escd.escd_size, escd.nv_storage_base);
}

// The whole ESCD is fetched on each call and the part at pos is copied out, so a long read costs
// one BIOS transfer per chunk.
static int proc_read_escd(char *buf, char **start, long pos, int count, int *eof, void *)
{
	escd_info_struc escd;
	if (pnp_bios_escd_info(&escd))
		return -EIO;
	// Checked before the read and again on the data itself, because the two sizes come from
	// different BIOS calls.
	if (escd.escd_size > MAX_SANE_ESCD_SIZE) {
		printk(KERN_ERR "PnPBIOS: proc_read_escd: ESCD size reported by BIOS escd_info call is too great\n");
		return -EFBIG;
	}
	char *tmpbuf = static_cast<char *>(kzalloc(PNPBIOS_BUFFER_SIZE, GFP_KERNEL));
	if (!tmpbuf)
		return -ENOMEM;
	if (pnp_bios_read_escd(tmpbuf, escd.nv_storage_base)) {
		kfree(tmpbuf);
		return -EIO;
	}
	// The data begins with its own length, low byte first: 0x34 0x12 gives 52 + 18 * 256 = 4660.
	// The casts stop bytes of 0x80 and above from counting as negative where char is signed.
	int escd_size = (unsigned char)tmpbuf[0] + (unsigned char)tmpbuf[1] * 256;
	if (escd_size > MAX_SANE_ESCD_SIZE) {
		printk(KERN_ERR "PnPBIOS: proc_read_escd: ESCD size reported by BIOS read_escd call is too great\n");
		kfree(tmpbuf);
		return -EFBIG;
	}
	int size = escd_size < escd.escd_size ? escd_size : escd.escd_size;
	// With size 4660, pos 4096 and count 3072, left is 564 and 564 bytes are returned. The next
	// read starts at 4660, finds nothing left and reports the end.
	int left = size > pos ? size - (int)pos : 0;
	if (left == 0)
		*eof = 1;
	int n = count < left ? count : left;
	memcpy(buf, tmpbuf + (left ? pos : 0), (size_t)n);
	kfree(tmpbuf);
	*start = buf;
	return n;
}

// The answer is raw and its length is not known here, so count bytes are returned in a single
// read; the buffer is zeroed, so bytes the BIOS did not fill read as 0.
static int proc_read_legacyres(char *buf, char **, long, int count, int *eof, void *)
{
	// The BIOS is given a 64 KiB window: it answers into a buffer of that size.
	char *tmpbuf = static_cast<char *>(kzalloc(PNPBIOS_BUFFER_SIZE, GFP_KERNEL));
	if (!tmpbuf)
		return -ENOMEM;
	if (pnp_bios_get_stat_res(tmpbuf)) {
		kfree(tmpbuf);
		return -EIO;
	}
	memcpy(buf, tmpbuf, (size_t)count);
	kfree(tmpbuf);
	*eof = 1;
	return count;
}

// The file position is a node number here, not a byte offset. Reading resumes at the first node
// whose line did not fit.
static int proc_read_devices(char *buf, char **start, long pos, int count, int *eof, void *)
{
	if (pos >= 0xff)
		return 0;
	auto *node = static_cast<pnp_bios_node *>(kzalloc(node_info.max_node_size, GFP_KERNEL));
	if (!node)
		return -ENOMEM;
	char *p = buf;
	u8 nodenum;
	for (nodenum = (u8)pos; nodenum < 0xff;) {
		u8 thisnodenum = nodenum;
		// Tested before the BIOS call, because that call would move nodenum on and the node
		// without room would be lost to the next read. A line is 2+1+8+1+8+1+4+1 = 26 characters.
		if (p - buf + DEVICES_LINE > count)
			break;
		if (pnp_bios_get_dev_node(&nodenum, 0, node))
			break;
		p += sprintf(p, "%02x\t%08x\t%02x:%02x:%02x\t%04x\n", node->handle, node->eisa_id, node->type_code[0],
			node->type_code[1], node->type_code[2], node->flags);
		if (nodenum <= thisnodenum) {
			printk(KERN_ERR "%s Node number 0x%x is out of sequence following node 0x%x. Aborting.\n",
				"PnPBIOS: proc_read_devices:", (unsigned int)nodenum, (unsigned int)thisnodenum);
			*eof = 1;
			break;
		}
	}
	kfree(node);
	if (nodenum == 0xff)
		*eof = 1;
	*start = reinterpret_cast<char *>((long)nodenum - pos);
	// A small number in *start tells the proc layer how far to advance the position, independent
	// of the bytes returned. From pos 3 with room for two lines, nodes 3 and 4 are printed, *start
	// is 2 and the next read begins at node 5.
	return (int)(p - buf);
}

// The node's data section: what a node file shows and takes.
static long node_data_size(const pnp_bios_node *node)
{
	// Signed arithmetic, so a node smaller than its header gives a negative size that ends as 0
	// and does not wrap. The cap keeps a size reported by the BIOS within the allocated buffer.
	long size = (long)node->size - (long)sizeof(pnp_bios_node);
	long room = (long)node_info.max_node_size - (long)sizeof(pnp_bios_node);
	if (size > room)
		size = room;
	return size > 0 ? size : 0;
}

static int proc_read_node(char *buf, char **, long, int, int *eof, void *data)
{
	auto *node = static_cast<pnp_bios_node *>(kzalloc(node_info.max_node_size, GFP_KERNEL));
	if (!node)
		return -ENOMEM;
	// The low byte is the node number and the next bit the configuration: 0x105 is node 5 with
	// boot 1, while 0x005 is its current configuration.
	u8 nodenum = (u8)(long)data;
	int boot = (int)((long)data >> 8);
	if (pnp_bios_get_dev_node(&nodenum, (char)boot, node)) {
		kfree(node);
		return -EIO;
	}
	long len = node_data_size(node);
	// A read_proc handler is given one page to fill.
	if (len > (long)PAGE_SIZE)
		len = PAGE_SIZE;
	memcpy(buf, node->data, (size_t)len);
	kfree(node);
	*eof = 1;
	return (int)len;
}

// Replaces a node's data section as a whole. The node is read first to keep its header, and the
// chain makes sure that the BIOS is written only after every check has passed. Success returns
// count.
static int proc_write_node(file *, const char *buf, unsigned long count, void *data)
{
	auto *node = static_cast<pnp_bios_node *>(kzalloc(node_info.max_node_size, GFP_KERNEL));
	if (!node)
		return -ENOMEM;
	u8 nodenum = (u8)(long)data;
	int boot = (int)((long)data >> 8);
	int ret = (int)count;
	// The second size test differs from the first only when node_data_size had to clamp: such a
	// node does not fit the buffer and is refused.
	if (pnp_bios_get_dev_node(&nodenum, (char)boot, node))
		ret = -EIO;
	else if ((long)count != node_data_size(node) || (long)node->size - (long)sizeof(pnp_bios_node) != (long)count)
		ret = -EINVAL;
	else if (copy_from_user(node->data, buf, count))
		ret = -EFAULT;
	else if (pnp_bios_set_dev_node(node->handle, (char)boot, node) != 0)
		ret = -EINVAL;
	kfree(node);
	return ret;
}

static proc_dir_entry *node_file(const char *name, proc_dir_entry *dir, long data)
{
	proc_dir_entry *ent = create_proc_entry(name, S_IFREG | 0644, dir);
	if (ent) {
		ent->read_proc = proc_read_node;
		ent->write_proc = proc_write_node;
		ent->data = reinterpret_cast<void *>(data);
	}
	return ent;
}

// The name is two hex digits, so three bytes suffice for an 8-bit handle. The result speaks for
// the boot file only; a current file that could not be made goes unreported.
int pnpbios_interface_attach_device(pnp_bios_node *node)
{
	if (!proc_pnp)
		return -EIO;
	char name[3];
	sprintf(name, "%02x", node->handle);
	if (!pnpbios_dont_use_current_config)
		node_file(name, proc_pnp, node->handle);
	if (!proc_pnp_boot)
		return -EIO;
	return node_file(name, proc_pnp_boot, node->handle + PNPBIOS_BOOT_FILE) ? 0 : -EIO;
}

int pnpbios_proc_init(void)
{
	proc_pnp = proc_mkdir("bus/pnp", nullptr);
	if (!proc_pnp)
		return -EIO;
	// If this fails, proc_pnp stays set, so nodes still get their files for the current
	// configuration.
	proc_pnp_boot = proc_mkdir("boot", proc_pnp);
	if (!proc_pnp_boot)
		return -EIO;
	create_proc_read_entry("devices", S_IFREG | 0444, proc_pnp, proc_read_devices, nullptr);
	create_proc_read_entry("configuration_info", S_IFREG | 0444, proc_pnp, proc_read_pnpconfig, nullptr);
	create_proc_read_entry("escd_info", S_IFREG | 0444, proc_pnp, proc_read_escdinfo, nullptr);
	// The raw ESCD is readable by its owner only, unlike the other fixed files.
	create_proc_read_entry("escd", S_IFREG | S_IRUSR, proc_pnp, proc_read_escd, nullptr);
	create_proc_read_entry("legacy_device_resources", S_IFREG | 0444, proc_pnp, proc_read_legacyres, nullptr);
	return 0;
}

// Entries go before the directory that holds them: node files, fixed files, "boot", then
// "bus/pnp". Names are tried for all numbers below 0xff, whether or not such a node exists.
void pnpbios_proc_exit(void)
{
	if (!proc_pnp)
		return;
	char name[3];
	for (int i = 0; i < 0xff; i++) {
		sprintf(name, "%02x", i);
		if (!pnpbios_dont_use_current_config)
			remove_proc_entry(name, proc_pnp);
		remove_proc_entry(name, proc_pnp_boot);
	}
	remove_proc_entry("legacy_device_resources", proc_pnp);
	remove_proc_entry("escd", proc_pnp);
	remove_proc_entry("escd_info", proc_pnp);
	remove_proc_entry("configuration_info", proc_pnp);
	remove_proc_entry("devices", proc_pnp);
	remove_proc_entry("boot", proc_pnp);
	remove_proc_entry("bus/pnp", nullptr);
	// With the pointers cleared, a later attach returns -EIO and a second exit does nothing.
	proc_pnp = proc_pnp_boot = nullptr;
}

}  // extern "C"
