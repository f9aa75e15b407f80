// The block group: each step of a bio's and a request's life as trace events, with the
// operation letters and command text the block tracer shares.
#include "trace_events.h"

#include <quorv/bio.h>
#include <quorv/blkdev.h>
#include <quorv/genhd.h>
#include <quorv/kdev_t.h>
#include <quorv/sched.h>
#include <quorv/sprintf.h>
#include <trace/block.h>

extern "C" {

// Fills rwbs with one operation letter, up to four modifier letters and the closing zero. The
// longest text is of the form "WABSM", which with its zero takes exactly the six bytes the records
// give it. One more modifier would mean widening each char[6], its offset checks and its field
// table.
void blk_fill_rwbs(char *rwbs, u32 rw, int bytes)
{
	int i = 0;
	// The order of the tests decides the letter. The write bit wins over the discard bit, and
	// bytes counts only when neither is set: 4096 bytes give 'R', zero bytes give 'N'.
	if (rw & 1)
		rwbs[i++] = 'W';
	else if (rw & (1u << BIO_RW_DISCARD))
		rwbs[i++] = 'D';
	else if (bytes)
		rwbs[i++] = 'R';
	else
		rwbs[i++] = 'N';
	// The modifiers are independent of each other and keep this fixed order, so a synchronous
	// write reads "WS" and a synchronous metadata read "RSM".
	if (rw & (1u << BIO_RW_AHEAD))
		rwbs[i++] = 'A';
	if (rw & (1u << BIO_RW_BARRIER))
		rwbs[i++] = 'B';
	if (rw & (1u << BIO_RW_SYNCIO))
		rwbs[i++] = 'S';
	if (rw & (1u << BIO_RW_META))
		rwbs[i++] = 'M';
	rwbs[i] = '\0';
}

// Translates a request into the bit layout blk_fill_rwbs expects. Only the direction and the
// discard mark are carried over, so the text for a request is a single letter without modifiers.
void blk_fill_rwbs_rq(char *rwbs, request *rq)
{
	// The & binds before the ?:, so rw becomes exactly 1 or 0, which is the bit blk_fill_rwbs
	// tests for 'W'.
	u32 rw = rq->cmd_flags & REQ_RW ? 1 : 0;
	if (blk_discard_rq(rq))
		rw |= 1u << BIO_RW_DISCARD;
	blk_fill_rwbs(rwbs, rw, (int)blk_rq_bytes(rq));
}

// Writes the command bytes as two-digit hex with spaces between, and replaces a tail of zeros with
// " ..". For a pass-through request the buffer must hold 3 characters for each command byte: n
// bytes take 2n digits, n - 1 spaces and the closing zero.
void blk_dump_cmd(char *buf, request *rq)
{
	// Set before the test below, so that any other request leaves an empty string that can still
	// be printed.
	buf[0] = '\0';
	if (!blk_pc_request(rq))
		return;
	int len = rq->cmd_len, end = len - 1;
	// Searches backwards for the last non-zero byte; a command of zeros alone leaves end at -1,
	// which the increment below turns into 0.
	while (end >= 0 && !rq->cmd[end])
		end--;
	end++;  // just after the last non-zero byte
	// The byte at index end is printed too, so one zero is shown before the dots. A ten-byte
	// command whose last non-zero byte has index 5 gives end = 6: seven bytes are written, 20
	// characters, then " ..".
	for (int i = 0; i < len; i++) {
		buf += sprintf(buf, "%s%02x", i == 0 ? "" : " ", rq->cmd[i]);
		// Dots appear only when they stand for at least one byte. With end equal to len - 1 the
		// single trailing zero is just printed, and with end equal to len, when the last byte is
		// non-zero, the test never matches. Stopping here also keeps the text in its room: the
		// three characters of " .." take the place of at least one byte's three.
		if (i == end && end != len - 1) {
			sprintf(buf, " ..");
			break;
		}
	}
}

}  // extern "C"

namespace {

// The number is put together from the disk's major and first minor, so it names the whole disk and
// not a partition. A request without a disk gets 0, printed as "0,0".
u32 rq_dev(const request *rq)
{
	return rq->rq_disk ? MKDEV((u32)rq->rq_disk->major, (u32)rq->rq_disk->first_minor) : 0;
}
// Accepts a null bio as well as a bio without a device, and gives 0 for both. bio_record relies on
// the first case.
u32 bio_dev(const bio *b) { return b && b->bi_bdev ? b->bi_bdev->bd_dev : 0; }

// The command text's room: 3 characters a byte, at least the empty string.
size_t cmd_room(const request *rq) { return blk_pc_request(rq) ? 3u * rq->cmd_len : 1u; }

// A record as it lies in the trace buffer, and as tools read it through the format file. Its
// offsets are repeated by hand in rq_with_error_fields, so a field can't move here without the
// same change there. The command text follows directly after the struct.
struct ftrace_raw_block_rq_with_error {
	trace_entry ent;
	u32 dev;
	sector_t sector;
	unsigned int nr_sector;
	int errors;
	char rwbs[6];
	// Not the text but a packed note of where it lies in the record and how much room it has, made
	// by event_str_loc and followed by event_get_str.
	u32 __data_loc_cmd;
};
// The total of 44 is not a multiple of 8, so this holds only where the 8-byte sector is aligned to
// 4. A build with other alignment stops here instead of writing records that disagree with the
// field table.
static_assert(offsetof(ftrace_raw_block_rq_with_error, rwbs) == 32 &&
	      offsetof(ftrace_raw_block_rq_with_error, __data_loc_cmd) == 40 &&
	      sizeof(ftrace_raw_block_rq_with_error) == 44);

// Differs from the record above in holding a byte count instead of the error, and the task name as
// well. The command text again starts right behind the struct, at offset 60.
struct ftrace_raw_block_rq {
	trace_entry ent;
	u32 dev;
	sector_t sector;
	unsigned int nr_sector;
	unsigned int bytes;
	char rwbs[6];
	// Starts at 38, directly after the six rwbs bytes, and ends at 54; two bytes of padding then
	// bring the next u32 to 56.
	char comm[TASK_COMM_LEN];
	u32 __data_loc_cmd;
};
static_assert(offsetof(ftrace_raw_block_rq, comm) == 38 &&
	      offsetof(ftrace_raw_block_rq, __data_loc_cmd) == 56 && sizeof(ftrace_raw_block_rq) == 60);

// Shared by all events that bio_record writes. With no byte count or error in it, rwbs moves up to
// 28 and the task name to 34.
struct ftrace_raw_block_bio {
	trace_entry ent;
	u32 dev;
	sector_t sector;
	unsigned int nr_sector;
	char rwbs[6];
	char comm[TASK_COMM_LEN];
};
static_assert(offsetof(ftrace_raw_block_bio, rwbs) == 28 && offsetof(ftrace_raw_block_bio, comm) == 34);

// Has the error where the other bio record begins its letters, and no task name.
struct ftrace_raw_block_bio_complete {
	trace_entry ent;
	u32 dev;
	sector_t sector;
	unsigned int nr_sector;
	int error;
	char rwbs[6];
};
static_assert(offsetof(ftrace_raw_block_bio_complete, rwbs) == 32);

struct ftrace_raw_block_plug {
	trace_entry ent;
	char comm[TASK_COMM_LEN];
};
static_assert(sizeof(ftrace_raw_block_plug) == 28);

struct ftrace_raw_block_unplug {
	trace_entry ent;
	int nr_rq;
	char comm[TASK_COMM_LEN];
};
static_assert(sizeof(ftrace_raw_block_unplug) == 32);

// Both positions are full sector_t values, so rwbs begins at 32, after two 8-byte fields.
struct ftrace_raw_block_split {
	trace_entry ent;
	u32 dev;
	sector_t sector;
	sector_t new_sector;
	char rwbs[6];
	char comm[TASK_COMM_LEN];
};
static_assert(offsetof(ftrace_raw_block_split, rwbs) == 32 && offsetof(ftrace_raw_block_split, comm) == 38);

// Holds two places: dev and sector for where the I/O goes now, old_dev and old_sector for where it
// was aimed before. Putting old_dev at 28 fills the gap before old_sector at 32.
struct ftrace_raw_block_remap {
	trace_entry ent;
	u32 dev;
	sector_t sector;
	unsigned int nr_sector;
	u32 old_dev;
	sector_t old_sector;
	char rwbs[6];
};
static_assert(offsetof(ftrace_raw_block_remap, old_sector) == 32 &&
	      offsetof(ftrace_raw_block_remap, rwbs) == 40);

// Reorders its arguments into the descriptor's order of type, name, offset, size and sign. The
// name is turned into a string, so the compiler does not check it against the struct.
#define BLOCK_FIELD(off, size, type, name, is_signed) {type, #name, off, size, is_signed}
// Describes the 4-byte location word, not the text; the "__data_loc" in the type tells a reader to
// follow it.
#define CMD_FIELD(off) {"__data_loc char[]", "cmd", off, 4, 0}

// The fields start at offset 12 because the common header, listed separately by fill_format, takes
// the first 12 bytes. The same holds for each table below.
const ftrace_event_field_desc rq_with_error_fields[] = {
	BLOCK_FIELD(12, 4, "dev_t", dev, 0),         BLOCK_FIELD(16, 8, "sector_t", sector, 0),
	BLOCK_FIELD(24, 4, "unsigned int", nr_sector, 0), BLOCK_FIELD(28, 4, "int", errors, 1),
	BLOCK_FIELD(32, 6, "char[6]", rwbs, 1),      CMD_FIELD(40),
};
const ftrace_event_field_desc rq_fields[] = {
	BLOCK_FIELD(12, 4, "dev_t", dev, 0),         BLOCK_FIELD(16, 8, "sector_t", sector, 0),
	BLOCK_FIELD(24, 4, "unsigned int", nr_sector, 0), BLOCK_FIELD(28, 4, "unsigned int", bytes, 0),
	BLOCK_FIELD(32, 6, "char[6]", rwbs, 1),      BLOCK_FIELD(38, 16, "char[TASK_COMM_LEN]", comm, 1),
	CMD_FIELD(56),
};
const ftrace_event_field_desc bio_fields[] = {
	BLOCK_FIELD(12, 4, "dev_t", dev, 0), BLOCK_FIELD(16, 8, "sector_t", sector, 0),
	BLOCK_FIELD(24, 4, "unsigned int", nr_sector, 0), BLOCK_FIELD(28, 6, "char[6]", rwbs, 1),
	BLOCK_FIELD(34, 16, "char[TASK_COMM_LEN]", comm, 1),
};
// Has the same offsets and sizes as bio_fields and describes the same record. Only the type text
// of nr_sector differs, "unsigned" against "unsigned int", and that text is what the table exists
// to keep.
const ftrace_event_field_desc frontmerge_fields[] = {
	BLOCK_FIELD(12, 4, "dev_t", dev, 0), BLOCK_FIELD(16, 8, "sector_t", sector, 0),
	BLOCK_FIELD(24, 4, "unsigned", nr_sector, 0), BLOCK_FIELD(28, 6, "char[6]", rwbs, 1),
	BLOCK_FIELD(34, 16, "char[TASK_COMM_LEN]", comm, 1),
};
const ftrace_event_field_desc bio_complete_fields[] = {
	BLOCK_FIELD(12, 4, "dev_t", dev, 0),     BLOCK_FIELD(16, 8, "sector_t", sector, 0),
	BLOCK_FIELD(24, 4, "unsigned", nr_sector, 0), BLOCK_FIELD(28, 4, "int", error, 1),
	BLOCK_FIELD(32, 6, "char[6]", rwbs, 1),
};
const ftrace_event_field_desc plug_fields[] = {
	BLOCK_FIELD(12, 16, "char[TASK_COMM_LEN]", comm, 1),
};
const ftrace_event_field_desc unplug_fields[] = {
	BLOCK_FIELD(12, 4, "int", nr_rq, 1),
	BLOCK_FIELD(16, 16, "char[TASK_COMM_LEN]", comm, 1),
};
const ftrace_event_field_desc split_fields[] = {
	BLOCK_FIELD(12, 4, "dev_t", dev, 0),     BLOCK_FIELD(16, 8, "sector_t", sector, 0),
	BLOCK_FIELD(24, 8, "sector_t", new_sector, 0), BLOCK_FIELD(32, 6, "char[6]", rwbs, 1),
	BLOCK_FIELD(38, 16, "char[TASK_COMM_LEN]", comm, 1),
};
const ftrace_event_field_desc remap_fields[] = {
	BLOCK_FIELD(12, 4, "dev_t", dev, 0),          BLOCK_FIELD(16, 8, "sector_t", sector, 0),
	BLOCK_FIELD(24, 4, "unsigned int", nr_sector, 0), BLOCK_FIELD(28, 4, "dev_t", old_dev, 0),
	BLOCK_FIELD(32, 8, "sector_t", old_sector, 0), BLOCK_FIELD(40, 6, "char[6]", rwbs, 1),
};

#undef CMD_FIELD
#undef BLOCK_FIELD

// Returns int so that the value matches the "%d" in the print formats. A dev of 0x800001 splits
// into major 8 and minor 1.
int dev_major(u32 dev) { return (int)MAJOR(dev); }
int dev_minor(u32 dev) { return (int)MINOR(dev); }

// Copies the full fixed size, so comm must be an array of TASK_COMM_LEN bytes; the name is that of
// the task running the probe.
void copy_comm(char *comm) { memcpy(comm, current->comm, TASK_COMM_LEN); }

// Request events: a pass-through request records no position but its byte count and command.
template <typename Rec>
void rq_position(Rec *entry, request *rq)
{
	// Fills the fields that both request records have in common. Rec needs members named dev,
	// sector, nr_sector and rwbs, of whatever offset.
	entry->dev = rq_dev(rq);
	entry->sector = blk_pc_request(rq) ? 0 : blk_rq_pos(rq);
	entry->nr_sector = blk_pc_request(rq) ? 0 : blk_rq_sectors(rq);
	blk_fill_rwbs_rq(entry->rwbs, rq);
}

// Common body of the abort, requeue and complete probes. The record is reserved with the text's
// room added to its fixed size, filled in place, and then committed.
void rq_with_error_record(ftrace_event_call *call, request *rq)
{
	// Computed once and used twice, for the reservation and for the location word. The two must
	// agree, or a reader would be sent past the text or stop short of it.
	size_t room = cmd_room(rq);
	event_write<ftrace_raw_block_rq_with_error> w(call, sizeof(ftrace_raw_block_rq_with_error) + room);
	auto *entry = w.rec;
	if (!entry)
		return;
	rq_position(entry, rq);
	entry->errors = rq->errors;
	// The text begins at sizeof(*entry), the same offset that is handed to event_str_loc below.
	char *cmd = (char *)entry + sizeof(*entry);
	blk_dump_cmd(cmd, rq);
	entry->__data_loc_cmd = event_str_loc(sizeof(*entry), room);
	w.commit();
}

// Turns a stored record back into a line. Three events share it, so the call is passed in for
// event_output_record and event_output_printf.
print_line_t rq_with_error_output(trace_iterator *iter, ftrace_event_call *call)
{
	auto *f = event_output_record<ftrace_raw_block_rq_with_error>(iter, call);
	if (!f)
		return TRACE_TYPE_UNHANDLED;
	// This format and its argument order are repeated as text in the event definitions below, for
	// tools that decode raw records; a change to one needs the same change in the other.
	return event_output_printf(iter, call, "%d,%d %s (%s) %llu + %u [%d]", dev_major(f->dev),
				   dev_minor(f->dev), f->rwbs, event_get_str(f, f->__data_loc_cmd),
				   (unsigned long long)f->sector, f->nr_sector, f->errors);
}

void rq_record(ftrace_event_call *call, request *rq)
{
	size_t room = cmd_room(rq);
	event_write<ftrace_raw_block_rq> w(call, sizeof(ftrace_raw_block_rq) + room);
	auto *entry = w.rec;
	if (!entry)
		return;
	rq_position(entry, rq);
	// The counterpart of rq_position: an ordinary request has its size in nr_sector and shows 0
	// here, a pass-through request the reverse.
	entry->bytes = blk_pc_request(rq) ? blk_rq_bytes(rq) : 0;
	copy_comm(entry->comm);
	char *cmd = (char *)entry + sizeof(*entry);
	blk_dump_cmd(cmd, rq);
	entry->__data_loc_cmd = event_str_loc(sizeof(*entry), room);
	w.commit();
}

print_line_t rq_output(trace_iterator *iter, ftrace_event_call *call)
{
	auto *f = event_output_record<ftrace_raw_block_rq>(iter, call);
	if (!f)
		return TRACE_TYPE_UNHANDLED;
	return event_output_printf(iter, call, "%d,%d %s %u (%s) %llu + %u [%s]", dev_major(f->dev),
				   dev_minor(f->dev), f->rwbs, f->bytes,
				   event_get_str(f, f->__data_loc_cmd), (unsigned long long)f->sector,
				   f->nr_sector, f->comm);
}

// Bio events; without a bio (a pass-through allocation) everything but the name is 0.
void bio_record(ftrace_event_call *call, bio *b)
{
	event_write<ftrace_raw_block_bio> w(call);
	auto *entry = w.rec;
	if (!entry)
		return;
	entry->dev = bio_dev(b);
	entry->sector = b ? b->bi_sector : 0;
	// Converts bytes to 512-byte sectors, so 4096 bytes become 8.
	entry->nr_sector = b ? b->bi_size >> 9 : 0;
	// Without a bio there is no operation to show, whatever the direction asked for.
	blk_fill_rwbs(entry->rwbs, b ? (u32)b->bi_rw : 0, b ? (int)b->bi_size : 0);
	copy_comm(entry->comm);
	w.commit();
}

print_line_t bio_output(trace_iterator *iter, ftrace_event_call *call)
{
	auto *f = event_output_record<ftrace_raw_block_bio>(iter, call);
	if (!f)
		return TRACE_TYPE_UNHANDLED;
	return event_output_printf(iter, call, "%d,%d %s %llu + %u [%s]", dev_major(f->dev),
				   dev_minor(f->dev), f->rwbs, (unsigned long long)f->sector,
				   f->nr_sector, f->comm);
}

void unplug_record(ftrace_event_call *call, request_queue *q)
{
	event_write<ftrace_raw_block_unplug> w(call);
	auto *entry = w.rec;
	if (!entry)
		return;
	// Adds the queue's two request counters, so the event shows one total and not how it divides.
	entry->nr_rq = q->rq.count[0] + q->rq.count[1];
	copy_comm(entry->comm);
	w.commit();
}

print_line_t unplug_output(trace_iterator *iter, ftrace_event_call *call)
{
	auto *f = event_output_record<ftrace_raw_block_unplug>(iter, call);
	if (!f)
		return TRACE_TYPE_UNHANDLED;
	return event_output_printf(iter, call, "[%s] %d", f->comm, f->nr_rq);
}

// --- probes, one per event ---

void ftrace_raw_event_block_rq_abort(request_queue *, request *rq) { rq_with_error_record(&event_block_rq_abort, rq); }
// The probes take the argument lists of their tracepoints and drop what is not recorded. All they
// add is the event's own descriptor, which tells apart records of the same shape.
void ftrace_raw_event_block_rq_requeue(request_queue *, request *rq) { rq_with_error_record(&event_block_rq_requeue, rq); }
void ftrace_raw_event_block_rq_complete(request_queue *, request *rq) { rq_with_error_record(&event_block_rq_complete, rq); }
void ftrace_raw_event_block_rq_insert(request_queue *, request *rq) { rq_record(&event_block_rq_insert, rq); }
void ftrace_raw_event_block_rq_issue(request_queue *, request *rq) { rq_record(&event_block_rq_issue, rq); }
void ftrace_raw_event_block_bio_bounce(request_queue *, bio *b) { bio_record(&event_block_bio_bounce, b); }
void ftrace_raw_event_block_bio_backmerge(request_queue *, bio *b) { bio_record(&event_block_bio_backmerge, b); }
void ftrace_raw_event_block_bio_frontmerge(request_queue *, bio *b) { bio_record(&event_block_bio_frontmerge, b); }
void ftrace_raw_event_block_bio_queue(request_queue *, bio *b) { bio_record(&event_block_bio_queue, b); }
// The last argument, the direction asked for, is dropped: the letters come from the bio alone, so
// a null bio shows as 'N'.
void ftrace_raw_event_block_getrq(request_queue *, bio *b, int) { bio_record(&event_block_getrq, b); }
void ftrace_raw_event_block_sleeprq(request_queue *, bio *b, int) { bio_record(&event_block_sleeprq, b); }
void ftrace_raw_event_block_unplug_timer(request_queue *q) { unplug_record(&event_block_unplug_timer, q); }
void ftrace_raw_event_block_unplug_io(request_queue *q) { unplug_record(&event_block_unplug_io, q); }

// The error field has no source among the event's arguments: it is recorded as 0.
void ftrace_raw_event_block_bio_complete(request_queue *, bio *b)
{
	event_write<ftrace_raw_block_bio_complete> w(&event_block_bio_complete);
	auto *entry = w.rec;
	if (!entry)
		return;
	entry->dev = bio_dev(b);
	// Reads the bio directly, so unlike bio_record this probe needs a bio that is not null.
	entry->sector = b->bi_sector;
	entry->nr_sector = b->bi_size >> 9;
	entry->error = 0;
	blk_fill_rwbs(entry->rwbs, (u32)b->bi_rw, (int)b->bi_size);
	w.commit();
}

print_line_t ftrace_raw_output_block_bio_complete(trace_iterator *iter, int)
{
	auto *f = event_output_record<ftrace_raw_block_bio_complete>(iter, &event_block_bio_complete);
	if (!f)
		return TRACE_TYPE_UNHANDLED;
	return event_output_printf(iter, &event_block_bio_complete, "%d,%d %s %llu + %u [%d]",
				   dev_major(f->dev), dev_minor(f->dev), f->rwbs,
				   (unsigned long long)f->sector, f->nr_sector, f->error);
}

void ftrace_raw_event_block_plug(request_queue *)
{
	event_write<ftrace_raw_block_plug> w(&event_block_plug);
	auto *entry = w.rec;
	if (!entry)
		return;
	copy_comm(entry->comm);
	w.commit();
}

print_line_t ftrace_raw_output_block_plug(trace_iterator *iter, int)
{
	auto *f = event_output_record<ftrace_raw_block_plug>(iter, &event_block_plug);
	if (!f)
		return TRACE_TYPE_UNHANDLED;
	return event_output_printf(iter, &event_block_plug, "[%s]", f->comm);
}

// Records the bio's present start and the sector it is split at, printed as "start / split". The
// letters and the task name are taken as in the other bio events.
void ftrace_raw_event_block_split(request_queue *, bio *b, unsigned int new_sector)
{
	event_write<ftrace_raw_block_split> w(&event_block_split);
	auto *entry = w.rec;
	if (!entry)
		return;
	entry->dev = bio_dev(b);
	entry->sector = b->bi_sector;
	entry->new_sector = new_sector;
	blk_fill_rwbs(entry->rwbs, (u32)b->bi_rw, (int)b->bi_size);
	copy_comm(entry->comm);
	w.commit();
}

print_line_t ftrace_raw_output_block_split(trace_iterator *iter, int)
{
	auto *f = event_output_record<ftrace_raw_block_split>(iter, &event_block_split);
	if (!f)
		return TRACE_TYPE_UNHANDLED;
	return event_output_printf(iter, &event_block_split, "%d,%d %s %llu / %llu [%s]",
				   dev_major(f->dev), dev_minor(f->dev), f->rwbs,
				   (unsigned long long)f->sector, (unsigned long long)f->new_sector,
				   f->comm);
}

// Takes plain values rather than a bio or a request, which lets both remap probes use it; each
// works out its own letters first.
void remap_record(ftrace_event_call *call, u32 dev, sector_t sector, unsigned int nr_sector,
		  u32 old_dev, sector_t old_sector, const char *rwbs)
{
	event_write<ftrace_raw_block_remap> w(call);
	auto *entry = w.rec;
	if (!entry)
		return;
	entry->dev = dev;
	entry->sector = sector;
	entry->nr_sector = nr_sector;
	entry->old_dev = old_dev;
	entry->old_sector = old_sector;
	// Copies all six bytes however short the text is, so the argument must point to a full
	// char[6].
	memcpy(entry->rwbs, rwbs, sizeof(entry->rwbs));
	w.commit();
}

print_line_t remap_output(trace_iterator *iter, ftrace_event_call *call)
{
	auto *f = event_output_record<ftrace_raw_block_remap>(iter, call);
	if (!f)
		return TRACE_TYPE_UNHANDLED;
	return event_output_printf(iter, call, "%d,%d %s %llu + %u <- (%d,%d) %llu", dev_major(f->dev),
				   dev_minor(f->dev), f->rwbs, (unsigned long long)f->sector,
				   f->nr_sector, dev_major(f->old_dev), dev_minor(f->old_dev),
				   (unsigned long long)f->old_sector);
}

// The bio already carries its new place when this runs, so dev and from, the arguments, are the
// old one. They are printed after the "<-".
void ftrace_raw_event_block_remap(request_queue *, bio *b, u32 dev, sector_t from)
{
	char rwbs[6];
	blk_fill_rwbs(rwbs, (u32)b->bi_rw, (int)b->bi_size);
	remap_record(&event_block_remap, bio_dev(b), b->bi_sector, b->bi_size >> 9, dev, from, rwbs);
}

// The same for a request: its current disk and position are the new place, the arguments the old.
void ftrace_raw_event_block_rq_remap(request_queue *, request *rq, u32 dev, sector_t from)
{
	char rwbs[6];
	blk_fill_rwbs_rq(rwbs, rq);
	remap_record(&event_block_rq_remap, rq_dev(rq), blk_rq_pos(rq), blk_rq_sectors(rq), dev,
		     from, rwbs);
}

}  // namespace

extern "C" {

// A device number as major and minor, written the way tools that read format files expect.
#define DEV_MAJOR_MINOR(f) "((unsigned int) ((REC->" f ") >> 20)), ((unsigned int) ((REC->" f ") & ((1U << 20) - 1))), "
// Ends in a comma and a space, so the argument text that follows is simply joined on by string
// concatenation.
#define MM DEV_MAJOR_MINOR("dev")
// Each of these argument lists must follow the order of the conversions in the format it is used
// with. The device takes two of them, major and minor, and __get_str(cmd) resolves the location
// word.
#define RQ_ERR_ARGS MM "REC->rwbs, __get_str(cmd), (unsigned long long)REC->sector, REC->nr_sector, REC->errors"
#define RQ_ARGS MM "REC->rwbs, REC->bytes, __get_str(cmd), (unsigned long long)REC->sector, REC->nr_sector, REC->comm"
#define BIO_ARGS MM "REC->rwbs, (unsigned long long)REC->sector, REC->nr_sector, REC->comm"
#define REMAP_ARGS MM "REC->rwbs, (unsigned long long)REC->sector, REC->nr_sector, " DEV_MAJOR_MINOR("old_dev") "(unsigned long long)REC->old_sector"

// Events that share an output function name it here. The three plain DEFINE_TRACE_EVENT entries,
// split, plug and bio_complete, are those with an ftrace_raw_output_ function of their own above.
DEFINE_TRACE_EVENT_PRINTED_BY(block, block_rq_remap, remap_fields, "%d,%d %s %llu + %u <- (%d,%d) %llu",
			      REMAP_ARGS, remap_output)
DEFINE_TRACE_EVENT_PRINTED_BY(block, block_remap, remap_fields, "%d,%d %s %llu + %u <- (%d,%d) %llu",
			      REMAP_ARGS, remap_output)
DEFINE_TRACE_EVENT(block, block_split, split_fields, "%d,%d %s %llu / %llu [%s]",
		   MM "REC->rwbs, (unsigned long long)REC->sector, (unsigned long long)REC->new_sector, REC->comm")
DEFINE_TRACE_EVENT_PRINTED_BY(block, block_unplug_io, unplug_fields, "[%s] %d",
			      "REC->comm, REC->nr_rq", unplug_output)
DEFINE_TRACE_EVENT_PRINTED_BY(block, block_unplug_timer, unplug_fields, "[%s] %d",
			      "REC->comm, REC->nr_rq", unplug_output)
DEFINE_TRACE_EVENT(block, block_plug, plug_fields, "[%s]", "REC->comm")
DEFINE_TRACE_EVENT_PRINTED_BY(block, block_sleeprq, bio_fields, "%d,%d %s %llu + %u [%s]", BIO_ARGS,
			      bio_output)
DEFINE_TRACE_EVENT_PRINTED_BY(block, block_getrq, bio_fields, "%d,%d %s %llu + %u [%s]", BIO_ARGS,
			      bio_output)
DEFINE_TRACE_EVENT_PRINTED_BY(block, block_bio_queue, bio_fields, "%d,%d %s %llu + %u [%s]", BIO_ARGS,
			      bio_output)
DEFINE_TRACE_EVENT_PRINTED_BY(block, block_bio_frontmerge, frontmerge_fields, "%d,%d %s %llu + %u [%s]",
			      BIO_ARGS, bio_output)
DEFINE_TRACE_EVENT_PRINTED_BY(block, block_bio_backmerge, bio_fields, "%d,%d %s %llu + %u [%s]",
			      BIO_ARGS, bio_output)
DEFINE_TRACE_EVENT(block, block_bio_complete, bio_complete_fields, "%d,%d %s %llu + %u [%d]",
		   MM "REC->rwbs, (unsigned long long)REC->sector, REC->nr_sector, REC->error")
DEFINE_TRACE_EVENT_PRINTED_BY(block, block_bio_bounce, bio_fields, "%d,%d %s %llu + %u [%s]", BIO_ARGS,
			      bio_output)
DEFINE_TRACE_EVENT_PRINTED_BY(block, block_rq_complete, rq_with_error_fields, "%d,%d %s (%s) %llu + %u [%d]",
			      RQ_ERR_ARGS, rq_with_error_output)
DEFINE_TRACE_EVENT_PRINTED_BY(block, block_rq_requeue, rq_with_error_fields, "%d,%d %s (%s) %llu + %u [%d]",
			      RQ_ERR_ARGS, rq_with_error_output)
DEFINE_TRACE_EVENT_PRINTED_BY(block, block_rq_issue, rq_fields, "%d,%d %s %u (%s) %llu + %u [%s]",
			      RQ_ARGS, rq_output)
DEFINE_TRACE_EVENT_PRINTED_BY(block, block_rq_insert, rq_fields, "%d,%d %s %u (%s) %llu + %u [%s]",
			      RQ_ARGS, rq_output)
DEFINE_TRACE_EVENT_PRINTED_BY(block, block_rq_abort, rq_with_error_fields, "%d,%d %s (%s) %llu + %u [%d]",
			      RQ_ERR_ARGS, rq_with_error_output)

#undef MM
#undef RQ_ERR_ARGS
#undef RQ_ARGS
#undef BIO_ARGS
#undef REMAP_ARGS

}  // extern "C"
