// Names of disks, partitions and device numbers, and the registry of block majors.
#include <quorv/bio.h>
#include <quorv/blkdev.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fs.h>
#include <quorv/genhd.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/kdev_t.h>
#include <quorv/kobject.h>
#include <quorv/module.h>
#include <quorv/mutex.h>
#include <quorv/printk.h>
#include <quorv/proc_fs.h>
#include <quorv/random.h>
#include <quorv/seq_file.h>
#include <quorv/slab.h>
#include <quorv/smp.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/sysfs.h>

namespace {

struct blk_major_name {
	blk_major_name *next;
	int major;
	char name[16];
};

constexpr int BLKDEV_MAJOR_HASH_SIZE = 255;
blk_major_name *major_names[BLKDEV_MAJOR_HASH_SIZE];
DEFINE_MUTEX(block_class_lock);

int major_to_index(unsigned int major) { return (int)(major % BLKDEV_MAJOR_HASH_SIZE); }

}  // namespace

extern "C" {

const char *__bdevname(u32 dev, char *buf)
{
	snprintf(buf, BDEVNAME_SIZE, "unknown-block(%u,%u)", MAJOR(dev), MINOR(dev));
	return buf;
}

char *disk_name(gendisk *hd, int partno, char *buf)
{
	// The record's name need not be terminated: never read past it.
	char name[BDEVNAME_SIZE];
	size_t len = strnlen(hd->disk_name, BDEVNAME_SIZE - 1);
	memcpy(name, hd->disk_name, len);
	name[len] = '\0';
	if (!partno)
		snprintf(buf, BDEVNAME_SIZE, "%s", name);
	else if (len && name[len - 1] >= '0' && name[len - 1] <= '9')
		snprintf(buf, BDEVNAME_SIZE, "%sp%d", name, partno);
	else
		snprintf(buf, BDEVNAME_SIZE, "%s%d", name, partno);
	return buf;
}

// ---- Majors ----

void blkdev_show(seq_file *seqf, long offset)
{
	if (offset < 0 || offset >= BLKDEV_MAJOR_HASH_SIZE)
		return;
	mutex_lock(&block_class_lock);
	for (blk_major_name *dp = major_names[offset]; dp; dp = dp->next)
		seq_printf(seqf, "%3d %s\n", dp->major, dp->name);
	mutex_unlock(&block_class_lock);
}

int register_blkdev(unsigned int major, const char *name)
{
	blk_major_name **n, *p;
	int index, ret = 0;
	mutex_lock(&block_class_lock);
	if (major == 0) {
		for (index = BLKDEV_MAJOR_HASH_SIZE - 1; index > 0; index--)
			if (major_names[index] == nullptr)
				break;
		if (index == 0) {
			printk("register_blkdev: failed to get major for %s\n", name);
			ret = -EBUSY;
			goto out;
		}
		major = (unsigned int)index;
		ret = index;
	}
	p = (blk_major_name *)kmalloc(sizeof(blk_major_name), GFP_KERNEL);
	if (!p) {
		ret = -ENOMEM;
		goto out;
	}
	p->major = (int)major;
	strlcpy(p->name, name, sizeof(p->name));
	p->next = nullptr;
	index = major_to_index(major);
	for (n = &major_names[index]; *n; n = &(*n)->next)
		if ((*n)->major == (int)major)
			break;
	if (!*n) {
		*n = p;
	} else {
		printk("register_blkdev: cannot get major %d for %s\n", major, name);
		kfree(p);
		ret = -EBUSY;
	}
out:
	mutex_unlock(&block_class_lock);
	return ret;
}
EXPORT_SYMBOL(register_blkdev);

void unregister_blkdev(unsigned int major, const char *name)
{
	blk_major_name **n, *p = nullptr;
	mutex_lock(&block_class_lock);
	for (n = &major_names[major_to_index(major)]; *n; n = &(*n)->next)
		if ((*n)->major == (int)major)
			break;
	if (!*n || strcmp((*n)->name, name)) {
		WARN_ON(1);
	} else {
		p = *n;
		*n = p->next;
	}
	mutex_unlock(&block_class_lock);
	kfree(p);
}
EXPORT_SYMBOL(unregister_blkdev);

}  // extern "C"
