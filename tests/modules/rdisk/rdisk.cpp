// A request-based RAM disk for the block tests (test image only): one disk "rdisk0" on the
// first free block major, its data in kernel memory, served by a request function that
// completes inline or through the block completion softirq.
//   size_kb   capacity in KiB (default 4096)
//   clip_kb   N: the disk first shows only N KiB, as if a limit were set in it, until the
//             partition scan asks the driver for the native capacity (size_kb)
//   lbs       logical block size, 512 or 4096
//   max_kb    N: the largest request the disk takes, in KiB (the queue's default otherwise)
//   ro        1: the disk is read-only
//   softirq   1: complete from the block softirq instead of inside the request function
//   iopoll    N: finished requests wait for the block polling softirq, which reaps at most N
//             per poll (while kernel.blk_iopoll is 1; inline otherwise); the read-only
//             parameter polled counts the requests reaped
//   bounce    1: the device reaches low memory only (bounce limit at the directly mapped end):
//             a page above the limit fails the request with "rdisk: page above the bounce
//             limit", and the read-only parameter bounced counts the bounce bios served
//   ext       1: partitions beyond the disk's 15 minors take extended device numbers; 2: the
//             disk reserves no minors, so it and all its partitions take extended numbers
//   selftest  1: after adding the disk, write and read back adjacent blocks through the
//             queue (they merge), printing "rdisk: selftest ok" or "rdisk: selftest FAIL ..."
//   holder    1: a second, empty disk "rdisk1" holds rdisk0 open and claimed, as a stacking
//             driver would (rdisk0's "holders" and rdisk1's "slaves" link them)
//   label     text the disk starts with (at most 16 bytes; "CTFS" makes it an empty test file
//             system)
//   ivshmem   1: the data lives in the memory BAR of the first ivshmem-plain device instead
//             of kernel memory (mapped a page at a time, not cleared at load), so that
//             swapping to the disk frees guest memory; size_kb is clipped to the BAR
//   fail_sector  a write request covering this 512-byte sector of the disk fails with EIO
//             and stores nothing (default -1: none fails), for the writers' error paths
//   delay_us  each request completes from a timer this long after the disk took it (at least a
//             tick; at most a second), so that the queue has requests in flight
//   delay_hr  1: that timer is a high-resolution one (completing from its tasklet), so that a
//             delay shorter than a tick holds
//   ordered   the ordering mode the disk declares (a number, 0 none to 0xB2), with a cache
//             flush command (SYNCHRONIZE CACHE) for the modes that flush
//   discard   1: the disk takes discards and zeroes the range
//   tags      N: the disk takes up to N tagged commands at once (the queue's map of N tags)
//   busy      N (2 or more): every Nth file-system command the disk is handed finds it busy:
//             the request goes back to the queue (its tag released), the queue stops, and a
//             tick later the disk starts it again; logged as b<command>
//   scsi      1: the disk answers a small SCSI command set sent through the pass-through
//             ioctls: TEST UNIT READY, INQUIRY, READ CAPACITY(10), READ(10), WRITE(10) and
//             SYNCHRONIZE CACHE(10), also through its bsg node; anything else is refused with
//             ILLEGAL REQUEST sense
//   integrity 1: the disk keeps a tuple beside each logical block (a 16-bit checksum of its
//             data and the block's number) and registers the profile "rdisk-sum": writes
//             store the tuples the block layer generated (or ones the disk computes for
//             writes that carry none), reads return them for verification
//   media_change  writable: any value announces a media change (the disk's change uevent
//             with MEDIA_CHANGE=1), as a removable-media driver would
//   spoil     writable: N spoils the stored tuple of logical block N (its checksum flipped),
//             so that a verified read of that block fails
//   log       read-only: the commands the disk received, oldest first, blank-separated:
//             R<sector>+<count> and W<sector>+<count> (W...fua with forced unit access),
//             D<sector>+<count> a discard, F a cache flush, C<opcode in hex> another SCSI
//             command; with delay_us, c<command> its completion. The oldest are dropped
//             beyond 3 KiB.
#include <quorv/bio.h>
#include <quorv/blk_integrity.h>
#include <quorv/blkdev.h>
#include <quorv/bsg.h>
#include <quorv/block_dev.h>
#include <quorv/completion.h>
#include <quorv/errno.h>
#include <quorv/genhd.h>
#include <quorv/highmem.h>
#include <quorv/hrtimer.h>
#include <quorv/interrupt.h>
#include <quorv/module.h>
#include <quorv/moduleparam.h>
#include <quorv/pci.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/timekeeping.h>
#include <quorv/timer.h>
#include <quorv/vmalloc.h>

namespace {

int size_kb = 4096;
int clip_kb = 0;
int lbs = 512;
int max_kb = 0;
int ro = 0;
int softirq = 0;
int bounce = 0;
int selftest = 0;
int ext = 0;
int bounced = 0;
int holder = 0;
char *label;
int ivshmem = 0;
int fail_sector = -1;
int delay_us = 0;
int delay_hr = 0;
int ordered = 0;
int discard = 0;
int scsi = 0;
int tags = 0;
int busy = 0;
int integrity = 0;
int spoiled = -1;
int iopoll = 0;
int polled = 0;

int rdisk_major;
unsigned char *rdisk_data;
unsigned long rdisk_bar_pfn;  // the ivshmem store's first frame (0: the store is rdisk_data)
pci_dev *rdisk_pci;
unsigned long rdisk_bytes;
gendisk *rdisk_disk;
request_queue *rdisk_queue;
spinlock_t rdisk_lock;
block_device rdisk_bdev;  // the whole disk, for the self-test's bios
gendisk *holder_disk;
request_queue *holder_queue;
block_device *held;  // rdisk0's node while rdisk1 holds it

constexpr unsigned char SYNCHRONIZE_CACHE_10 = 0x35;
constexpr unsigned LOG_KEEP = 3072;
char rdisk_log[LOG_KEEP + 64];
unsigned rdisk_log_len;
spinlock_t rdisk_log_lock;

// Requests taken and waiting for the timer to complete them, oldest first.
list_head rdisk_pending;
timer_list rdisk_timer;
tasklet_hrtimer rdisk_hrtimer;
unsigned long rdisk_handed;  // file-system commands handed to the disk, for busy
timer_list rdisk_restart_timer;  // starts the queue a busy disk stopped
// Finished requests waiting to be reaped by polling, oldest first.
list_head rdisk_reaped;
blk_iopoll rdisk_iopoll;
tasklet_struct rdisk_irq;

void log_add(const char *what, const request *rq, bool with_range)
{
	char tok[48];
	int n;
	if (with_range)
		n = snprintf(tok, sizeof(tok), "%s%llu+%u%s ", what, (unsigned long long)blk_rq_pos(rq),
			     blk_rq_sectors(rq), (rq->cmd_flags & REQ_FUA) ? "fua" : "");
	else
		n = snprintf(tok, sizeof(tok), "%s ", what);
	unsigned long flags;
	spin_lock_irqsave(&rdisk_log_lock, flags);
	if (rdisk_log_len + (unsigned)n > LOG_KEEP) {
		// Drop whole commands from the front.
		unsigned from = rdisk_log_len + (unsigned)n - LOG_KEEP;
		while (from < rdisk_log_len && rdisk_log[from++] != ' ')
			;
		for (unsigned i = from; i < rdisk_log_len; i++)
			rdisk_log[i - from] = rdisk_log[i];
		rdisk_log_len -= from;
	}
	memcpy(rdisk_log + rdisk_log_len, tok, (unsigned)n + 1);
	rdisk_log_len += (unsigned)n;
	spin_unlock_irqrestore(&rdisk_log_lock, flags);
}

// The name of a request in the log: its command and, for data, its range.
void log_request(const request *rq, const char *prefix)
{
	char what[8];
	bool range = true;
	if (!blk_fs_request(rq)) {
		if (rq->cmd[0] == SYNCHRONIZE_CACHE_10)
			snprintf(what, sizeof(what), "%sF", prefix);
		else
			snprintf(what, sizeof(what), "%sC%02x", prefix, rq->cmd[0]);
		range = false;
	} else {
		snprintf(what, sizeof(what), "%s%c", prefix,
			 blk_discard_rq(rq) ? 'D' : (rq_data_dir(rq) == WRITE ? 'W' : 'R'));
	}
	log_add(what, rq, range);
}

int log_get(char *buffer, kernel_param *)
{
	unsigned long flags;
	spin_lock_irqsave(&rdisk_log_lock, flags);
	memcpy(buffer, rdisk_log, rdisk_log_len + 1);
	int n = (int)rdisk_log_len;
	spin_unlock_irqrestore(&rdisk_log_lock, flags);
	return n;
}

void rdisk_prepare_flush(request_queue *, request *rq)
{
	rq->cmd_type = REQ_TYPE_BLOCK_PC;
	rq->cmd[0] = SYNCHRONIZE_CACHE_10;
	rq->cmd_len = 10;
}

// Copies between the store at pos and buf; a BAR store is mapped one page at a time.
void rdisk_copy(unsigned long long pos, char *buf, unsigned len, bool write)
{
	if (!rdisk_bar_pfn) {
		if (write)
			memcpy(rdisk_data + pos, buf, len);
		else
			memcpy(buf, rdisk_data + pos, len);
		return;
	}
	while (len) {
		unsigned off = (unsigned)(pos & (PAGE_SIZE - 1));
		unsigned n = len < PAGE_SIZE - off ? len : (unsigned)(PAGE_SIZE - off);
		char *store = (char *)kmap_atomic_pfn(rdisk_bar_pfn + (unsigned long)(pos >> PAGE_SHIFT), KM_USER1);
		if (write)
			memcpy(store + off, buf, n);
		else
			memcpy(buf, store + off, n);
		kunmap_atomic(store, KM_USER1);
		pos += n;
		buf += n;
		len -= n;
	}
}

bool rdisk_fails(request *rq)
{
	if (fail_sector < 0 || rq_data_dir(rq) != WRITE)
		return false;
	unsigned long long first = blk_rq_pos(rq);
	return (unsigned long long)fail_sector >= first &&
	       (unsigned long long)fail_sector < first + (blk_rq_bytes(rq) >> 9);
}

// Integrity: each logical block's tuple, a checksum of its data and its number.
struct rdisk_tuple {
	u16 guard;
	u16 app;
	u32 ref;
};
rdisk_tuple *rdisk_tuples;

// Logical blocks in a byte count (a shift: no 64-bit division in the kernel).
unsigned long long rdisk_blocks(unsigned long long bytes) { return bytes >> (lbs == 4096 ? 12 : 9); }

u16 rdisk_guard(const unsigned char *data, unsigned len)
{
	u32 sum = 0;
	for (unsigned i = 0; i < len; i += 2)
		sum = ((sum << 1) | (sum >> 15)) + (u32)(data[i] | data[i + 1] << 8);
	return (u16)(sum ^ (sum >> 16));
}

void rdisk_generate(blk_integrity_exchg *bix)
{
	rdisk_tuple *t = (rdisk_tuple *)bix->prot_buf;
	const unsigned char *data = (const unsigned char *)bix->data_buf;
	for (unsigned i = 0; i < bix->data_size / bix->sector_size; i++)
		t[i] = {rdisk_guard(data + i * bix->sector_size, bix->sector_size), 0, (u32)(bix->sector + i)};
}

int rdisk_verify(blk_integrity_exchg *bix)
{
	const rdisk_tuple *t = (const rdisk_tuple *)bix->prot_buf;
	const unsigned char *data = (const unsigned char *)bix->data_buf;
	for (unsigned i = 0; i < bix->data_size / bix->sector_size; i++) {
		unsigned long long sector = bix->sector + i;
		if (t[i].guard != rdisk_guard(data + i * bix->sector_size, bix->sector_size)) {
			printk(KERN_ERR "%s: guard tag error on sector %llu\n", bix->disk_name, sector);
			return -EIO;
		}
		if (t[i].ref != (u32)sector) {
			printk(KERN_ERR "%s: ref tag error on sector %llu (%u)\n", bix->disk_name, sector, t[i].ref);
			return -EIO;
		}
	}
	return 0;
}

blk_integrity rdisk_profile = {
	.generate_fn = rdisk_generate,
	.verify_fn = rdisk_verify,
	.set_tag_fn = nullptr,
	.get_tag_fn = nullptr,
	.flags = 0,
	.tuple_size = sizeof(rdisk_tuple),
	.sector_size = 0,
	.tag_size = 0,
	.name = "rdisk-sum",
	.kobj = {},
};

// The tuples of count blocks from block first, computed from the data stored.
void rdisk_reseal(unsigned long long first, unsigned long long count)
{
	static unsigned char block[4096];
	for (unsigned long long n = first; n < first + count; n++) {
		rdisk_copy(n * (unsigned)lbs, (char *)block, (unsigned)lbs, false);
		rdisk_tuples[n] = {rdisk_guard(block, (unsigned)lbs), 0, (u32)n};
	}
}

// Moves a bio's tuples between its payload and the store from block first on.
void rdisk_payload_copy(bio *b, unsigned long long first, bool write)
{
	bio_integrity_payload *bip = b->bi_integrity;
	char *store = (char *)(rdisk_tuples + first);
	unsigned long left = (b->bi_size / (unsigned)lbs) * sizeof(rdisk_tuple);
	for (int i = bip->bip_idx; i < bip->bip_vcnt && left; i++) {
		bio_vec *iv = &bip->bip_vec[i];
		unsigned n = iv->bv_len < left ? iv->bv_len : (unsigned)left;
		char *p = (char *)kmap_atomic(iv->bv_page, KM_USER0) + iv->bv_offset;
		if (write)
			memcpy(store, p, n);
		else
			memcpy(p, store, n);
		kunmap_atomic(p - iv->bv_offset, KM_USER0);
		store += n;
		left -= n;
	}
}

// A write stores the tuples it carries, or the disk computes them; a read hands them over.
void rdisk_bio_tuples(bio *b, unsigned long long pos, bool write)
{
	unsigned long long first = rdisk_blocks(pos);
	if (b->bi_integrity)
		rdisk_payload_copy(b, first, write);
	else if (write)
		rdisk_reseal(first, b->bi_size / (unsigned)lbs);
}

int spoil_set(const char *val, kernel_param *)
{
	char *end;
	unsigned long n = simple_strtoul(val, &end, 10);
	if (end == val || !rdisk_tuples || n >= rdisk_bytes / (unsigned)lbs)
		return -EINVAL;
	unsigned long flags;
	spin_lock_irqsave(&rdisk_lock, flags);
	rdisk_tuples[n].guard ^= 0xFFFF;
	spoiled = (int)n;
	spin_unlock_irqrestore(&rdisk_lock, flags);
	return 0;
}

int spoil_get(char *buffer, kernel_param *) { return sprintf(buffer, "%d", spoiled); }

// The announcement runs from the shared workqueue and drops the parent reference taken here.
int media_change_set(const char *, kernel_param *)
{
	if (!rdisk_disk)
		return -ENODEV;
	get_device(rdisk_disk->driverfs_dev);
	if (!schedule_work(&rdisk_disk->async_notify))
		put_device(rdisk_disk->driverfs_dev);
	return 0;
}

// Copies one request's pieces to or from the store; false when it runs past the end.
bool rdisk_transfer(request *rq, unsigned long long pos)
{
	const bool write = rq_data_dir(rq) == WRITE;
	for (bio *b = rq->bio; b; b = b->bi_next) {
		if (bio_flagged(b, BIO_STATE_BOUNCED))
			bounced++;
		const unsigned long long start = pos;
		for (int i = b->bi_idx; i < b->bi_vcnt; i++) {
			bio_vec *bv = &b->bi_io_vec[i];
			if (pos + bv->bv_len > rdisk_bytes)
				return false;
			if (bounce && page_to_pfn(bv->bv_page) > rdisk_queue->limits.bounce_pfn) {
				printk(KERN_ERR "rdisk: page above the bounce limit\n");
				return false;
			}
			char *p = (char *)kmap_atomic(bv->bv_page, KM_USER0) + bv->bv_offset;
			rdisk_copy(pos, p, bv->bv_len, write);
			kunmap_atomic(p - bv->bv_offset, KM_USER0);
			pos += bv->bv_len;
		}
		if (rdisk_tuples)
			rdisk_bio_tuples(b, start, write);
	}
	return true;
}

// A discard zeroes its whole range; the bio's one page is only a token.
bool rdisk_discard(request *rq)
{
	unsigned long long pos = blk_rq_pos(rq) << 9;
	unsigned long long len = blk_rq_bytes(rq);
	if (pos + len > rdisk_bytes)
		return false;
	static char zero[512];
	for (unsigned long long done = 0; done < len; done += sizeof(zero))
		rdisk_copy(pos + done, zero, sizeof(zero), true);
	if (rdisk_tuples)
		rdisk_reseal(rdisk_blocks(pos), rdisk_blocks(len));
	return true;
}

// Copies len bytes of a command's answer into the request's pages; the bytes that fit.
unsigned rdisk_answer(request *rq, const unsigned char *data, unsigned len)
{
	unsigned done = 0;
	for (bio *b = rq->bio; b && done < len; b = b->bi_next) {
		for (int i = b->bi_idx; i < b->bi_vcnt && done < len; i++) {
			bio_vec *bv = &b->bi_io_vec[i];
			unsigned n = bv->bv_len < len - done ? bv->bv_len : len - done;
			char *p = (char *)kmap_atomic(bv->bv_page, KM_USER0);
			memcpy(p + bv->bv_offset, data + done, n);
			kunmap_atomic(p, KM_USER0);
			done += n;
		}
	}
	return done;
}

constexpr unsigned char CHECK_CONDITION = 0x02;

// Fixed-format sense: ILLEGAL REQUEST with the additional sense code given.
int rdisk_refuse(request *rq, unsigned char asc)
{
	if (rq->sense) {
		unsigned char *sense = (unsigned char *)rq->sense;
		memset(sense, 0, 18);
		sense[0] = 0x70;
		sense[2] = 0x05;
		sense[7] = 10;
		sense[12] = asc;
		rq->sense_len = 18;
	}
	rq->errors = CHECK_CONDITION;
	return 0;
}

unsigned be32(const unsigned char *p) { return (unsigned)p[0] << 24 | (unsigned)p[1] << 16 | (unsigned)p[2] << 8 | p[3]; }

void put_be32(unsigned char *p, unsigned v)
{
	p[0] = (unsigned char)(v >> 24);
	p[1] = (unsigned char)(v >> 16);
	p[2] = (unsigned char)(v >> 8);
	p[3] = (unsigned char)v;
}

// One command of the small SCSI set; the request's errors word carries the SCSI status.
int rdisk_scsi(request *rq)
{
	const unsigned char *cdb = rq->cmd;
	unsigned char answer[36];
	unsigned len = 0;
	rq->errors = 0;
	switch (cdb[0]) {
	case 0x00:  // TEST UNIT READY
	case SYNCHRONIZE_CACHE_10:
		break;
	case 0x12:  // INQUIRY: a direct-access device
		memset(answer, 0, sizeof(answer));
		answer[2] = 5;
		answer[3] = 2;
		answer[4] = 31;
		memcpy(answer + 8, "QUORV   RAM DISK        0001", 28);
		len = ((unsigned)cdb[3] << 8 | cdb[4]) < 36 ? ((unsigned)cdb[3] << 8 | cdb[4]) : 36;
		break;
	case 0x25:  // READ CAPACITY(10): the last block and the block size
		put_be32(answer, (unsigned)(rdisk_bytes / (unsigned)lbs) - 1);
		put_be32(answer + 4, (unsigned)lbs);
		len = 8;
		break;
	case 0x28:    // READ(10)
	case 0x2A: {  // WRITE(10)
		unsigned long long pos = (unsigned long long)be32(cdb + 2) * (unsigned)lbs;
		unsigned bytes = ((unsigned)cdb[7] << 8 | cdb[8]) * (unsigned)lbs;
		if (pos + bytes > rdisk_bytes)
			return rdisk_refuse(rq, 0x21);  // LBA out of range
		if ((cdb[0] == 0x2A) != (rq_data_dir(rq) == WRITE) || bytes > blk_rq_bytes(rq))
			return rdisk_refuse(rq, 0x24);  // invalid field in CDB
		if (cdb[0] == 0x2A && ro)
			return rdisk_refuse(rq, 0x27);  // write protected
		if (bytes && !rdisk_transfer(rq, pos))
			return -EIO;
		rq->resid_len = blk_rq_bytes(rq) - bytes;
		return 0;
	}
	default:
		return rdisk_refuse(rq, 0x20);  // invalid command operation code
	}
	if (len)
		rq->resid_len = blk_rq_bytes(rq) - rdisk_answer(rq, answer, len);
	return 0;
}

int rdisk_command(request *rq)
{
	if (!blk_fs_request(rq)) {
		if (blk_pc_request(rq) && scsi)
			return rdisk_scsi(rq);
		// The flush the ordered modes ask for: the data is already where it stays.
		if (blk_pc_request(rq) && ordered && rq->cmd[0] == SYNCHRONIZE_CACHE_10)
			return 0;
		return -EIO;
	}
	if (rq_data_dir(rq) == WRITE && ro)
		return -EROFS;
	if (rdisk_fails(rq))
		return -EIO;
	if (blk_discard_rq(rq))
		return rdisk_discard(rq) ? 0 : -EIO;
	return rdisk_transfer(rq, blk_rq_pos(rq) << 9) ? 0 : -EIO;
}

void rdisk_softirq_done(request *rq)
{
	int err = rq->errors;
	blk_end_request_all(rq, err);
}

// Each pending request keeps, in its completion data, the nanosecond of the monotonic clock
// (its low 32 bits: delays stay far below the two seconds they span) at which it is due. Every
// request waits the same delay, so the list is in the order they fall due.
u32 rdisk_now_ns() { return (u32)ktime_get(); }

void rdisk_set_due(request *rq)
{
	u32 due = rdisk_now_ns() + (u32)delay_us * NSEC_PER_USEC;
	rq->completion_data = (void *)(unsigned long)due;
}

// Microseconds until the request is due (0 when it is).
u32 rdisk_wait_us(const request *rq, u32 now)
{
	s32 left = (s32)((u32)(unsigned long)rq->completion_data - now);
	return left > 0 ? ((u32)left + NSEC_PER_USEC - 1) / NSEC_PER_USEC : 0;
}

void rdisk_arm_delay(u32 us)
{
	if (delay_hr)
		hrtimer_start(&rdisk_hrtimer.timer, (ktime_t)us * NSEC_PER_USEC, HRTIMER_MODE_REL);
	else
		mod_timer(&rdisk_timer, jiffies + usecs_to_jiffies(us) + 1);
}

// Completes the requests that are due (every one when all is set, as the disk goes) and waits
// for the next.
void rdisk_complete_due(bool all)
{
	unsigned long flags;
	spin_lock_irqsave(&rdisk_lock, flags);
	u32 now = rdisk_now_ns();
	while (!list_empty(&rdisk_pending)) {
		request *rq = list_first_entry(&rdisk_pending, request, queuelist);
		u32 wait = all ? 0 : rdisk_wait_us(rq, now);
		if (wait) {
			rdisk_arm_delay(wait);
			break;
		}
		list_del_init(&rq->queuelist);
		log_request(rq, "c");
		__blk_end_request_all(rq, rq->errors);
	}
	__blk_run_queue(rdisk_queue);
	spin_unlock_irqrestore(&rdisk_lock, flags);
}

void rdisk_timer_fn(unsigned long) { rdisk_complete_due(false); }

hrtimer_restart rdisk_hrtimer_fn(hrtimer *)
{
	rdisk_complete_due(false);
	return HRTIMER_NORESTART;
}

// The next request, with a tag on a tagged disk; none while every tag is taken.
request *rdisk_next(request_queue *q)
{
	if (!tags || q != rdisk_queue)
		return blk_fetch_request(q);
	request *rq = blk_peek_request(q);
	if (!rq || blk_queue_start_tag(q, rq))
		return nullptr;
	return rq;
}

// Queue lock held: a busy disk hands the request back and stops taking more for a tick.
bool rdisk_refuse_busy(request_queue *q, request *rq)
{
	if (!busy || q != rdisk_queue || !blk_fs_request(rq) || ++rdisk_handed % (unsigned long)busy)
		return false;
	log_request(rq, "b");
	blk_requeue_request(q, rq);
	blk_stop_queue(q);
	mod_timer(&rdisk_restart_timer, jiffies + 1);
	return true;
}

void rdisk_restart_fn(unsigned long)
{
	unsigned long flags;
	spin_lock_irqsave(&rdisk_lock, flags);
	blk_start_queue(rdisk_queue);
	spin_unlock_irqrestore(&rdisk_lock, flags);
}

// The disk's completion interrupt: it schedules the poll, unless the poll is scheduled already
// or being switched off.
void rdisk_irq_fn(unsigned long)
{
	if (!test_bit(IOPOLL_F_DISABLE, &rdisk_iopoll.state) &&
	    !test_and_set_bit(IOPOLL_F_SCHED, &rdisk_iopoll.state))
		blk_iopoll_sched(&rdisk_iopoll);
}

// Queue lock held: with polling on, a finished request waits on the reaped list and the disk
// raises its interrupt.
bool rdisk_defer_to_poll(request_queue *q, request *rq, int err)
{
	if (!iopoll || !blk_iopoll_enabled || q != rdisk_queue)
		return false;
	rq->errors = err;
	list_add_tail(&rq->queuelist, &rdisk_reaped);
	tasklet_schedule(&rdisk_irq);
	return true;
}

void rdisk_request(request_queue *q)
{
	request *rq;
	while ((rq = rdisk_next(q)) != nullptr) {
		if (rdisk_refuse_busy(q, rq))
			return;
		if (q == rdisk_queue)
			log_request(rq, "");
		int err = rdisk_command(rq);
		// A SCSI command's status is in errors: it completes here, whatever the options.
		if (blk_pc_request(rq) && scsi) {
			__blk_end_request_all(rq, err);
			continue;
		}
		if (delay_us && q == rdisk_queue) {
			rq->errors = err;
			rdisk_set_due(rq);
			bool first = list_empty(&rdisk_pending);
			list_add_tail(&rq->queuelist, &rdisk_pending);
			if (first)
				rdisk_arm_delay((u32)delay_us);
			continue;
		}
		if (rdisk_defer_to_poll(q, rq, err))
			continue;
		if (softirq) {
			rq->errors = err;
			blk_complete_request(rq);
		} else {
			__blk_end_request_all(rq, err);
		}
	}
}

// Ends at most budget reaped requests; with iop, a poll that found fewer leaves the polling
// list (under the lock that queues new ones, so none is left behind unscheduled).
int rdisk_reap(int budget, blk_iopoll *iop)
{
	int done = 0;
	unsigned long flags;
	spin_lock_irqsave(&rdisk_lock, flags);
	while (done < budget && !list_empty(&rdisk_reaped)) {
		request *rq = list_first_entry(&rdisk_reaped, request, queuelist);
		list_del_init(&rq->queuelist);
		// Counted before its waiter can run.
		polled++;
		__blk_end_request_all(rq, rq->errors);
		done++;
	}
	if (iop && done < budget)
		__blk_iopoll_complete(iop);
	__blk_run_queue(rdisk_queue);
	spin_unlock_irqrestore(&rdisk_lock, flags);
	return done;
}

int rdisk_poll(blk_iopoll *iop, int budget) { return rdisk_reap(budget, iop); }

void rdisk_stop_poll()
{
	if (!iopoll)
		return;
	blk_iopoll_disable(&rdisk_iopoll);
	tasklet_kill(&rdisk_irq);
	rdisk_reap(0x7fffffff, nullptr);
}

int rdisk_open(block_device *, unsigned int) { return 0; }
int rdisk_release(gendisk *, unsigned int) { return 0; }

int rdisk_ioctl(block_device *bdev, unsigned int mode, unsigned int cmd, unsigned long arg)
{
	if (!scsi)
		return -ENOTTY;
	return scsi_cmd_ioctl(bdev->bd_disk->queue, bdev->bd_disk, mode, cmd, (void __user *)arg);
}

const block_device_operations rdisk_fops = {
	.open = rdisk_open,
	.release = rdisk_release,
	.locked_ioctl = nullptr,
	.ioctl = rdisk_ioctl,
	.owner = nullptr,
};

// Lifting the limit shows every sector the store holds, whatever was asked.
unsigned long long rdisk_set_capacity(gendisk *disk, unsigned long long)
{
	printk(KERN_INFO "rdisk: native capacity %lu KiB\n", rdisk_bytes >> 10);
	set_capacity(disk, rdisk_bytes >> 9);
	return rdisk_bytes >> 9;
}

const block_device_operations rdisk_clip_fops = {
	.open = rdisk_open,
	.release = rdisk_release,
	.locked_ioctl = nullptr,
	.ioctl = rdisk_ioctl,
	.owner = nullptr,
	.set_capacity = rdisk_set_capacity,
};

struct selftest_bio {
	completion done;
	int error;
};

void selftest_end_io(bio *b, int error)
{
	selftest_bio *st = (selftest_bio *)b->bi_private;
	if (error)
		st->error = error;
	complete(&st->done);
}

// Adjacent one-page bios submitted while the queue is plugged: they merge into requests.
int selftest_pass(int rw, void *buf, int pages)
{
	selftest_bio st[8];
	bio *bios[8];
	for (int i = 0; i < pages; i++) {
		init_completion(&st[i].done);
		st[i].error = 0;
		bio *b = bio_alloc(GFP_KERNEL, 1);
		if (!b)
			return -ENOMEM;
		b->bi_bdev = &rdisk_bdev;
		b->bi_sector = (sector_t)i * 8;
		b->bi_end_io = selftest_end_io;
		b->bi_private = &st[i];
		bio_add_page(b, virt_to_page((char *)buf + i * 4096), 4096, 0);
		bios[i] = b;
	}
	// The unplug timer would split the run wherever a slow host lets 3 ms pass between two
	// submissions: hold it off until the explicit unplug.
	unsigned long delay = rdisk_queue->unplug_delay;
	rdisk_queue->unplug_delay = 10 * HZ;
	for (int i = 0; i < pages; i++)
		submit_bio(rw, bios[i]);
	blk_unplug(rdisk_queue);
	rdisk_queue->unplug_delay = delay;
	int err = 0;
	for (int i = 0; i < pages; i++) {
		wait_for_completion(&st[i].done);
		if (st[i].error)
			err = st[i].error;
		bio_put(bios[i]);
	}
	return err;
}

void rdisk_selftest(void)
{
	constexpr int pages = 8;
	unsigned char *out = (unsigned char *)kmalloc(pages * 4096, GFP_KERNEL);
	unsigned char *in = (unsigned char *)kmalloc(pages * 4096, GFP_KERNEL);
	if (!out || !in) {
		printk(KERN_INFO "rdisk: selftest FAIL no memory\n");
		goto out;
	}
	for (int i = 0; i < pages * 4096; i++)
		out[i] = (unsigned char)(i * 7 + i / 4096);
	memset(in, 0, pages * 4096);
	{
		int err = selftest_pass(WRITE, out, pages);
		if (err) {
			printk(KERN_INFO "rdisk: selftest FAIL write %d\n", err);
			goto out;
		}
		err = selftest_pass(READ, in, pages);
		if (err) {
			printk(KERN_INFO "rdisk: selftest FAIL read %d\n", err);
			goto out;
		}
		bool same = true;
		for (int i = 0; i < pages * 4096; i++)
			same = same && in[i] == out[i] && (rdisk_bar_pfn || rdisk_data[i] == out[i]);
		if (!same) {
			printk(KERN_INFO "rdisk: selftest FAIL data differs\n");
			goto out;
		}
		printk(KERN_INFO "rdisk: selftest ok\n");
	}
out:
	kfree(out);
	kfree(in);
}

// rdisk1, of no capacity, claiming rdisk0 by disk.
int rdisk_add_holder()
{
	holder_queue = blk_init_queue(rdisk_request, &rdisk_lock);
	if (!holder_queue)
		return -ENOMEM;
	holder_disk = alloc_disk(1);
	if (!holder_disk)
		return -ENOMEM;
	holder_disk->major = rdisk_major;
	holder_disk->first_minor = 16;
	holder_disk->fops = &rdisk_fops;
	holder_disk->queue = holder_queue;
	snprintf(holder_disk->disk_name, sizeof(holder_disk->disk_name), "rdisk1");
	add_disk(holder_disk);
	block_device *bdev = bdget_disk(rdisk_disk, 0);
	if (!bdev)
		return -ENOMEM;
	int err = blkdev_get(bdev, BDEV_MODE_READ);
	if (err)
		return err;
	err = bd_claim_by_disk(bdev, holder_disk, holder_disk);
	if (err) {
		blkdev_put(bdev);
		return err;
	}
	held = bdev;
	return 0;
}

void rdisk_remove_holder()
{
	if (held) {
		bd_release_from_disk(held, holder_disk);
		blkdev_put(held);
		held = nullptr;
	}
	if (holder_disk) {
		if (holder_disk->flags & DISK_FLAG_ADDED)
			del_gendisk(holder_disk);
		put_disk(holder_disk);
		holder_disk = nullptr;
	}
	if (holder_queue) {
		blk_cleanup_queue(holder_queue);
		holder_queue = nullptr;
	}
}

// The shared-memory BAR of the first ivshmem-plain device (vendor 0x1af4, device 0x1110).
int rdisk_find_bar()
{
	rdisk_pci = pci_get_device(0x1af4, 0x1110, nullptr);
	if (!rdisk_pci) {
		printk(KERN_ERR "rdisk: no ivshmem device\n");
		return -ENODEV;
	}
	int err = pci_enable_device(rdisk_pci);
	if (err) {
		pci_dev_put(rdisk_pci);
		rdisk_pci = nullptr;
		return err;
	}
	u64 start = pci_resource_start(rdisk_pci, 2);
	u64 len = pci_resource_len(rdisk_pci, 2);
	if (!start || !len) {
		pci_dev_put(rdisk_pci);
		rdisk_pci = nullptr;
		return -ENODEV;
	}
	if (rdisk_bytes > len)
		rdisk_bytes = (unsigned long)len;
	rdisk_bar_pfn = (unsigned long)(start >> PAGE_SHIFT);
	return 0;
}

void rdisk_free_store()
{
	vfree(rdisk_data);
	rdisk_data = nullptr;
	vfree(rdisk_tuples);
	rdisk_tuples = nullptr;
	if (rdisk_pci)
		pci_dev_put(rdisk_pci);
	rdisk_pci = nullptr;
	rdisk_bar_pfn = 0;
}

int rdisk_init()
{
	if (size_kb <= 0 || (lbs != 512 && lbs != 4096) || (size_kb * 1024) % lbs || delay_us < 0 || delay_us > 1000000 || busy < 0 || iopoll < 0 || max_kb < 0 ||
	    busy == 1 || clip_kb < 0 || clip_kb > size_kb || (clip_kb * 1024) % lbs)
		return -EINVAL;
	int fail = -ENOMEM;
	spin_lock_init(&rdisk_log_lock);
	INIT_LIST_HEAD(&rdisk_pending);
	INIT_LIST_HEAD(&rdisk_reaped);
	if (iopoll) {
		tasklet_init(&rdisk_irq, rdisk_irq_fn, 0);
		blk_iopoll_init(&rdisk_iopoll, iopoll, rdisk_poll);
		blk_iopoll_enable(&rdisk_iopoll);
	}
	setup_timer(&rdisk_timer, rdisk_timer_fn, 0);
	tasklet_hrtimer_init(&rdisk_hrtimer, rdisk_hrtimer_fn, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	setup_timer(&rdisk_restart_timer, rdisk_restart_fn, 0);
	rdisk_bytes = (unsigned long)size_kb * 1024;
	if (ivshmem) {
		int err = rdisk_find_bar();
		if (err)
			return err;
	} else {
		rdisk_data = (unsigned char *)vmalloc(rdisk_bytes);
		if (!rdisk_data)
			return -ENOMEM;
		memset(rdisk_data, 0, rdisk_bytes);
	}
	if (label)
		rdisk_copy(0, label, (unsigned)strnlen(label, 16), true);
	if (integrity) {
		rdisk_tuples = (rdisk_tuple *)vmalloc(rdisk_bytes / (unsigned)lbs * sizeof(rdisk_tuple));
		if (!rdisk_tuples) {
			rdisk_free_store();
			return -ENOMEM;
		}
		rdisk_reseal(0, rdisk_bytes / (unsigned)lbs);
	}
	rdisk_major = register_blkdev(0, "rdisk");
	if (rdisk_major < 0) {
		rdisk_free_store();
		return rdisk_major;
	}
	spin_lock_init(&rdisk_lock);
	rdisk_queue = blk_init_queue(rdisk_request, &rdisk_lock);
	if (!rdisk_queue)
		goto unregister;
	blk_queue_logical_block_size(rdisk_queue, (unsigned short)lbs);
	if (max_kb)
		blk_queue_max_sectors(rdisk_queue, (unsigned)max_kb * 2);
	if (softirq)
		blk_queue_softirq_done(rdisk_queue, rdisk_softirq_done);
	blk_queue_bounce_limit(rdisk_queue, bounce ? BLK_BOUNCE_HIGH : BLK_BOUNCE_ANY);
	if (blk_queue_ordered(rdisk_queue, (unsigned)ordered, rdisk_prepare_flush)) {
		fail = -EINVAL;
		goto cleanup_queue;
	}
	if (tags > 0 && blk_queue_init_tags(rdisk_queue, tags, nullptr))
		goto cleanup_queue;
	if (discard) {
		blk_queue_max_discard_sectors(rdisk_queue, 0xFFFFFFFF);
		queue_flag_set_unlocked(QF_CAN_DISCARD, rdisk_queue);
	}
	rdisk_disk = alloc_disk(ext == 2 ? 0 : 16);
	if (!rdisk_disk)
		goto cleanup_queue;
	rdisk_disk->major = rdisk_major;
	rdisk_disk->first_minor = 0;
	rdisk_disk->fops = clip_kb ? &rdisk_clip_fops : &rdisk_fops;
	rdisk_disk->queue = rdisk_queue;
	if (ext)
		rdisk_disk->flags |= DISK_FLAG_EXTENDED_NUMBERS;
	snprintf(rdisk_disk->disk_name, sizeof(rdisk_disk->disk_name), "rdisk0");
	set_capacity(rdisk_disk, clip_kb ? (u64)clip_kb * 2 : rdisk_bytes >> 9);
	set_disk_ro(rdisk_disk, ro);
	add_disk(rdisk_disk);
	rdisk_bdev.bd_dev = (u32)rdisk_major << 20;
	rdisk_bdev.bd_disk = rdisk_disk;
	rdisk_bdev.bd_part = &rdisk_disk->part0;
	rdisk_bdev.bd_contains = &rdisk_bdev;
	rdisk_bdev.bd_block_size = (unsigned int)lbs;
	if (integrity && blk_integrity_register(rdisk_disk, &rdisk_profile))
		printk(KERN_ERR "rdisk: no integrity profile\n");
	// The command set also answers on the disk's bsg node.
	if (scsi)
		bsg_register_queue(rdisk_queue, disk_to_dev(rdisk_disk), nullptr, nullptr);
	if (selftest && !ro)
		rdisk_selftest();
	if (holder) {
		int err = rdisk_add_holder();
		if (err) {
			rdisk_remove_holder();
			rdisk_stop_poll();
			bsg_unregister_queue(rdisk_queue);
			blk_integrity_unregister(rdisk_disk);
			del_gendisk(rdisk_disk);
			put_disk(rdisk_disk);
			blk_cleanup_queue(rdisk_queue);
			unregister_blkdev((unsigned int)rdisk_major, "rdisk");
			rdisk_free_store();
			return err;
		}
	}
	return 0;

cleanup_queue:
	blk_cleanup_queue(rdisk_queue);
unregister:
	unregister_blkdev((unsigned int)rdisk_major, "rdisk");
	rdisk_free_store();
	return fail;
}

void rdisk_exit()
{
	rdisk_remove_holder();
	bsg_unregister_queue(rdisk_queue);
	blk_integrity_unregister(rdisk_disk);
	flush_work(&rdisk_disk->async_notify);
	del_gendisk(rdisk_disk);
	put_disk(rdisk_disk);
	del_timer_sync(&rdisk_timer);
	hrtimer_cancel(&rdisk_hrtimer.timer);
	tasklet_kill(&rdisk_hrtimer.tasklet);
	rdisk_complete_due(true);
	rdisk_stop_poll();
	del_timer_sync(&rdisk_restart_timer);
	blk_cleanup_queue(rdisk_queue);
	unregister_blkdev((unsigned int)rdisk_major, "rdisk");
	rdisk_free_store();
}

}  // namespace

module_param(size_kb, int, 0444);
module_param(clip_kb, int, 0444);
module_param(lbs, int, 0444);
module_param(max_kb, int, 0444);
module_param(ro, int, 0444);
module_param(softirq, int, 0444);
module_param(bounce, int, 0444);
module_param(selftest, int, 0444);
module_param(ext, int, 0444);
module_param(bounced, int, 0444);
module_param(holder, int, 0444);
module_param(label, charp, 0444);
module_param(ivshmem, int, 0444);
module_param(fail_sector, int, 0444);
module_param(delay_us, int, 0444);
module_param(delay_hr, int, 0444);
module_param(ordered, int, 0444);
module_param(discard, int, 0444);
module_param(scsi, int, 0444);
module_param(tags, int, 0444);
module_param(busy, int, 0444);
module_param(integrity, int, 0444);
module_param(iopoll, int, 0444);
module_param(polled, int, 0444);
module_param_call(spoil, spoil_set, spoil_get, nullptr, 0644);
module_param_call(media_change, media_change_set, nullptr, nullptr, 0200);
module_param_call(log, nullptr, log_get, nullptr, 0444);
module_init(rdisk_init);
module_exit(rdisk_exit);
MODULE_LICENSE("GPL");
