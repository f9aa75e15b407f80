// User-defined segments: the descriptor encoding, the thread-local slots, the local
// descriptor table of an address space, and port access.
#include <gtest/gtest.h>

#include <cstring>

#include "capable_host.h"

#include <asm/desc.h>
#include <asm/ldt.h>
#include <asm/mmu_context.h>
#include <asm/processor-flags.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/switch_to.h>
#include <quorv/errno.h>
#include <quorv/mm_types.h>
#include <quorv/percpu.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/smp.h>
#include <quorv/syscalls.h>

namespace {

// Builds descriptors from packed bits and drives the segment and port calls directly, checking
// both their results and the state they leave in the thread, the address space and the CPU's
// tables. make_desc spreads bits 0 to 6 over 32-bit, contents (two bits), read-only, limit in
// pages, not present and useable, so 0x11 is a 32-bit segment with its limit in pages. The struct
// is zeroed first because the round-trip test compares it with memcmp. The fixtures change the
// running task and undo that in TearDown, or later tests would start from altered slots, memory
// context or port rights.
user_desc make_desc(unsigned entry, unsigned base, unsigned limit, unsigned bits)
{
	user_desc d;
	memset(&d, 0, sizeof(d));
	d.entry_number = entry;
	d.base_addr = base;
	d.limit = limit;
	d.seg_32bit = bits & 1;
	d.contents = (bits >> 1) & 3;
	d.read_exec_only = (bits >> 3) & 1;
	d.limit_in_pages = (bits >> 4) & 1;
	d.seg_not_present = (bits >> 5) & 1;
	d.useable = (bits >> 6) & 1;
	return d;
}

// 0x28 sets read_exec_only and seg_not_present, which is how an all-zero descriptor reads back; as
// a request it clears an entry.
const user_desc EMPTY = make_desc(0, 0, 0, 0x28);

TEST(LdtEncoding, RoundTripsAndIsAlwaysAUserSegment)
{
	// Runs through each combination of the seven flag bits.
	for (unsigned bits = 0; bits < 0x80; bits++) {
		user_desc in = make_desc(7, 0x12345678, 0xabcde, bits);
		desc_struct d;
		fill_ldt(&d, &in);
		EXPECT_EQ(d.b & 0x7000, 0x7000u) << bits;  // code/data, privilege 3
		EXPECT_EQ((d.b >> 21) & 1, 0u);              // never a 64-bit segment
		user_desc out;
		fill_user_desc(&out, 7, &d);
		EXPECT_EQ(memcmp(&in, &out, sizeof(in)), 0) << bits;
	}
	desc_struct flat;
	user_desc code = make_desc(0, 0, 0xfffff, 0x1 | (2 << 1) | 0x10);  // 32-bit code, 4 KB pages
	fill_ldt(&flat, &code);
	EXPECT_EQ(flat.a, 0x0000ffffu);
	// From the top: base 00, c for 4 KB pages and 32-bit, f for limit bits 16 to 19, fa for
	// present, privilege 3, readable code, then base bits 16 to 23.
	EXPECT_EQ(flat.b, 0x00cffa00u);
	user_desc out;
	desc_struct zero = {0, 0};
	fill_user_desc(&out, 6, &zero);
	EXPECT_TRUE(ldt_empty(&out));
	EXPECT_EQ(out.entry_number, 6u);
}

// The calling thread's slots, cleared around each test.
class ThreadArea : public ::testing::Test {
protected:
	desc_struct saved[GDT_ENTRY_TLS_ENTRIES];
	void SetUp() override
	{
		memcpy(saved, current->thread.tls_array, sizeof(saved));
		memset(current->thread.tls_array, 0, sizeof(saved));
	}
	void TearDown() override
	{
		memcpy(current->thread.tls_array, saved, sizeof(saved));
		// load_TLS copies tls_array into the CPU's table, so the saved slots must be back in place
		// first.
		load_TLS(&current->thread, smp_processor_id());
	}
};

TEST_F(ThreadArea, AllocatesFreeSlotsThenRefuses)
{
	for (unsigned want = GDT_ENTRY_TLS_MIN; want <= GDT_ENTRY_TLS_MAX; want++) {
		// Entry -1 lets the call choose the slot; a different base each time keeps the descriptors
		// distinct in the table check below.
		user_desc d = make_desc(~0u, 0x1000 * want, 0xfffff, 0x11);
		ASSERT_EQ(sys_set_thread_area(&d), 0);
		EXPECT_EQ(d.entry_number, want);  // written back
		desc_struct expect;
		fill_ldt(&expect, &d);
		const desc_struct &gdt = get_cpu_gdt_table(smp_processor_id())[want];
		EXPECT_EQ(gdt.a, expect.a);  // loaded at once for the caller
		EXPECT_EQ(gdt.b, expect.b);
	}
	user_desc d = make_desc(~0u, 0, 0xfffff, 0x11);
	// Slots 6 to 8 are now taken, so a request for a free one fails.
	EXPECT_EQ(sys_set_thread_area(&d), -ESRCH);

	user_desc clear = EMPTY;
	clear.entry_number = 7;
	EXPECT_EQ(sys_set_thread_area(&clear), 0);
	d = make_desc(~0u, 0x4444, 0xfffff, 0x11);
	EXPECT_EQ(sys_set_thread_area(&d), 0);
	EXPECT_EQ(d.entry_number, 7u);  // the cleared slot is free again

	user_desc back;
	back.entry_number = 7;
	EXPECT_EQ(sys_get_thread_area(&back), 0);
	EXPECT_EQ(back.base_addr, 0x4444u);
	EXPECT_EQ(back.limit, 0xfffffu);
}

TEST_F(ThreadArea, RefusesSlotsOutsideTheThreeAndBadPointers)
{
	// 5 and 9 lie just outside the valid 6 to 8.
	for (unsigned idx : {0u, 5u, 9u, 100u}) {
		user_desc d = make_desc(idx, 0, 0, 0);
		EXPECT_EQ(sys_set_thread_area(&d), -EINVAL) << idx;
		EXPECT_EQ(sys_get_thread_area(&d), -EINVAL) << idx;
	}
	EXPECT_EQ(sys_set_thread_area((user_desc *)16), -EFAULT);
	EXPECT_EQ(sys_get_thread_area((user_desc *)16), -EFAULT);
	// ptrace's form never allocates.
	user_desc d = make_desc(~0u, 0, 0, 0);
	// The last argument, 0, turns allocation off, which leaves -1 as a plain index out of range.
	EXPECT_EQ(do_set_thread_area(current, -1, &d, 0), -EINVAL);
}

// The caller's address space, with a table of its own.
class Ldt : public ::testing::Test {
protected:
	mm_struct mm;
	mm_struct *saved_mm;
	void SetUp() override
	{
		memset(&mm, 0, sizeof(mm));
		saved_mm = current->mm;
		// init_new_context copies the table of current->mm, as the fork test shows; with no mm the
		// new context starts without one.
		current->mm = nullptr;
		ASSERT_EQ(init_new_context(current, &mm), 0);
		current->mm = &mm;
	}
	void TearDown() override
	{
		// Switched back before the destroy, so that the task does not point at a dead context.
		current->mm = saved_mm;
		destroy_context(&mm);
	}
	// Function 0x11 writes in the new mode, 1 in the old one. The copy is needed because the call
	// takes a non-const pointer.
	long write(const user_desc &d, int func = 0x11)
	{
		user_desc copy = d;
		return sys_modify_ldt(func, &copy, sizeof(copy));
	}
};

TEST_F(Ldt, GrowsInStepsAndReadsBackWithAZeroTail)
{
	EXPECT_EQ(sys_modify_ldt(0, nullptr, 100), 0);  // no table yet
	ASSERT_EQ(write(make_desc(3, 0x1000, 0xff, 0x1)), 0);
	EXPECT_EQ(mm.context.size, 512);
	unsigned char buf[64];
	memset(buf, 0xee, sizeof(buf));
	EXPECT_EQ(sys_modify_ldt(0, buf, sizeof(buf)), (long)sizeof(buf));
	desc_struct d3;
	// Entries are 8 bytes each, so entry 3 starts at byte 24.
	memcpy(&d3, buf + 24, 8);
	user_desc out;
	fill_user_desc(&out, 3, &d3);
	EXPECT_EQ(out.base_addr, 0x1000u);
	EXPECT_EQ(out.limit, 0xffu);

	// 8191 is the last valid index and takes the table from 512 entries to its full size.
	ASSERT_EQ(write(make_desc(8191, 0, 1, 0)), 0);
	EXPECT_EQ(mm.context.size, LDT_ENTRIES);
	EXPECT_EQ(write(make_desc(8192, 0, 1, 0)), -EINVAL);

	// More than the table: the rest of the buffer is cleared.
	static unsigned char big[LDT_ENTRIES * 8 + 64];
	memset(big, 0xee, sizeof(big));
	// 8192 entries of 8 bytes make 65536; the 64 spare bytes behind them must keep their 0xee
	// fill.
	EXPECT_EQ(sys_modify_ldt(0, big, sizeof(big)), 65536);  // capped
	EXPECT_EQ(big[65536], 0xee);
	memcpy(&d3, big + 24, 8);
	fill_user_desc(&out, 3, &d3);
	EXPECT_EQ(out.base_addr, 0x1000u);  // the copy kept the entries
}

TEST_F(Ldt, RefusesUnsafeAndMalformedRequests)
{
	// Contents 3 is a conforming code segment, refused in both modes while it is marked present.
	user_desc conforming = make_desc(0, 0, 0xff, 3 << 1);
	EXPECT_EQ(write(conforming), -EINVAL);
	EXPECT_EQ(write(conforming, 1), -EINVAL);
	conforming.seg_not_present = 1;
	EXPECT_EQ(write(conforming), 0);  // absent, so harmless
	user_desc d = make_desc(0, 0, 0xff, 0);
	EXPECT_EQ(sys_modify_ldt(0x11, &d, 15), -EINVAL);
	EXPECT_EQ(sys_modify_ldt(0x11, (void *)16, 16), -EFAULT);
	EXPECT_EQ(sys_modify_ldt(3, &d, 16), -ENOSYS);
}

TEST_F(Ldt, OldModeClearsAvailableBitAndZeroRequests)
{
	ASSERT_EQ(write(make_desc(1, 0x10, 0x20, 0x40), 1), 0);
	// Fetched after the first write has allocated the table. The later writes touch entries 0 and
	// 1, within its 512, so the table need not grow and the pointer stays good.
	const desc_struct *t = (const desc_struct *)mm.context.ldt;
	EXPECT_EQ(t[1].b & (1u << 20), 0u);
	ASSERT_EQ(write(make_desc(1, 0, 0, 0x1), 1), 0);  // base and limit 0: cleared
	EXPECT_EQ(t[1].a | t[1].b, 0u);
	ASSERT_EQ(write(make_desc(1, 0, 0, 0x1)), 0);  // new mode: only the empty request clears
	EXPECT_NE(t[1].b, 0u);
	ASSERT_EQ(write(EMPTY), 0);
	EXPECT_EQ(t[0].a | t[0].b, 0u);
}

TEST_F(Ldt, ForkCopiesTheTableAndDefaultReadIsBounded)
{
	ASSERT_EQ(write(make_desc(2, 0x2000, 0x10, 0x1)), 0);
	mm_struct child;
	memset(&child, 0, sizeof(child));
	ASSERT_EQ(init_new_context(current, &child), 0);
	ASSERT_EQ(child.context.size, mm.context.size);
	EXPECT_NE(child.context.ldt, mm.context.ldt);
	EXPECT_EQ(memcmp(child.context.ldt, mm.context.ldt, 8 * mm.context.size), 0);
	destroy_context(&child);
	EXPECT_EQ(child.context.size, 0);

	unsigned char buf[64];
	memset(buf, 0xee, sizeof(buf));
	// Function 2 stops at 40 bytes, five entries' worth, even with 64 on offer; a smaller buffer
	// gets just its own size.
	EXPECT_EQ(sys_modify_ldt(2, buf, sizeof(buf)), 40);
	EXPECT_EQ(buf[39], 0);
	EXPECT_EQ(buf[40], 0xee);
	EXPECT_EQ(sys_modify_ldt(2, buf, 8), 8);
}

class Ports : public ::testing::Test {
protected:
	void TearDown() override
	{
		thread_struct *t = &current->thread;
		kfree(t->io_bitmap_ptr);
		// Cleared along with the free, or the next sys_ioperm would find a pointer to freed
		// memory.
		t->io_bitmap_ptr = nullptr;
		t->io_bitmap_max = 0;
		current_thread_info()->flags &= ~(1UL << THR_IO_BITMAP);
		t->iopl = 0;
		host_set_capable(true);
	}
};

TEST_F(Ports, BitmapGrowsAndShrinksWithTheLastOpenWord)
{
	tss_struct *tss = &per_cpu(init_tss, smp_processor_id());
	// A set bit denies its port, so a zero byte seen later must come from sys_ioperm.
	memset(tss->io_bitmap, 0xff, sizeof(tss->io_bitmap));
	ASSERT_EQ(sys_ioperm(0x3f8, 8, 1), 0);
	thread_struct *t = &current->thread;
	EXPECT_EQ(t->io_bitmap_max, 128u);  // word 31
	// Ports 0x3f8 to 0x3ff fill byte 127 exactly, hence the extent of 128 bytes.
	EXPECT_EQ(((unsigned char *)tss->io_bitmap)[0x3f8 / 8], 0);
	EXPECT_EQ(sys_ioperm(0x3f8, 8, 0), 0);
	// With no port open the extent still keeps one 4-byte word. The update must nevertheless cover
	// the old 128 bytes, or byte 127 of the TSS would leave the ports open.
	EXPECT_EQ(t->io_bitmap_max, 4u);
	EXPECT_EQ(((unsigned char *)tss->io_bitmap)[0x3f8 / 8], 0xff);  // old extent copied once more
}

TEST_F(Ports, RangeAndPrivilegeChecks)
{
	// 0xfff0 + 0x11 is one more than the 0x10000 ports; the 0x10 used below ends exactly at the
	// limit.
	EXPECT_EQ(sys_ioperm(0xfff0, 0x11, 1), -EINVAL);
	EXPECT_EQ(sys_ioperm(10, 0, 1), -EINVAL);
	EXPECT_EQ(sys_ioperm(~0UL, 2, 1), -EINVAL);  // wraps
	EXPECT_EQ(sys_ioperm(0xfff0, 0x10, 0), 0);
	host_set_capable(false);
	EXPECT_EQ(sys_ioperm(0x80, 1, 1), -EPERM);
	EXPECT_EQ(sys_ioperm(0x80, 1, 0), 0);  // giving up access needs nothing
}

TEST_F(Ports, IoplRaisesOnlyWithTheCapability)
{
	pt_regs regs;
	memset(&regs, 0, sizeof(regs));
	// Starts at level 1, so that the test can both raise and lower it.
	regs.flags = X86_EFLAGS_IF | (1 << 12);
	regs.bx = 4;
	// The capability is still granted here, so the refusal is due to the range 0 to 3 alone.
	EXPECT_EQ(sys_iopl(&regs), -EINVAL);
	host_set_capable(false);
	regs.bx = 3;
	EXPECT_EQ(sys_iopl(&regs), -EPERM);
	regs.bx = 0;
	EXPECT_EQ(sys_iopl(&regs), 0);  // lowering
	EXPECT_EQ(regs.flags, (unsigned long)X86_EFLAGS_IF);
	host_set_capable(true);
	regs.bx = 3;
	EXPECT_EQ(sys_iopl(&regs), 0);
	EXPECT_EQ(regs.flags & X86_EFLAGS_IOPL, (unsigned long)X86_EFLAGS_IOPL);
	EXPECT_EQ(current->thread.iopl, (unsigned long)X86_EFLAGS_IOPL);
}

}  // namespace
