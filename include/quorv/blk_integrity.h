// Data integrity: the protection profile a disk registers (tuples kept beside each hardware
// sector), its "integrity" directory, and the scatter lists of a request's tuples.
#pragma once

#include <quorv/kobject.h>
#include <quorv/types.h>

extern "C" {
struct bio;
struct gendisk;
struct request;
struct scatterlist;

// What a profile's functions work on: one mapped piece of data and its tuples.
struct blk_integrity_exchg {
	void *prot_buf;
	void *data_buf;
	u64 sector;
	unsigned int data_size;
	unsigned short sector_size;
	const char *disk_name;
};

typedef void(integrity_gen_fn)(blk_integrity_exchg *);
typedef int(integrity_vrfy_fn)(blk_integrity_exchg *);
typedef void(integrity_set_tag_fn)(void *, void *, unsigned int);
typedef void(integrity_get_tag_fn)(void *, void *, unsigned int);

enum blk_integrity_flags {
	INTEGRITY_FLAG_READ = 2,   // verify the tuples of reads
	INTEGRITY_FLAG_WRITE = 4,  // generate the tuples of writes
};

struct blk_integrity {
	integrity_gen_fn *generate_fn;
	integrity_vrfy_fn *verify_fn;
	integrity_set_tag_fn *set_tag_fn;
	integrity_get_tag_fn *get_tag_fn;
	unsigned short flags;
	unsigned short tuple_size;
	unsigned short sector_size;
	unsigned short tag_size;
	const char *name;
	kobject kobj;
};

int blk_dev_integrity_init(void);
// Attaches a profile to a disk (a copy of template's, or "unsupported" without one) with its
// "integrity" directory; 0 or -1.
int blk_integrity_register(gendisk *disk, blk_integrity *templ);
void blk_integrity_unregister(gendisk *disk);
// 0 when two disks' profiles agree (or neither has one), else -1 with the difference logged.
int blk_integrity_compare(gendisk *gd1, gendisk *gd2);
int blk_rq_count_integrity_sg(request *rq);
int blk_rq_map_integrity_sg(request *rq, scatterlist *sglist);
blk_integrity *bdev_get_integrity(struct block_device *bdev);
}
