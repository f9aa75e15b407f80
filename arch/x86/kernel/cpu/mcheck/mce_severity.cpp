// Grading a machine-check bank status: one ordered table of rules, the first that matches gives
// the grade and a short message.
#include "mce_internal.h"

#include <asm/mce.h>
#include <quorv/fs.h>
#include <quorv/kernel.h>
#include <quorv/panic.h>
#include <quorv/seq_file.h>

// Set at the first CPU's set-up when the processor supports software error recovery.
int mce_ser;

namespace {
enum ser_rule : u8 { ANY_SER = 0, SER_REQUIRED = 1, NO_SER = 2 };
enum context : u8 { ANY_CONTEXT = 0, IN_KERNEL = 1, IN_USER = 2 };

// A rule matches when the status bits under mask equal result, the mcgstatus bits under mcgmask
// equal mcgres, and ser and context hold. A zero mask with a zero result sets no condition.
struct severity {
	u64 mask;
	u64 result;
	u8 sev;
	u8 mcgmask;
	u8 mcgres;
	u8 ser;
	u8 context;
	// Written by mce_severity and by the coverage file, which is why the table cannot be const.
	u8 covered;
	const char *msg;
};

constexpr u64 VAL = MCI_STATUS_VAL, OVER = MCI_STATUS_OVER, UC = MCI_STATUS_UC, EN = MCI_STATUS_EN,
	      PCC = MCI_STATUS_PCC, S = MCI_STATUS_S, AR = MCI_STATUS_AR;
constexpr u8 RIPV = MCG_STATUS_RIPV, EIPV = MCG_STATUS_EIPV, MCIP = MCG_STATUS_MCIP;

constexpr severity rule(u64 mask, u64 result, u8 sev, const char *msg, u8 ser = ANY_SER,
			u8 context = ANY_CONTEXT, u8 mcgmask = 0, u8 mcgres = 0)
{
	return {mask, result, sev, mcgmask, mcgres, ser, context, 0, msg};
}

// Order is part of the meaning, since later rules rely on earlier ones having taken their cases.
// With mce_ser set, a valid, enabled status with UC, S and low bits 0x00c5, RIPV and MCIP set,
// passes the earlier rules and matches memory scrubbing: 0x00c5 & 0xfff0 is 0xc0. With OVER also
// set it falls through to "Action optional with lost events".
severity severities[] = {
	rule(VAL, 0, MCE_NO_SEVERITY, "Invalid"),
	rule(EN, 0, MCE_NO_SEVERITY, "Not enabled"),
	rule(PCC, PCC, MCE_PANIC_SEVERITY, "Processor context corrupt"),
	rule(0, 0, MCE_PANIC_SEVERITY, "MCIP not set in MCA handler", ANY_SER, ANY_CONTEXT, MCIP, 0),
	rule(0, 0, MCE_PANIC_SEVERITY, "Neither restart nor error IP", ANY_SER, ANY_CONTEXT, RIPV | EIPV, 0),
	rule(0, 0, MCE_PANIC_SEVERITY, "In kernel and no restart IP", ANY_SER, IN_KERNEL, RIPV, 0),
	rule(UC, 0, MCE_KEEP_SEVERITY, "Corrected error", NO_SER),
	rule(OVER | UC | EN, UC, MCE_SOME_SEVERITY, "Spurious not enabled", SER_REQUIRED),
	rule(UC | S | AR, UC, MCE_KEEP_SEVERITY, "Uncorrected no action required", SER_REQUIRED),
	rule(OVER | UC | S | AR, UC | AR, MCE_PANIC_SEVERITY, "Illegal combination (UCNA with AR=1)",
	     SER_REQUIRED),
	rule(S, 0, MCE_KEEP_SEVERITY, "Non signalled machine check", SER_REQUIRED),
	rule(OVER | UC | S | AR, OVER | UC | S | AR, MCE_PANIC_SEVERITY, "Action required with lost events",
	     SER_REQUIRED),
	rule(OVER | UC | S | AR, UC | S | AR, MCE_PANIC_SEVERITY, "Action required; unknown MCACOD",
	     SER_REQUIRED),
	rule(OVER | UC | S | AR | 0xfff0, UC | S | 0xc0, MCE_AO_SEVERITY,
	     "Action optional: memory scrubbing error", SER_REQUIRED),
	rule(OVER | UC | S | AR | 0xffff, UC | S | 0x17a, MCE_AO_SEVERITY,
	     "Action optional: last level cache writeback error", SER_REQUIRED),
	rule(OVER | UC | S | AR, UC | S, MCE_SOME_SEVERITY, "Action optional unknown MCACOD", SER_REQUIRED),
	rule(OVER | UC | S | AR, OVER | UC | S, MCE_SOME_SEVERITY, "Action optional with lost events",
	     SER_REQUIRED),
	rule(OVER | UC, OVER | UC, MCE_PANIC_SEVERITY, "Overflowed uncorrected"),
	rule(UC, UC, MCE_UC_SEVERITY, "Uncorrected"),
	rule(0, 0, MCE_SOME_SEVERITY, "No match"),  // always matches: ends the walk
};

// User mode only when the error IP is valid and points into ring 3.
u8 error_context(const mce *m)
{
	// The low two bits of cs are the privilege level: 0x33 gives 3, user; 0x10 gives 0, kernel. An
	// unknown or zero ip counts as kernel, the stricter choice.
	if ((m->mcgstatus & MCG_STATUS_EIPV) && m->ip && (m->cs & 3) == 3)
		return IN_USER;
	return IN_KERNEL;
}

bool ser_holds(u8 ser)
{
	if (ser == SER_REQUIRED)
		return mce_ser;
	if (ser == NO_SER)
		return !mce_ser;
	return true;
}
}  // namespace

// Grades one bank from m->status and the global m->mcgstatus; msg may be null. The message is the
// matching rule's even when the grade is raised afterwards.
extern "C" int mce_severity(mce *m, int tolerant, const char **msg)
{
	u8 ctx = error_context(m);
	for (severity &s : severities) {
		if ((m->status & s.mask) != s.result || (m->mcgstatus & s.mcgmask) != s.mcgres)
			continue;
		if (!ser_holds(s.ser) || (s.context && s.context != ctx))
			continue;
		if (msg)
			*msg = s.msg;
		// Marked before the grade is raised, so coverage tells which rule matched, not which grade
		// was returned.
		s.covered = 1;
		// Relies on the numeric order of the grades. An uncorrected error in the kernel becomes a
		// panic at tolerant 0, but stays MCE_UC_SEVERITY at tolerant 1 unless panic_on_oops is
		// set. In user context the table's grade stands.
		if (s.sev >= MCE_UC_SEVERITY && ctx == IN_KERNEL && (panic_on_oops || tolerant < 1))
			return MCE_PANIC_SEVERITY;
		return s.sev;
	}
	return MCE_SOME_SEVERITY;  // not reached: the last rule matches everything
}

// ---- which rules have matched: the coverage file ----

namespace {
void *coverage_start(seq_file *, loff_t *pos)
{
	// The file position is a rule index, not a byte offset; null past the last rule ends the
	// listing.
	return *pos < (loff_t)ARRAY_SIZE(severities) ? &severities[*pos] : nullptr;
}

void *coverage_next(seq_file *m, void *, loff_t *pos)
{
	++*pos;
	return coverage_start(m, pos);
}

// Empty because coverage_start takes no lock or reference.
void coverage_stop(seq_file *, void *) {}

int coverage_show(seq_file *m, void *v)
{
	const severity *s = static_cast<const severity *>(v);
	seq_printf(m, "%d\t%s\n", s->covered, s->msg);
	return 0;
}

const seq_operations coverage_seq_ops = {
	.start = coverage_start,
	.stop = coverage_stop,
	.next = coverage_next,
	.show = coverage_show,
};

int coverage_open(inode *, file *f) { return seq_open(f, &coverage_seq_ops); }

ssize_t coverage_write(file *, const char __user *, size_t count, loff_t *)
{
	// What was written is never read; returning the full count keeps the writer from retrying the
	// rest.
	for (severity &s : severities)
		s.covered = 0;
	return count;
}
}  // namespace

extern "C" const file_operations severities_coverage_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = coverage_write,
	.open = coverage_open,
	.release = seq_release,
};
