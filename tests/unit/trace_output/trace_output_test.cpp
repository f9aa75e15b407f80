// The text accumulator's limits, the record-type registry and the print routines that every
// record printer shares.
#include "host_kernel.h"

#include "../../../kernel/trace/trace.h"

#include <string>
#include <vector>

#include <quorv/errno.h>

namespace {

// Checks the bounded text buffer, the formatters that append to it, and the table that maps record
// numbers to their printers. Formatters write into a trace_seq, and this helper copies out its
// first len bytes for comparison. The registry keeps its contents between runs, so that test must
// end with the table as full as it found it.
std::string seq_text(const trace_seq &s) { return std::string((const char *)s.buffer, s.len); }

TEST(TraceSeq, WholeItemsOnlyAndOneByteFree)
{
	trace_seq s;
	trace_seq_init(&s);
	std::string big(4095, 'x');
	EXPECT_EQ(trace_seq_printf(&s, "%s", big.c_str()), 0);  // no room for the terminator
	EXPECT_EQ(s.len, 0u);
	big.resize(4094);
	EXPECT_EQ(trace_seq_printf(&s, "%s", big.c_str()), 1);
	EXPECT_EQ(trace_seq_putc(&s, 'y'), 1);
	EXPECT_EQ(s.len, 4095u);
	EXPECT_EQ(trace_seq_putc(&s, 'z'), 0);
	// At len 4095 even an empty string is refused.
	EXPECT_EQ(trace_seq_puts(&s, ""), 0);
	EXPECT_EQ(trace_seq_printf(&s, "a"), 0);

	trace_seq_init(&s);
	u32 v = 0x12345678;
	u8 b = 0xab;
	// Nine is eight digits plus a space; the highest byte prints first, although a little-endian
	// host stores 0x78 first.
	EXPECT_EQ(trace_seq_putmem_hex(&s, &v, sizeof(v)), 9);
	EXPECT_EQ(trace_seq_putmem_hex(&s, &b, sizeof(b)), 3);
	EXPECT_EQ(seq_text(s), "12345678 ab ");
	EXPECT_EQ(trace_seq_to_user(&s, nullptr, 0), 0);
	char out[8];
	// Each read resumes where the last stopped: 12 characters leave as 8, then 4, then -EBUSY.
	EXPECT_EQ(trace_seq_to_user(&s, out, sizeof(out)), 8);
	EXPECT_EQ(trace_seq_to_user(&s, out, sizeof(out)), 4);
	EXPECT_EQ(trace_seq_to_user(&s, out, sizeof(out)), -EBUSY);
}

TEST(TracePrint, LatencyColumnsAndFlagTables)
{
	// A zero preempt count and a lock depth of -1 print as dots, but depth 0 prints as 0: count
	// 0x1a with depth 0 ends in "1a0".
	struct Case {
		unsigned char flags, pc;
		int lock_depth;
		const char *text;
	} cases[] = {
		{0, 0, -1, "....."},
		{TRACE_FLAG_IRQS_OFF | TRACE_FLAG_NEED_RESCHED, 0x1a, 0, "dN.1a0"},
		{TRACE_FLAG_IRQS_NOSUPPORT | TRACE_FLAG_HARDIRQ, 0, 2, "X.h.2"},
		{TRACE_FLAG_SOFTIRQ, 0, -1, "..s.."},
		{TRACE_FLAG_HARDIRQ | TRACE_FLAG_SOFTIRQ | TRACE_FLAG_IRQS_OFF, 3, -1, "d.H3."},
	};
	for (const Case &c : cases) {
		trace_seq s;
		trace_seq_init(&s);
		trace_entry e = {1, c.flags, c.pc, 5, c.lock_depth};
		EXPECT_EQ(trace_print_lat_fmt(&s, &e), 1);
		EXPECT_EQ(seq_text(s), c.text);
	}
	const trace_print_flags table[] = {{0x3, "AB"}, {0x1, "A"}, {0x4, "C"}, {0, nullptr}};
	trace_seq s;
	trace_seq_init(&s);
	// 0x45 has only one of AB's two bits, so A matches instead, and the unnamed 0x40 is left over
	// as hex.
	EXPECT_STREQ(ftrace_print_flags_seq(&s, "|", 0x1 | 0x4 | 0x40, table), "A|C|0x40");
	EXPECT_STREQ(ftrace_print_flags_seq(&s, "|", 0x7, table), "AB|C");
	EXPECT_STREQ(ftrace_print_symbols_seq(&s, 0x4, table), "C");
	// Symbols need the whole value to match, so bit 0 in 0x9 does not select A.
	EXPECT_STREQ(ftrace_print_symbols_seq(&s, 0x9, table), "0x9");
	trace_seq_init(&s);
	EXPECT_EQ(seq_print_ip_sym(&s, 0, TRACE_ITER_SYM_ADDR), 1);
	EXPECT_EQ(seq_text(s), "0");
	EXPECT_EQ(ns2usecs(1499), 1u);
	EXPECT_EQ(ns2usecs(1500), 2u);
}

TEST(TraceEventRegistry, FixedAndDynamicNumbers)
{
	trace_event fixed19 = {.type = TRACE_BLK};
	trace_event again19 = {.type = TRACE_BLK};
	trace_event fixed21 = {.type = 21};
	EXPECT_EQ(register_ftrace_event(&fixed19), TRACE_BLK);
	EXPECT_EQ(register_ftrace_event(&again19), 0);
	EXPECT_EQ(register_ftrace_event(&fixed21), 0);
	EXPECT_EQ(ftrace_find_event(TRACE_BLK), &fixed19);
	EXPECT_EQ(fixed19.raw, trace_nop_print);
	unregister_ftrace_event(&fixed19);
	EXPECT_EQ(ftrace_find_event(TRACE_BLK), nullptr);

	// Every dynamic number in use (once per program: numbers are not handed out twice), then
	// one freed: the next registration reuses it.
	static std::vector<trace_event> events(65535 - 20);
	static bool filled = false;
	if (!filled) {
		for (trace_event &e : events)
			ASSERT_NE(register_ftrace_event(&e), 0);
		filled = true;
	}
	EXPECT_EQ(events.back().type, 65535);
	trace_event extra = {};
	EXPECT_EQ(register_ftrace_event(&extra), 0);
	trace_event *thirty = ftrace_find_event(30);
	ASSERT_NE(thirty, nullptr);
	unregister_ftrace_event(thirty);
	EXPECT_EQ(register_ftrace_event(&extra), 30);
	EXPECT_EQ(ftrace_find_event(30), &extra);
	unregister_ftrace_event(&extra);
	// A nonzero type would ask for a fixed number, which is refused in the dynamic range, as 21
	// was above.
	thirty->type = 0;
	EXPECT_EQ(register_ftrace_event(thirty), 30);
}

}  // namespace
