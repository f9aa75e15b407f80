// Integrity profiles of disks: registering one with its "integrity" directory, comparing two
// disks' profiles, and the scatter lists of a request's tuple vectors.
#include <quorv/bio.h>
#include <quorv/blk_integrity.h>
#include <quorv/blkdev.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/genhd.h>
#include <quorv/init.h>
#include <quorv/printk.h>
#include <quorv/scatterlist.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/sysfs.h>

namespace {

// Holds the blk_integrity records: blk_integrity_register allocates from it and
// blk_integrity_release gives them back.
kmem_cache *integrity_cachep;

// Ties a sysfs attribute to its typed handlers. The attribute is embedded, so the generic show and
// store functions can get from it back to this entry.
struct integrity_sysfs_entry {
	attribute attr;
	ssize_t (*show)(blk_integrity *, char *);
	ssize_t (*store)(blk_integrity *, const char *, size_t);
};

ssize_t integrity_format_show(blk_integrity *bi, char *page)
{
	// The name can still be null: registration adds the directory before it fills in the profile,
	// and a read in between prints "none".
	return sprintf(page, "%s\n", bi && bi->name ? bi->name : "none");
}

ssize_t integrity_tag_size_show(blk_integrity *bi, char *page)
{
	return sprintf(page, "%u\n", bi ? (unsigned int)bi->tag_size : 0u);
}

// A number: non-zero sets the flag, zero clears it; the whole write counts as consumed.
ssize_t integrity_flag_store(blk_integrity *bi, unsigned short flag, const char *page, size_t count)
{
	char *p = (char *)page;
	// Parsed as decimal, so text that does not start with a digit yields 0 and clears the flag.
	unsigned long val = simple_strtoul(p, &p, 10);
	if (val)
		bi->flags |= flag;
	else
		bi->flags &= (unsigned short)~flag;
	return (ssize_t)count;
}

ssize_t integrity_read_show(blk_integrity *bi, char *page)
{
	return sprintf(page, "%d\n", (bi->flags & INTEGRITY_FLAG_READ) != 0);
}

ssize_t integrity_read_store(blk_integrity *bi, const char *page, size_t count)
{
	return integrity_flag_store(bi, INTEGRITY_FLAG_READ, page, count);
}

ssize_t integrity_write_show(blk_integrity *bi, char *page)
{
	return sprintf(page, "%d\n", (bi->flags & INTEGRITY_FLAG_WRITE) != 0);
}

ssize_t integrity_write_store(blk_integrity *bi, const char *page, size_t count)
{
	return integrity_flag_store(bi, INTEGRITY_FLAG_WRITE, page, count);
}

// The initialisers are name, owner and mode, followed by the show and store handlers. The two
// read-only entries have mode 0444 and no store handler.
integrity_sysfs_entry integrity_format_entry = {{"format", nullptr, 0444}, integrity_format_show, nullptr};
integrity_sysfs_entry integrity_tag_size_entry = {{"tag_size", nullptr, 0444}, integrity_tag_size_show, nullptr};
integrity_sysfs_entry integrity_read_entry = {{"read_verify", nullptr, 0644}, integrity_read_show, integrity_read_store};
integrity_sysfs_entry integrity_write_entry = {
	{"write_generate", nullptr, 0644}, integrity_write_show, integrity_write_store};

attribute *integrity_attrs[] = {
	&integrity_format_entry.attr,
	&integrity_tag_size_entry.attr,
	&integrity_read_entry.attr,
	&integrity_write_entry.attr,
	nullptr,
};

// Two steps back from embedded members: the kobject leads to the disk's profile, the attribute to
// the entry whose handler is called.
ssize_t integrity_attr_show(kobject *kobj, attribute *attr, char *page)
{
	blk_integrity *bi = container_of(kobj, blk_integrity, kobj);
	integrity_sysfs_entry *entry = container_of(attr, integrity_sysfs_entry, attr);
	return entry->show(bi, page);
}

// An attribute without a store handler takes nothing and reports nothing taken.
ssize_t integrity_attr_store(kobject *kobj, attribute *attr, const char *page, size_t count)
{
	blk_integrity *bi = container_of(kobj, blk_integrity, kobj);
	integrity_sysfs_entry *entry = container_of(attr, integrity_sysfs_entry, attr);
	return entry->store ? entry->store(bi, page, count) : 0;
}

const sysfs_ops integrity_ops = {
	.show = integrity_attr_show,
	.store = integrity_attr_store,
};

// Runs when the last reference to the kobject is dropped. This is the one place that frees the
// record, so other code must put the kobject and not free the memory itself.
void blk_integrity_release(kobject *kobj)
{
	kmem_cache_free(integrity_cachep, container_of(kobj, blk_integrity, kobj));
}

kobj_type integrity_ktype = {
	.release = blk_integrity_release,
	.sysfs_ops = &integrity_ops,
	.default_attrs = integrity_attrs,
};

// Logs the first way two profiles differ; whether they do.
bool integrity_differs(gendisk *gd1, gendisk *gd2)
{
	// Both profiles must exist; blk_integrity_compare checks that before calling.
	blk_integrity *b1 = gd1->integrity, *b2 = gd2->integrity;
	const char *fn = "blk_integrity_compare";
	if (b1->sector_size != b2->sector_size) {
		printk(KERN_ERR "%s: %s/%s sector sz %u != %u\n", fn, gd1->disk_name, gd2->disk_name,
		       b1->sector_size, b2->sector_size);
		return true;
	}
	if (b1->tuple_size != b2->tuple_size) {
		printk(KERN_ERR "%s: %s/%s tuple sz %u != %u\n", fn, gd1->disk_name, gd2->disk_name,
		       b1->tuple_size, b2->tuple_size);
		return true;
	}
	// Tag sizes matter only when both disks have one: 0 against 2 passes, 2 against 4 differs.
	if (b1->tag_size && b2->tag_size && b1->tag_size != b2->tag_size) {
		printk(KERN_ERR "%s: %s/%s tag sz %u != %u\n", fn, gd1->disk_name, gd2->disk_name,
		       b1->tag_size, b2->tag_size);
		return true;
	}
	if (strcmp(b1->name, b2->name)) {
		printk(KERN_ERR "%s: %s/%s type %s != %s\n", fn, gd1->disk_name, gd2->disk_name, b1->name,
		       b2->name);
		return true;
	}
	return false;
}

// Walks the tuple vectors of a request's bios: each piece either extends the previous
// segment (contiguous memory) or starts one; fill, when given, receives the segments.
int integrity_segments(request *rq, scatterlist *fill)
{
	// Kept across bios, so a segment can continue from the last vector of one bio into the first
	// of the next. Three 8-byte vectors of which the first two are contiguous give 2 segments, of
	// 16 and 8 bytes.
	bio_vec *prev = nullptr;
	scatterlist *sg = nullptr;
	int segments = 0;
	for (bio *b = rq->bio; b; b = b->bi_next) {
		bio_integrity_payload *bip = b->bi_integrity;
		if (!bip)
			continue;
		for (int i = bip->bip_idx; i < bip->bip_vcnt; i++) {
			bio_vec *iv = &bip->bip_vec[i];
			if (prev && biovec_phys_mergeable(prev, iv)) {
				if (sg)
					sg->length += iv->bv_len;
			} else {
				segments++;
				if (fill) {
					// The first segment uses fill itself and later ones step on from it, so the
					// list needs at least as many entries as a counting pass returns.
					sg = sg ? sg_next(sg) : fill;
					sg_set_page(sg, iv->bv_page, iv->bv_len, iv->bv_offset);
				}
			}
			prev = iv;
		}
	}
	// Ends the list at the last entry filled, as the caller's list may be longer. With no segments
	// nothing is marked.
	if (sg)
		sg_mark_end(sg);
	return segments;
}

}  // namespace

extern "C" {

int __init blk_dev_integrity_init(void)
{
	// SLAB_PANIC stops the boot if the cache cannot be created, so the result needs no check.
	integrity_cachep = kmem_cache_create("blkdev_integrity", sizeof(blk_integrity), 0, SLAB_PANIC, nullptr);
	return 0;
}

// Creates the disk's record on the first call; later calls keep it, with its flags and sector
// size, and only replace the profile fields. Returns -1 if the record or its directory cannot be
// made, leaving disk->integrity null.
int blk_integrity_register(gendisk *disk, blk_integrity *templ)
{
	BUG_ON(disk == nullptr);
	if (!disk->integrity) {
		blk_integrity *bi = (blk_integrity *)kmem_cache_alloc(integrity_cachep, GFP_KERNEL | GFP_ZERO);
		if (!bi)
			return -1;
		if (kobject_init_and_add(&bi->kobj, &integrity_ktype, &disk_to_dev(disk)->kobj, "%s", "integrity")) {
			kobject_put(&bi->kobj);  // its release frees the record, the name goes too
			return -1;
		}
		kobject_uevent(&bi->kobj, KOBJ_ADD);
		// Both checks start enabled; read_verify and write_generate in sysfs can switch them off
		// one by one.
		bi->flags |= INTEGRITY_FLAG_READ | INTEGRITY_FLAG_WRITE;
		bi->sector_size = queue_logical_block_size(disk->queue);
		disk->integrity = bi;
	}
	blk_integrity *bi = disk->integrity;
	if (templ) {
		// Only the pointer is copied, so the template's name string must outlive the record.
		bi->name = templ->name;
		bi->generate_fn = templ->generate_fn;
		bi->verify_fn = templ->verify_fn;
		bi->tuple_size = templ->tuple_size;
		bi->set_tag_fn = templ->set_tag_fn;
		bi->get_tag_fn = templ->get_tag_fn;
		bi->tag_size = templ->tag_size;
	} else {
		// Without a template only the name is set. The other fields keep their values, which are
		// zero or null in a new record apart from the flags and sector size set above.
		bi->name = "unsupported";
	}
	return 0;
}
EXPORT_SYMBOL(blk_integrity_register);

// Does nothing for a null disk or one without a profile. The pointer in the disk is cleared before
// the put, because the put may free the record; a later registration then starts with a fresh one.
void blk_integrity_unregister(gendisk *disk)
{
	if (!disk || !disk->integrity)
		return;
	blk_integrity *bi = disk->integrity;
	kobject_uevent(&bi->kobj, KOBJ_REMOVE);
	kobject_del(&bi->kobj);
	disk->integrity = nullptr;
	kobject_put(&bi->kobj);
}
EXPORT_SYMBOL(blk_integrity_unregister);

// Returns 0 for matching profiles and also when neither disk has one; a profile on just one side
// gives -1.
int blk_integrity_compare(gendisk *gd1, gendisk *gd2)
{
	if (!gd1->integrity && !gd2->integrity)
		return 0;
	if (!gd1->integrity || !gd2->integrity)
		return -1;
	return integrity_differs(gd1, gd2) ? -1 : 0;
}
EXPORT_SYMBOL(blk_integrity_compare);

// Runs the same walk without a list, so for an unchanged request the count equals the number of
// entries that blk_rq_map_integrity_sg fills.
int blk_rq_count_integrity_sg(request *rq) { return integrity_segments(rq, nullptr); }
EXPORT_SYMBOL(blk_rq_count_integrity_sg);

int blk_rq_map_integrity_sg(request *rq, scatterlist *sglist) { return integrity_segments(rq, sglist); }
EXPORT_SYMBOL(blk_rq_map_integrity_sg);

// Gives null if the disk has no profile registered. No reference is taken, so the pointer is good
// only while the profile stays registered.
blk_integrity *bdev_get_integrity(block_device *bdev) { return bdev->bd_disk->integrity; }
}

subsys_initcall(blk_dev_integrity_init);
