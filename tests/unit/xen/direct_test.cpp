// The interrupt flag's direct forms: the patcher copying their bodies into paravirt sites with
// the call to check_events moved, and the merge of an upcall that interrupts the return's
// critical region.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "host_kernel.h"
#include "xensim.h"

#include <asm/entry_offsets.h>
#include <asm/paravirt.h>
#include <asm/xen/hypercall.h>
#include <asm/xen/xen_ops.h>
#include <quorv/errno.h>
#include <quorv/xen/events.h>
#include <quorv/xen/xen.h>

extern "C" {
// The stand-in's xen_do_upcall jumps through this hook.
extern void (*host_xen_do_upcall)(void);
void run_crit_fixup(unsigned long *frame, unsigned long eip);
void catch_upcall(void);
unsigned long *upcall_esp;
unsigned long fixup_saved_esp;
}

// Enters the fix-up on the given frame with EAX the interrupted address, as the upcall entry
// does; the upcall path it continues in records the stack pointer and comes back here.
__asm__(".pushsection .text\n"
	".globl run_crit_fixup\nrun_crit_fixup:\n"
	"\tpushl %ebp\n\tpushl %ebx\n\tpushl %esi\n\tpushl %edi\n"
	"\tmovl %esp, fixup_saved_esp\n"
	"\tmovl 24(%esp), %eax\n"
	"\tmovl 20(%esp), %esp\n"
	"\tjmp xen_iret_crit_fixup\n"
	".globl catch_upcall\ncatch_upcall:\n"
	"\tmovl %esp, upcall_esp\n"
	"\tmovl fixup_saved_esp, %esp\n"
	"\tpopl %edi\n\tpopl %esi\n\tpopl %ebx\n\tpopl %ebp\n\tret\n"
	".popsection");

namespace {

struct site_case {
	u8 type;
	const char *start, *end, *reloc;
};

std::vector<site_case> direct_sites()
{
	return {
		{(u8)PARAVIRT_PATCH(pv_irq_ops.save_fl), (const char *)xen_save_fl_direct, xen_save_fl_direct_end, nullptr},
		{(u8)PARAVIRT_PATCH(pv_irq_ops.restore_fl), (const char *)xen_restore_fl_direct, xen_restore_fl_direct_end,
		 xen_restore_fl_direct_reloc},
		{(u8)PARAVIRT_PATCH(pv_irq_ops.irq_disable), (const char *)xen_irq_disable_direct, xen_irq_disable_direct_end,
		 nullptr},
		{(u8)PARAVIRT_PATCH(pv_irq_ops.irq_enable), (const char *)xen_irq_enable_direct, xen_irq_enable_direct_end,
		 xen_irq_enable_direct_reloc},
	};
}

unsigned long call_target(const unsigned char *buf, unsigned long addr, size_t disp_off)
{
	s32 d;
	memcpy(&d, buf + disp_off, 4);
	return addr + disp_off + 4 + (unsigned long)d;
}

TEST(xen_direct, LongSitesTakeTheBodyWithItsCallMovedShortOnesTheDefaultCall)
{
	have_vcpu_info_placement = 1;
	const unsigned long site = 0xc1200000;
	for (const site_case &c : direct_sites()) {
		SCOPED_TRACE(c.type);
		unsigned size = (unsigned)(c.end - c.start);
		unsigned char buf[64];
		memset(buf, 0xcc, sizeof(buf));
		ASSERT_EQ(xen_patch(c.type, 0, buf, site, sizeof(buf)), size);
		if (c.reloc) {
			size_t off = (size_t)(c.reloc - c.start);
			EXPECT_EQ(buf[off - 1], 0xe8);
			EXPECT_EQ(call_target(buf, site, off), (unsigned long)check_events);
			EXPECT_EQ(memcmp(buf, c.start, off), 0);
			EXPECT_EQ(memcmp(buf + off + 4, c.start + off + 4, size - off - 4), 0);
		} else {
			EXPECT_EQ(memcmp(buf, c.start, size), 0);
		}
		EXPECT_EQ(buf[size], 0xcc) << "nothing past the body";

		// A site shorter than the body, or no placement: a direct call to the slot's function
		// (the site lets the call change every register).
		for (int placed : {1, 0}) {
			have_vcpu_info_placement = placed;
			unsigned len = placed ? size - 1 : sizeof(buf);
			memset(buf, 0xcc, sizeof(buf));
			unsigned n = xen_patch(c.type, CLBR_ANY, buf, site, len);
			ASSERT_GE(n, 5u);
			EXPECT_EQ(buf[0], 0xe8);
			EXPECT_EQ(call_target(buf, site, 1), (unsigned long)get_call_destination(c.type));
		}
		have_vcpu_info_placement = 1;
	}
	// Other sites are the default patcher's.
	unsigned char buf[16], def[16];
	u8 cr3 = (u8)PARAVIRT_PATCH(pv_mmu_ops.read_cr3);
	EXPECT_EQ(xen_patch(cr3, 0, buf, site, sizeof(buf)), paravirt_patch_default(cr3, 0, def, site, sizeof(def)));
}

TEST(xen_direct, UpcallInTheCriticalRegionMergesWithTheFrameBeingReturnedTo)
{
	host_xen_do_upcall = catch_upcall;
	constexpr unsigned long kernel_cs = 0x61, user_cs = 0x73, outer_eip = 0xc1234567;
	static const struct {
		const char *where;
		unsigned long eip, cs;
		bool scratch;     // EAX still on the stack
		size_t rise;      // words the frame moves up
	} cases[] = {
		{"before EAX is restored", (unsigned long)xen_iret_start_crit, kernel_cs, true, 4},
		{"after EAX is restored", (unsigned long)xen_iret_restore_end, kernel_cs, false, 3},
		{"from user mode", (unsigned long)xen_iret_start_crit, user_cs, true, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.where);
		// Room below for the merge, then the upcall's frame: twelve saved words and its iret
		// frame, EAX's scratch word, and the frame xen_iret was returning to.
		unsigned long stack[64] = {};
		unsigned long *frame = stack + 32;
		for (unsigned i = 0; i < 12; i++)
			frame[i] = 0x1000 + i;
		frame[PT_EIP / 4] = c.eip;
		frame[PT_CS / 4] = c.cs;
		frame[PT_EFLAGS / 4] = 0x202;
		unsigned long *outer = frame + 15;
		if (c.scratch)
			*outer++ = 0xeaeaeaea;
		outer[0] = outer_eip;
		outer[1] = kernel_cs;
		outer[2] = 0x246;

		run_crit_fixup(frame, c.eip);
		ASSERT_EQ(upcall_esp, frame + c.rise);
		if (!c.rise)
			continue;
		for (unsigned i = 0; i < 12; i++) {
			unsigned long want = i == PT_EAX / 4 && c.scratch ? 0xeaeaeaea : 0x1000 + i;
			EXPECT_EQ(upcall_esp[i], want) << i;
		}
		EXPECT_EQ(upcall_esp[PT_EIP / 4], outer_eip) << "the merged frame returns where xen_iret was going";
		EXPECT_EQ(upcall_esp[PT_CS / 4], kernel_cs);
		EXPECT_EQ(upcall_esp[PT_EFLAGS / 4], 0x246u);
	}
}

}  // namespace
