// Data integrity: a disk's profile and its "integrity" attributes, comparing two disks'
// profiles, tuples generated for writes and verified after reads through the submission path,
// and a payload kept in step when its bio is advanced, trimmed or split.
#include <gtest/gtest.h>

#include "block_host.h"
#include "host_kernel.h"
#include "slab_host.h"
#include "sysfs_host.h"

#include <quorv/blk_integrity.h>
#include <quorv/completion.h>
#include <quorv/errno.h>
#include <quorv/mm.h>
#include <quorv/scatterlist.h>
#include <quorv/sysfs.h>

#include <string>
#include <vector>

namespace {

// A tuple: the data's first byte and the sector.
struct Tuple {
	// One tuple covers one 512-byte sector and takes 8 bytes, so 8 sectors of data need 64 bytes
	// of tuples.
	u32 first;
	u32 sector;
};

// Sectors gen_fn was asked to cover, in call order. It only grows, so a test clears it before the
// write it wants to check.
std::vector<unsigned long long> generated;
int bad_sector = -1;  // the verification of this sector fails with -EILSEQ

// Writes one tuple for each sector_size bytes of data; bix->sector is the number of the first.
// With 2048 bytes at sector 8 it makes 4 tuples, for sectors 8 to 11.
void gen_fn(blk_integrity_exchg *bix)
{
	Tuple *t = (Tuple *)bix->prot_buf;
	for (unsigned i = 0; i < bix->data_size / bix->sector_size; i++) {
		t[i] = {((unsigned char *)bix->data_buf)[i * bix->sector_size], (u32)(bix->sector + i)};
		generated.push_back(bix->sector + i);
	}
}

// Checks the tuples by the same rule gen_fn made them. Only the first byte of a sector is
// compared, so a change further into the sector goes unnoticed.
int verify_fn(blk_integrity_exchg *bix)
{
	Tuple *t = (Tuple *)bix->prot_buf;
	for (unsigned i = 0; i < bix->data_size / bix->sector_size; i++) {
		// Looked at before the comparison, so the chosen sector gives -EILSEQ even when its tuple
		// matches, and can be told from a real mismatch, -EIO.
		if ((int)(bix->sector + i) == bad_sector)
			return -EILSEQ;
		if (t[i].first != ((unsigned char *)bix->data_buf)[i * bix->sector_size] || t[i].sector != bix->sector + i)
			return -EIO;
	}
	return 0;
}

// Returned by value, with the fields not set here zero (tag_size among them), so a test can alter
// its copy before registering it.
blk_integrity test_profile()
{
	blk_integrity t{};
	t.generate_fn = gen_fn;
	t.verify_fn = verify_fn;
	t.tuple_size = sizeof(Tuple);
	t.name = "test-profile";
	return t;
}

// A disk that keeps its tuples: writes store the payload's, reads hand them back (or fail).
std::vector<Tuple> stored(64);
// Given to reads only; writes end with 0 whatever this holds.
int read_error;

// Moves tuples only, never data: a read finds in its pages whatever data_bio put there. The tuple
// of sector n lives in stored[n], so bios with a payload must stay below sector 64.
int disk_fn(request_queue *, bio *b)
{
	bio_integrity_payload *bip = b->bi_integrity;
	int error = bio_data_dir(b) == READ ? read_error : 0;
	// A bio may come without a payload, as reads do when "read_verify" is off. A failing read
	// leaves its tuple buffer unfilled.
	if (bip && !error) {
		Tuple *t = (Tuple *)bip->bip_buf;
		for (unsigned i = 0; i < bip->bip_size / sizeof(Tuple); i++) {
			if (bio_data_dir(b) == WRITE)
				stored[b->bi_sector + i] = t[i];
			else
				t[i] = stored[b->bi_sector + i];
		}
	}
	// The tuples have to be in place by now, because ending a read is what sets off their
	// verification.
	bio_endio(b, error);
	return 0;
}

// The kobject is embedded in the disk's device, so dropping its last reference must not free it on
// its own.
void keep_disk(kobject *) {}
kobj_type disk_ktype = {.release = keep_disk, .sysfs_ops = nullptr, .default_attrs = nullptr};

// A disk with its directory, whose profile the test registers.
struct Protected {
	// The directory is added here, before any profile, because registering a profile makes its
	// "integrity" directory beneath it.
	explicit Protected(const char *name = "hostdisk")
	{
		block_up();
		q = blk_alloc_queue(GFP_KERNEL);
		blk_queue_make_request(q, disk_fn);
		disk = new Disk(q);
		strlcpy(disk->disk->disk_name, name, BDEVNAME_SIZE);
		kobject_init_and_add(&disk_to_dev(disk->disk)->kobj, &disk_ktype, nullptr, "%s", name);
	}
	// Undoes the constructor from the inside out: profile, directory, disk, queue. The unregister
	// also runs for disks whose profile was never registered or is already gone.
	~Protected()
	{
		blk_integrity_unregister(disk->disk);
		kobject_del(&disk_to_dev(disk->disk)->kobj);
		delete disk;
		blk_cleanup_queue(q);
	}
	// Reads an attribute without a file system: finds it by name in the null-terminated list and
	// calls the type's show directly. A profile must be registered, as the record is used
	// unchecked; an unknown name gives "?".
	std::string show(const char *name)
	{
		blk_integrity *bi = disk->disk->integrity;
		for (attribute **a = bi->kobj.ktype->default_attrs; *a; a++)
			if (!strcmp((*a)->name, name)) {
				char buf[64] = {};
				bi->kobj.ktype->sysfs_ops->show(&bi->kobj, *a, buf);
				return buf;
			}
		return "?";
	}
	// Passes the handler's result through. An unknown name gives -1, which differs from the 0 that
	// storing to "format" returns.
	ssize_t store(const char *name, const char *value)
	{
		blk_integrity *bi = disk->disk->integrity;
		for (attribute **a = bi->kobj.ktype->default_attrs; *a; a++)
			if (!strcmp((*a)->name, name))
				return bi->kobj.ktype->sysfs_ops->store(&bi->kobj, *a, value, strlen(value));
		return -1;
	}
	request_queue *q;
	Disk *disk;
};

completion ended;
int end_error;

// The error is stored before the completion is signalled, so the waiter in submit_and_wait reads
// the right value. The bio is not put here; the test still looks at it and puts it.
void note_end(bio *, int error)
{
	end_error = error;
	complete(&ended);
}

// Two pages of 4 sectors each at sector 8, each sector's first byte its number.
bio *data_bio(block_device *bdev, int rw, page *pages[2])
{
	bio *b = bio_alloc(GFP_KERNEL, 2);
	b->bi_bdev = bdev;
	b->bi_sector = 8;
	b->bi_rw = (unsigned long)rw;
	b->bi_end_io = note_end;
	for (int i = 0; i < 2; i++) {
		// Filled for reads as well, since the disk returns no data: these bytes must match the
		// tuples kept from the earlier write. Page 1, sector 1 of it gets 8 + 4 + 1 = 13.
		unsigned char *p = (unsigned char *)page_address(pages[i]);
		for (int s = 0; s < 4; s++)
			p[s * 512] = (unsigned char)(8 + i * 4 + s);
		// Half a page each, so the pieces cannot join and the bio has two segments of 4 sectors.
		bio_add_page(b, pages[i], 2048, 0);
	}
	return b;
}

int submit_and_wait(bio *b)
{
	// Set up anew for each bio; a completion left over from the last one would let the wait return
	// early with an old error.
	init_completion(&ended);
	generic_make_request(b);
	wait_for_completion(&ended);
	return end_error;
}

TEST(IntegrityProfile, RegistersWithItsAttributes)
{
	Protected d;
	blk_integrity t = test_profile();
	t.tag_size = 2;
	ASSERT_EQ(blk_integrity_register(d.disk->disk, &t), 0);
	blk_integrity *bi = d.disk->disk->integrity;
	ASSERT_NE(bi, nullptr);
	EXPECT_EQ(bi->sector_size, 512);
	EXPECT_EQ(bi->flags, INTEGRITY_FLAG_READ | INTEGRITY_FLAG_WRITE);
	EXPECT_EQ(d.show("format"), "test-profile\n");
	EXPECT_EQ(d.show("tag_size"), "2\n");
	struct Case {
		const char *attr, *value, *shown;
		// What the store returns: the bytes taken, newline included, or 0 where the attribute
		// cannot be written.
		ssize_t stored;
		unsigned short flags;
	};
	// The rows run in order on one record, so each starts from the flags the row before left. Any
	// non-zero number switches a flag on and reads back as 1, as the "7" shows.
	const Case cases[] = {
		{"write_generate", "0", "0\n", 1, INTEGRITY_FLAG_READ},
		{"read_verify", "0\n", "0\n", 2, 0},
		{"read_verify", "7", "1\n", 1, INTEGRITY_FLAG_READ},
		{"write_generate", "1", "1\n", 1, INTEGRITY_FLAG_READ | INTEGRITY_FLAG_WRITE},
		{"format", "other", "test-profile\n", 0, INTEGRITY_FLAG_READ | INTEGRITY_FLAG_WRITE},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(d.store(c.attr, c.value), c.stored) << c.attr << "=" << c.value;
		EXPECT_EQ(d.show(c.attr), c.shown) << c.attr << "=" << c.value;
		EXPECT_EQ(bi->flags, c.flags) << c.attr << "=" << c.value;
	}
	// Registering again keeps the record; without a template the format is unknown.
	ASSERT_EQ(blk_integrity_register(d.disk->disk, nullptr), 0);
	EXPECT_EQ(d.disk->disk->integrity, bi);
	EXPECT_EQ(d.show("format"), "unsupported\n");
	blk_integrity_unregister(d.disk->disk);
	EXPECT_EQ(d.disk->disk->integrity, nullptr);
}

// The "integrity" directory cannot be made: -1, no profile, and the record and its name freed.
TEST(IntegrityProfile, AFailedDirectoryLeavesNothingBehind)
{
	Protected d;
	// Counted once the disk and its directory exist, so only what the registration allocates can
	// make a difference.
	long live = host_kmalloc_live();
	host_sysfs_fail_dir("integrity", -ENOMEM);
	EXPECT_EQ(blk_integrity_register(d.disk->disk, nullptr), -1);
	EXPECT_EQ(d.disk->disk->integrity, nullptr);
	EXPECT_EQ(host_kmalloc_live(), live);
}

TEST(IntegrityProfile, ComparingTwoDisksNamesTheFirstDifference)
{
	struct Case {
		bool first, second;
		unsigned short size2, tuple2, tag1, tag2;
		const char *name2;
		int result;
		const char *logged;
	};
	// Two disks without a profile match, and one with and one without differ silently. Tag sizes
	// count only when both are non-zero: 2 against 4 fails, 0 against 4 passes.
	const Case cases[] = {
		{false, false, 512, 8, 0, 0, "test-profile", 0, nullptr},
		{true, false, 512, 8, 0, 0, "test-profile", -1, nullptr},
		{true, true, 512, 8, 0, 0, "test-profile", 0, nullptr},
		{true, true, 4096, 8, 0, 0, "test-profile", -1, "blk_integrity_compare: one/two sector sz 512 != 4096"},
		{true, true, 512, 16, 0, 0, "test-profile", -1, "blk_integrity_compare: one/two tuple sz 8 != 16"},
		{true, true, 512, 8, 2, 4, "test-profile", -1, "blk_integrity_compare: one/two tag sz 2 != 4"},
		{true, true, 512, 8, 0, 4, "test-profile", 0, nullptr},
		{true, true, 512, 8, 0, 0, "other", -1, "blk_integrity_compare: one/two type test-profile != other"},
	};
	for (const Case &c : cases) {
		Protected a("one"), b("two");
		blk_integrity t1 = test_profile(), t2 = test_profile();
		t1.tag_size = c.tag1;
		t2.tag_size = c.tag2;
		t2.tuple_size = c.tuple2;
		t2.name = c.name2;
		if (c.first)
			blk_integrity_register(a.disk->disk, &t1);
		if (c.second) {
			// The template has no sector size; the record takes the queue's block size, so this
			// has to come before the registration.
			blk_queue_logical_block_size(b.q, c.size2);
			blk_integrity_register(b.disk->disk, &t2);
		}
		// Drops what the setup logged, as the rows without a message expect an entirely empty log.
		host_log_clear();
		EXPECT_EQ(blk_integrity_compare(a.disk->disk, b.disk->disk), c.result) << c.logged;
		if (c.logged)
			EXPECT_NE(host_log().find(c.logged), std::string::npos) << host_log();
		else
			EXPECT_EQ(host_log(), "");
	}
}

TEST(IntegrityPayload, WritesGenerateAndReadsVerifyThroughSubmission)
{
	pages_up();
	Protected d;
	blk_integrity t = test_profile();
	blk_integrity_register(d.disk->disk, &t);
	page *pages[2] = {alloc_page(GFP_KERNEL), alloc_page(GFP_KERNEL)};
	generated.clear();
	bio *w = data_bio(&d.disk->bdev, WRITE, pages);
	EXPECT_EQ(submit_and_wait(w), 0);
	// The payload stays with the bio after it has ended, until bio_put, so the checks on it come
	// first.
	ASSERT_NE(w->bi_integrity, nullptr);
	EXPECT_EQ(w->bi_integrity->bip_size, 8 * sizeof(Tuple));
	EXPECT_EQ(generated, (std::vector<unsigned long long>{8, 9, 10, 11, 12, 13, 14, 15}));
	EXPECT_EQ(stored[13].first, 13u);
	bio_put(w);
	struct Case {
		int disk_error, bad;
		bool verify, spoil;
		int error;
	};
	const Case cases[] = {
		{0, -1, true, false, 0},
		{0, 13, true, false, -EILSEQ},  // the second segment fails verification
		{-ENOSPC, 13, true, false, -ENOSPC},  // an error skips verification
		{0, -1, true, true, -EIO},
		{0, 13, false, true, 0},  // reads go unchecked with "read_verify" off
	};
	// These reads rely on the tuples the write above left in stored[8] to stored[15].
	for (const Case &c : cases) {
		read_error = c.disk_error;
		bad_sector = c.bad;
		d.store("read_verify", c.verify ? "1" : "0");
		// Flips the low byte of sector 9's tuple, 9 becoming 246, so it no longer matches the
		// data. The same XOR after the read restores it for the next row.
		stored[9].first ^= c.spoil ? 0xff : 0;
		bio *r = data_bio(&d.disk->bdev, READ, pages);
		EXPECT_EQ(submit_and_wait(r), c.error) << c.bad << " " << c.disk_error;
		// The switch acts at submission: with it off the read never gets a payload, so there is
		// nothing to verify.
		EXPECT_EQ(r->bi_integrity != nullptr, c.verify);
		stored[9].first ^= c.spoil ? 0xff : 0;
		bio_put(r);
	}
	// Both are globals that disk_fn and verify_fn read, so they go back to neutral for whatever
	// runs next.
	read_error = 0;
	bad_sector = -1;
	// A payload already there (the file system's) is not prepared again.
	bio *r = data_bio(&d.disk->bdev, READ, pages);
	bio_integrity_alloc(r, GFP_KERNEL, 1);
	EXPECT_EQ(bio_integrity_enabled(r), 0);
	bio_put(r);
	__free_page(pages[0]);
	__free_page(pages[1]);
}

// A payload of entries with the given lengths, on one page from offset 0 up.
bio *payload_bio(Protected &d, page *pg, std::vector<unsigned int> lens)
{
	// The bio carries a payload but no data, and is never submitted as it stands. bip_sector is
	// not set here, only the bio's own sector. The caller puts the bio, and the payload goes with
	// it.
	bio *b = bio_alloc(GFP_KERNEL, 1);
	b->bi_bdev = &d.disk->bdev;
	b->bi_sector = 100;
	bio_integrity_alloc(b, GFP_KERNEL, (unsigned int)lens.size());
	unsigned int off = 0;
	for (unsigned int len : lens) {
		// The offsets are a running sum, so lengths 16, 32 and 24 start at 0, 16 and 48. The call
		// returns the length it added.
		EXPECT_EQ(bio_integrity_add_page(b, pg, len, off), (int)len);
		off += len;
	}
	return b;
}

// The entries still to be done, as offset and length. It starts at bip_idx, so entries already
// passed over do not show.
std::vector<std::pair<unsigned, unsigned>> entries(bio_integrity_payload *bip)
{
	std::vector<std::pair<unsigned, unsigned>> out;
	for (int i = bip->bip_idx; i < bip->bip_vcnt; i++)
		out.push_back({bip->bip_vec[i].bv_offset, bip->bip_vec[i].bv_len});
	return out;
}

TEST(IntegrityPayload, FollowsItsBioWhenAdvancedTrimmedOrSplit)
{
	pages_up();
	Protected d;
	blk_integrity t = test_profile();
	blk_integrity_register(d.disk->disk, &t);
	page *pg = alloc_page(GFP_KERNEL);
	using E = std::vector<std::pair<unsigned, unsigned>>;
	struct Case {
		unsigned int bytes_done;
		E left;
	};
	// Entries of 16, 32 and 24 bytes: 2, 4 and 3 sectors' tuples.
	const Case advances[] = {
		{0, {{0, 16}, {16, 32}, {48, 24}}},
		{1024, {{16, 32}, {48, 24}}},
		{1536, {{24, 24}, {48, 24}}},
		{4096, {{64, 8}}},
	};
	// Data bytes become tuple bytes as bytes / 512 * 8. 1536 bytes are 3 sectors or 24 bytes: the
	// first entry (16) goes and the second loses 8, leaving {24, 24}. 4096 bytes are 64: two
	// entries go (48) and the third keeps its last 8.
	for (const Case &c : advances) {
		bio *b = payload_bio(d, pg, {16, 32, 24});
		bio_integrity_advance(b, c.bytes_done);
		EXPECT_EQ(entries(b->bi_integrity), c.left) << c.bytes_done;
		bio_put(b);
	}
	bio *src = payload_bio(d, pg, {16, 32, 24});
	bio *clone = bio_clone(src, GFP_KERNEL);
	ASSERT_NE(clone->bi_integrity, nullptr);
	// Skips 3 sectors (24 bytes) and keeps 4 (32 bytes): the second entry's remaining 24, then 8
	// of the third.
	bio_integrity_trim(clone, 3, 4);
	EXPECT_EQ(clone->bi_integrity->bip_sector, 3u);
	EXPECT_EQ(entries(clone->bi_integrity), (E{{24, 24}, {48, 8}}));
	EXPECT_EQ(entries(src->bi_integrity), (E{{0, 16}, {16, 32}, {48, 24}})) << "the source keeps its own";
	bio_put(clone);
	bio_put(src);

	bio *one = payload_bio(d, pg, {64});
	// payload_bio leaves this unset, and the halves' sectors, 100 and 103, are worked out from it.
	one->bi_integrity->bip_sector = 100;
	// The members are page, length, offset. 4096 bytes are 8 sectors, which matches the 64 bytes
	// of tuples; the cut at sector 3 falls at 3 * 8 = 24.
	one->bi_io_vec[0] = {pg, 4096, 0};
	one->bi_vcnt = 1;
	one->bi_size = 4096;
	bio_pair *bp = bio_split(one, 3);
	ASSERT_NE(bp, nullptr);
	EXPECT_EQ(bp->bio1.bi_integrity, &bp->bip1);
	EXPECT_EQ(entries(&bp->bip1), (E{{0, 24}}));
	EXPECT_EQ(entries(&bp->bip2), (E{{24, 40}}));
	EXPECT_EQ(bp->bip1.bip_sector, 100u);
	EXPECT_EQ(bp->bip2.bip_sector, 103u);
	EXPECT_EQ(entries(one->bi_integrity), (E{{0, 64}})) << "the parent's entry stays whole";
	// Both halves end and the pair is released before the parent is put, since the pair stands in
	// for the parent until then.
	bio_endio(&bp->bio1, 0);
	bio_endio(&bp->bio2, 0);
	bio_pair_release(bp);
	bio_put(one);
	__free_page(pg);
}

TEST(IntegrityPayload, ScatterListsJoinContiguousPieces)
{
	pages_up();
	Protected d;
	blk_integrity t = test_profile();
	blk_integrity_register(d.disk->disk, &t);
	page *pg = alloc_page(GFP_KERNEL);
	page *other = alloc_page(GFP_KERNEL);
	bio *b1 = payload_bio(d, pg, {16, 32});
	bio *b2 = payload_bio(d, pg, {8, 8});
	// Offset 48 is where b1's 16 + 32 bytes stop, so the run goes on across the two bios: 16 + 32
	// + 8 = 56 bytes in one piece.
	b2->bi_integrity->bip_vec[0].bv_offset = 48;  // continues b1's last piece
	b2->bi_integrity->bip_vec[1] = {other, 8, 0};
	request rq{};
	rq.bio = b1;
	b1->bi_next = b2;
	EXPECT_EQ(blk_rq_count_integrity_sg(&rq), 2);
	// Larger than the two pieces expected, so the end mark on sg[1] must come from the mapping and
	// not from the array's size.
	scatterlist sg[4] = {};
	EXPECT_EQ(blk_rq_map_integrity_sg(&rq, sg), 2);
	EXPECT_EQ(sg_page(&sg[0]), pg);
	EXPECT_EQ(sg[0].length, 56u);
	EXPECT_EQ(sg_page(&sg[1]), other);
	EXPECT_EQ(sg[1].length, 8u);
	EXPECT_TRUE(sg_is_last(&sg[1]));
	// Unlinks the bios so that each is put on its own, with no pointer left to the other.
	b1->bi_next = nullptr;
	bio_put(b1);
	bio_put(b2);
	__free_page(pg);
	__free_page(other);
}

}  // namespace
