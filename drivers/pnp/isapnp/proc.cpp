// /proc/bus/isapnp: a directory per card and, in it, the 256 configuration registers of each
// logical device as a read-only file.
#include <quorv/errno.h>
#include <quorv/dcache.h>
#include <quorv/fs.h>
#include <quorv/proc_fs.h>
#include <quorv/smp_lock.h>
#include <quorv/sprintf.h>
#include <quorv/uaccess.h>

#include "../base.h"
#include "isapnp.h"

#define ISAPNP_REGISTERS 256

extern "C" {

static proc_dir_entry *isapnp_proc_bus_dir;

static loff_t isapnp_proc_bus_lseek(file *file, loff_t off, int whence)
{
	loff_t pos;
	lock_kernel();
	switch (whence) {
	case SEEK_SET:
		pos = off;
		break;
	case SEEK_CUR:
		pos = file->f_pos + off;
		break;
	case SEEK_END:
		pos = ISAPNP_REGISTERS + off;
		break;
	default:
		unlock_kernel();
		return -EINVAL;
	}
	if (pos < 0 || pos > ISAPNP_REGISTERS) {
		unlock_kernel();
		return -EINVAL;
	}
	file->f_pos = pos;
	unlock_kernel();
	return pos;
}

static ssize_t isapnp_proc_bus_read(file *file, char *buf, size_t nbytes, loff_t *ppos)
{
	pnp_dev *dev = static_cast<pnp_dev *>(proc_inode_data(file->f_path.dentry->d_inode));
	loff_t pos = *ppos;
	if (pos < 0 || pos >= ISAPNP_REGISTERS)
		return 0;
	size_t cnt = nbytes > (size_t)(ISAPNP_REGISTERS - pos) ? (size_t)(ISAPNP_REGISTERS - pos) : nbytes;
	if (!access_ok(VERIFY_WRITE, buf, cnt))
		return -EINVAL;
	unsigned char regs[ISAPNP_REGISTERS];
	if (isapnp_cfg_begin(dev->card->number, (int)dev->number))
		return -EINVAL;
	for (size_t i = 0; i < cnt; i++)
		regs[i] = isapnp_read_byte((unsigned char)(pos + (loff_t)i));
	isapnp_cfg_end();
	if (copy_to_user(buf, regs, cnt))
		return -EFAULT;
	*ppos = pos + (loff_t)cnt;
	return (ssize_t)cnt;
}

static const file_operations isapnp_proc_bus_file_operations = {
	.llseek = isapnp_proc_bus_lseek,
	.read = isapnp_proc_bus_read,
};

static int isapnp_proc_attach_device(pnp_dev *dev)
{
	pnp_card *card = dev->card;
	char name[16];
	if (!card->procdir) {
		sprintf(name, "%02x", card->number);
		card->procdir = proc_mkdir(name, isapnp_proc_bus_dir);
		if (!card->procdir)
			return -ENOMEM;
	}
	sprintf(name, "%02x", dev->number);
	dev->procent = proc_create_data(name, S_IFREG | 0444, card->procdir, &isapnp_proc_bus_file_operations, dev);
	if (!dev->procent)
		return -ENOMEM;
	dev->procent->size = ISAPNP_REGISTERS;
	return 0;
}

int isapnp_proc_init(void)
{
	isapnp_proc_bus_dir = proc_mkdir("bus/isapnp", nullptr);
	if (!isapnp_proc_bus_dir)
		return 0;
	pnp_dev *dev;
	list_for_each_entry(dev, &isapnp_protocol.devices, protocol_list)
		isapnp_proc_attach_device(dev);
	return 0;
}

}  // extern "C"
