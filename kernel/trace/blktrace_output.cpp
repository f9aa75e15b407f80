// The "blk" tracer: block trace records in the tracing core's buffer, printed as text lines
// (plain, or classic with CPU, time and pid) or in the channel's binary form.
#include "blktrace_internal.h"
#include "trace.h"

#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/kdev_t.h>
#include <quorv/math64.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/seq_file.h>
#include <quorv/time.h>

namespace {

// Turns block trace records from the tracing core's buffer into text or binary output. Both text
// forms go through print_one_line, which writes a prefix and then lets the what2act table choose
// the printer for the rest. The tracer's own print_line handles a record only while the classic
// option is set; otherwise it declines and the core uses the event's printers. The trace_seq calls
// return 0 when the output is full, and the printers pass that 0 up until it becomes a
// partial-line result. Starting and stopping the tracer just flips blk_tracer_enabled.
enum { TRACE_BLK_OPT_CLASSIC = 0x1 };

// The empty entry ends the list.
tracer_opt blk_tracer_opts[] = {
	{"blk_classic", TRACE_BLK_OPT_CLASSIC},
	{},
};
tracer_flags blk_tracer_flags = {.val = 0, .opts = blk_tracer_opts};

// The core's entry header lies over the first fields of the record, so one pointer serves as both.
// Fields under that header do not hold their channel values here.
const blk_io_trace *te_blk_io_trace(const trace_entry *ent) { return (const blk_io_trace *)ent; }
// The payload follows directly after the fixed record.
const void *pdu_start(const trace_entry *ent) { return te_blk_io_trace(ent) + 1; }
u64 t_sector(const trace_entry *ent) { return te_blk_io_trace(ent)->sector; }
// Bytes to 512-byte sectors: 4096 gives 8. Anything below 512 gives 0, which the printers treat as
// no range.
unsigned int t_sec(const trace_entry *ent) { return te_blk_io_trace(ent)->bytes >> 9; }
int t_error(const trace_entry *ent) { return te_blk_io_trace(ent)->error; }
bool t_pc(const trace_entry *ent) { return te_blk_io_trace(ent)->action & BLK_TC_ACT(BLK_TC_PC); }

// The payload number is stored big-endian, hence the swap; memcpy avoids relying on its alignment.
u64 get_pdu_int(const trace_entry *ent)
{
	u64 v;
	__builtin_memcpy(&v, pdu_start(ent), sizeof(v));
	return __builtin_bswap64(v);
}

// Writes at most five letters and the final zero, which is why callers pass six bytes. A
// synchronous write gives "WS", a synchronous metadata read with data "RSM".
void fill_rwbs(char *rwbs, const blk_io_trace *t)
{
	int i = 0;
	u32 tc = t->action >> BLK_TC_SHIFT;
	if (t->action == BLK_TN_MESSAGE) {
		rwbs[i++] = 'N';
	} else {
		// Discard is tested before write, so a record with both bits shows "D".
		if (tc & BLK_TC_DISCARD)
			rwbs[i++] = 'D';
		else if (tc & BLK_TC_WRITE)
			rwbs[i++] = 'W';
		else if (t->bytes)
			rwbs[i++] = 'R';
		else
			rwbs[i++] = 'N';
		if (tc & BLK_TC_AHEAD)
			rwbs[i++] = 'A';
		if (tc & BLK_TC_BARRIER)
			rwbs[i++] = 'B';
		if (tc & BLK_TC_SYNC)
			rwbs[i++] = 'S';
		if (tc & BLK_TC_META)
			rwbs[i++] = 'M';
	}
	rwbs[i] = '\0';
}

// The line's prefix: device, action and flag letters.
int blk_log_action(trace_iterator *iter, const char *act)
{
	char rwbs[6];
	const blk_io_trace *t = te_blk_io_trace(iter->ent);
	fill_rwbs(rwbs, t);
	return trace_seq_printf(&iter->seq, "%3d,%-3d %2s %3s ", MAJOR(t->device), MINOR(t->device), act,
				rwbs);
}

// The classic prefix carries the CPU, the time and the pid as well.
int blk_log_action_classic(trace_iterator *iter, const char *act)
{
	char rwbs[6];
	const blk_io_trace *t = te_blk_io_trace(iter->ent);
	fill_rwbs(rwbs, t);
	// do_div divides its argument in place and returns the remainder, so it works on a copy.
	// 1500000000 ns leaves ts at 1 and a remainder of 500000000.
	u64 ts = iter->ts;
	unsigned long nsec_rem = do_div(ts, NSEC_PER_SEC);
	return trace_seq_printf(&iter->seq, "%3d,%-3d %2d %5d.%09lu %5u %2s %3s ", MAJOR(t->device),
				MINOR(t->device), iter->cpu, (int)ts, nsec_rem, t->pid, act, rwbs);
}

// "(" and the bytes up to one zero past the last non-zero one, with " ..) " when cut short.
int blk_log_dump_pdu(trace_seq *s, const trace_entry *ent)
{
	// No payload counts as success with nothing printed.
	int pdu_len = te_blk_io_trace(ent)->pdu_len;
	if (!pdu_len)
		return 1;
	const unsigned char *pdu = (const unsigned char *)pdu_start(ent);
	// Finds the last non-zero byte, then steps one past it. For 12 00 00 00 end becomes 1 and the
	// output is "(12 00 ..) ". For 12 34 end becomes 2, which the loop never reaches, so the dump
	// is complete and closes with ") ".
	int end = pdu_len - 1;
	while (end >= 0 && !pdu[end])
		end--;
	end++;
	if (!trace_seq_putc(s, '('))
		return 0;
	for (int i = 0; i < pdu_len; i++) {
		if (!trace_seq_printf(s, "%s%02x", i == 0 ? "" : " ", pdu[i]))
			return 0;
		if (i == end && end != pdu_len - 1)
			return trace_seq_puts(s, " ..) ");
	}
	return trace_seq_puts(s, ") ");
}

// A packet command has no sector range to show, so its byte count and payload are printed. Other
// records show sector and length, or just the command name when they cover no whole sector.
int blk_log_generic(trace_seq *s, const trace_entry *ent)
{
	char cmd[TASK_COMM_LEN];
	trace_find_cmdline(ent->pid, cmd);
	if (t_pc(ent)) {
		if (!trace_seq_printf(s, "%u ", te_blk_io_trace(ent)->bytes) || !blk_log_dump_pdu(s, ent))
			return 0;
		return trace_seq_printf(s, "[%s]\n", cmd);
	}
	if (t_sec(ent))
		return trace_seq_printf(s, "%llu + %u [%s]\n", (unsigned long long)t_sector(ent),
					t_sec(ent), cmd);
	return trace_seq_printf(s, "[%s]\n", cmd);
}

// The last column is the error in place of the command name. Without a length the sector is still
// printed.
int blk_log_with_error(trace_seq *s, const trace_entry *ent)
{
	if (t_pc(ent)) {
		if (!blk_log_dump_pdu(s, ent))
			return 0;
		return trace_seq_printf(s, "[%d]\n", t_error(ent));
	}
	if (t_sec(ent))
		return trace_seq_printf(s, "%llu + %u [%d]\n", (unsigned long long)t_sector(ent),
					t_sec(ent), t_error(ent));
	return trace_seq_printf(s, "%llu [%d]\n", (unsigned long long)t_sector(ent), t_error(ent));
}

int blk_log_plug(trace_seq *s, const trace_entry *ent)
{
	char cmd[TASK_COMM_LEN];
	trace_find_cmdline(ent->pid, cmd);
	return trace_seq_printf(s, "[%s]\n", cmd);
}

int blk_log_unplug(trace_seq *s, const trace_entry *ent)
{
	char cmd[TASK_COMM_LEN];
	trace_find_cmdline(ent->pid, cmd);
	return trace_seq_printf(s, "[%s] %llu\n", cmd, (unsigned long long)get_pdu_int(ent));
}

int blk_log_split(trace_seq *s, const trace_entry *ent)
{
	char cmd[TASK_COMM_LEN];
	trace_find_cmdline(ent->pid, cmd);
	return trace_seq_printf(s, "%llu / %llu [%s]\n", (unsigned long long)t_sector(ent),
				(unsigned long long)get_pdu_int(ent), cmd);
}

// The payload holds the source device and sector, both big-endian; the record's own sector is
// where the request went.
int blk_log_remap(trace_seq *s, const trace_entry *ent)
{
	blk_io_trace_remap r;
	__builtin_memcpy(&r, pdu_start(ent), sizeof(r));
	u32 from = __builtin_bswap32(r.device_from);
	return trace_seq_printf(s, "%llu + %u <- (%d,%d) %llu\n", (unsigned long long)t_sector(ent),
				t_sec(ent), MAJOR(from), MINOR(from),
				(unsigned long long)__builtin_bswap64(r.sector_from));
}

// The length comes from pdu_len, so the text needs no final zero.
int blk_log_msg(trace_seq *s, const trace_entry *ent)
{
	return trace_seq_putmem(s, pdu_start(ent), te_blk_io_trace(ent)->pdu_len) &&
	       trace_seq_putc(s, '\n');
}

// The index into act is long_act from print_one_line, so the short name must stay first.
struct action_text {
	const char *act[2];  // short, long
	int (*print)(trace_seq *s, const trace_entry *ent);
};
// Indexed by action code.
const action_text what2act[] = {
	{{"", ""}, nullptr},
	{{"Q", "queue"}, blk_log_generic},
	{{"M", "backmerge"}, blk_log_generic},
	{{"F", "frontmerge"}, blk_log_generic},
	{{"G", "getrq"}, blk_log_generic},
	{{"S", "sleeprq"}, blk_log_generic},
	{{"R", "requeue"}, blk_log_with_error},
	{{"D", "issue"}, blk_log_generic},
	{{"C", "complete"}, blk_log_with_error},
	{{"P", "plug"}, blk_log_plug},
	{{"U", "unplug_io"}, blk_log_unplug},
	{{"UT", "unplug_timer"}, blk_log_unplug},
	{{"I", "insert"}, blk_log_generic},
	{{"X", "split"}, blk_log_split},
	{{"B", "bounce"}, blk_log_generic},
	{{"A", "remap"}, blk_log_remap},
};

print_line_t print_one_line(trace_iterator *iter, bool classic)
{
	trace_seq *s = &iter->seq;
	const blk_io_trace *t = te_blk_io_trace(iter->ent);
	// The low half of the action is the code, the high half the category bits. Only the code can
	// index what2act.
	u32 what = t->action & ((1u << BLK_TC_SHIFT) - 1);
	int long_act = (trace_flags & TRACE_ITER_VERBOSE) ? 1 : 0;
	int (*log_action)(trace_iterator *, const char *) = classic ? blk_log_action_classic : blk_log_action;
	int ret;
	// Messages are compared by the whole action and handled first, because the notify test below
	// would reject them. Code 0 is refused there too, as its table entry has no printer.
	if (t->action == BLK_TN_MESSAGE) {
		ret = log_action(iter, long_act ? "message" : "m");
		if (ret)
			ret = blk_log_msg(s, iter->ent);
	} else if ((t->action & BLK_TC_ACT(BLK_TC_NOTIFY)) || what == 0 ||
		   what >= ARRAY_SIZE(what2act)) {
		// Process and time notes share their low codes with actions: neither is one.
		ret = trace_seq_printf(s, "Unknown action %x\n", what);
	} else {
		ret = log_action(iter, what2act[what].act[long_act]);
		if (ret)
			ret = what2act[what].print(s, iter->ent);
	}
	return ret ? TRACE_TYPE_HANDLED : TRACE_TYPE_PARTIAL_LINE;
}

print_line_t blk_trace_event_print(trace_iterator *iter, int) { return print_one_line(iter, false); }

// The channel's record form: a head with the magic and the trace time, then the record from
// its sector on.
print_line_t blk_trace_event_print_binary(trace_iterator *iter, int)
{
	trace_seq *s = &iter->seq;
	const blk_io_trace *t = te_blk_io_trace(iter->ent);
	const size_t offset = __builtin_offsetof(blk_io_trace, sector);
	// The head is built afresh because the entry header has taken the place of those fields in the
	// buffer.
	blk_io_trace old = {};
	old.magic = BLK_IO_TRACE_MAGIC | BLK_IO_TRACE_VERSION;
	old.time = iter->ts;
	if (!trace_seq_putmem(s, &old, offset))
		return TRACE_TYPE_PARTIAL_LINE;
	// One copy covers the rest of the record and the payload, which lie next to each other.
	return trace_seq_putmem(s, &t->sector, sizeof(old) - offset + t->pdu_len)
		       ? TRACE_TYPE_HANDLED
		       : TRACE_TYPE_PARTIAL_LINE;
}

print_line_t blk_tracer_print_line(trace_iterator *iter)
{
	// Unhandled makes the core fall back to the event printer, which gives the plain line.
	if (!(blk_tracer_flags.val & TRACE_BLK_OPT_CLASSIC))
		return TRACE_TYPE_UNHANDLED;
	return print_one_line(iter, true);
}

void blk_tracer_print_header(seq_file *m)
{
	if (!(blk_tracer_flags.val & TRACE_BLK_OPT_CLASSIC))
		return;
	seq_puts(m, "# DEV   CPU TIMESTAMP     PID ACT FLG\n"
		    "#  |     |     |           |   |   |\n");
}

void blk_tracer_start(trace_array *) { blk_tracer_enabled = true; }
void blk_tracer_stop(trace_array *) { blk_tracer_enabled = false; }

int blk_tracer_init(trace_array *tr)
{
	// The buffer is set before the switch goes on, so records are not directed to it while blk_tr
	// is still unset.
	blk_tr = tr;
	blk_tracer_start(tr);
	return 0;
}

void blk_tracer_reset(trace_array *tr) { blk_tracer_stop(tr); }

// The classic line carries its own context: the core's context columns go while it is on.
int blk_tracer_set_flag(u32, u32 bit, int set)
{
	if (bit == TRACE_BLK_OPT_CLASSIC) {
		if (set)
			trace_flags &= ~TRACE_ITER_CONTEXT_INFO;
		else
			trace_flags |= TRACE_ITER_CONTEXT_INFO;
	}
	return 0;
}

// The core finds these printers by the entry type, so they also serve when another tracer is
// current.
trace_event trace_blk_event = {
	.type = TRACE_BLK,
	.trace = blk_trace_event_print,
	.binary = blk_trace_event_print_binary,
};

tracer blk_tracer = {
	.name = "blk",
	.init = blk_tracer_init,
	.reset = blk_tracer_reset,
	.start = blk_tracer_start,
	.stop = blk_tracer_stop,
	.print_header = blk_tracer_print_header,
	.print_line = blk_tracer_print_line,
	.set_flag = blk_tracer_set_flag,
	.flags = &blk_tracer_flags,
};

}  // namespace

extern "C" {

int init_blk_tracer(void)
{
	// The two calls report failure in opposite ways: this one returns 0, register_tracer a
	// non-zero value.
	if (!register_ftrace_event(&trace_blk_event)) {
		pr_warning("Warning: could not register block events\n");
		return 1;
	}
	if (register_tracer(&blk_tracer) != 0) {
		pr_warning("Warning: could not register the block tracer\n");
		// Takes back the first registration, so a failure leaves neither in place.
		unregister_ftrace_event(&trace_blk_event);
		return 1;
	}
	return 0;
}
device_initcall(init_blk_tracer);

}  // extern "C"
