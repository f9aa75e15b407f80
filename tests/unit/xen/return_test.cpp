// The return to an interrupted context through the real xen_iret and xen_sysexit, on a guest
// kernel stack of the test's, against the simulator's hypercall page and its event delivery:
// the upcall mask taken from the frame, the upcall taken in place of the return when an event
// waits, an upcall inside the critical region merged with the frame being returned to, and the
// frames only Xen can return to.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "host_kernel.h"
#include "xensim.h"

#include <asm/entry_offsets.h>
#include <asm/irq_regs.h>
#include <asm/irqflags.h>
#include <asm/paravirt.h>
#include <asm/processor-flags.h>
#include <asm/ptrace.h>
#include <asm/segment.h>
#include <asm/thread_info.h>
#include <asm/x86_init.h>
#include <asm/xen/hypercall.h>
#include <asm/xen/smp.h>
#include <asm/xen/xen_ops.h>
#include <quorv/bitops.h>
#include <quorv/irq.h>
#include <quorv/xen/events.h>
#include <quorv/xen/xen.h>

#define XS_(x) #x
#define XS(x) XS_(x)

struct guest_regs {
	unsigned long ebx, ecx, edx, esi, edi, ebp, eax;
	bool operator==(const guest_regs &) const = default;
};

extern "C" {
// The entry stand-in's upcall entry and its common path jump through these.
extern void (*host_xen_hypervisor_callback)(void);
extern void (*host_xen_do_upcall)(void);
// Enters entry on the guest stack at esp with the given registers (and the trap flag set when
// step is non-zero); returns once the guest reaches return_landing.
void enter_return(void (*entry)(void), void *esp, const guest_regs *regs, int step);
void return_landing(void);
void test_upcall_entry(void);
void test_do_upcall(void);
guest_regs landed_regs;
unsigned long *landed_esp;
unsigned long landed_eflags;
unsigned long return_host_esp, return_entry, return_step;
}

__asm__(".pushsection .text\n"
	".globl enter_return\nenter_return:\n"
	"\tpushl %ebp\n\tpushl %ebx\n\tpushl %esi\n\tpushl %edi\n"
	"\tmovl %esp, return_host_esp\n"
	"\tmovl 20(%esp), %eax\n\tmovl %eax, return_entry\n"
	"\tmovl 32(%esp), %eax\n\tmovl %eax, return_step\n"
	"\tmovl 28(%esp), %eax\n"
	"\tmovl 24(%esp), %esp\n"
	"\tmovl 0(%eax), %ebx\n\tmovl 4(%eax), %ecx\n\tmovl 8(%eax), %edx\n"
	"\tmovl 12(%eax), %esi\n\tmovl 16(%eax), %edi\n\tmovl 20(%eax), %ebp\n"
	"\tmovl 24(%eax), %eax\n"
	"\tcmpl $0, return_step\n"
	"\tje 1f\n"
	"\tpushfl\n\torl $" XS(X86_EFLAGS_TF) ", (%esp)\n\tpopfl\n"
	"1:\tjmp *return_entry\n"
	".globl return_landing\nreturn_landing:\n"
	"\tmovl %esp, landed_esp\n"
	"\tpushfl\n\tpopl landed_eflags\n"
	"\tmovl %ebx, landed_regs\n\tmovl %ecx, landed_regs+4\n\tmovl %edx, landed_regs+8\n"
	"\tmovl %esi, landed_regs+12\n\tmovl %edi, landed_regs+16\n\tmovl %ebp, landed_regs+20\n"
	"\tmovl %eax, landed_regs+24\n"
	"\tmovl return_host_esp, %esp\n"
	"\tpopl %edi\n\tpopl %esi\n\tpopl %ebx\n\tpopl %ebp\n\tret\n"
	".popsection");

// The upcall entry as the machine's entry code has it, less the kernel segments the host
// cannot load: the register frame, the critical-region check, then the demultiplexer and the
// common exit, whose INTERRUPT_RETURN is xen_iret in a Xen guest.
__asm__(".pushsection .text\n"
	".globl test_upcall_entry\ntest_upcall_entry:\n"
	"\tpushl $0\n"
	"\tpushl %gs\n\tpushl %fs\n\tpushl %es\n\tpushl %ds\n"
	"\tpushl %eax\n\tpushl %ebp\n\tpushl %edi\n\tpushl %esi\n\tpushl %edx\n\tpushl %ecx\n\tpushl %ebx\n"
	"\tmovl " XS(PT_EIP) "(%esp), %eax\n"
	"\tcmpl $xen_iret_start_crit, %eax\n\tjb 1f\n"
	"\tcmpl $xen_iret_end_crit, %eax\n\tjae 1f\n"
	"\tjmp xen_iret_crit_fixup\n"
	"1:\tjmp xen_do_upcall\n"
	".globl test_do_upcall\ntest_do_upcall:\n"
	"\tmovl %esp, %ebx\n\tandl $-16, %esp\n\tsubl $12, %esp\n\tpushl %ebx\n"
	"\tcall xen_evtchn_do_upcall\n"
	"\tmovl %ebx, %esp\n"
	"\tpopl %ebx\n\tpopl %ecx\n\tpopl %edx\n\tpopl %esi\n\tpopl %edi\n\tpopl %ebp\n\tpopl %eax\n"
	"\tpopl %ds\n\tpopl %es\n\tpopl %fs\n\tpopl %gs\n"
	"\taddl $4, %esp\n"
	"\tjmp xen_iret\n"
	".popsection");

namespace {

constexpr unsigned long IF = X86_EFLAGS_IF, CF = X86_EFLAGS_CF, VM = X86_EFLAGS_VM;
constexpr unsigned long FLAGS = CF | 0x2;  // carry set, and the bit that always reads one
constexpr unsigned long XEN_NMI = 0x80000000;  // Xen's flag for a frame of its NMI context
constexpr guest_regs marked = {0xb0b0b0b0, 0xc0c0c0c0, 0xd0d0d0d0, 0x51515151, 0xd1d1d1d1, 0xb1b1b1b1, 0xa0a0a0a0};

// A kernel stack: its thread_info at the bottom, as xen_iret finds this CPU through it.
union guest_stack {
	thread_info info;
	unsigned long words[THREAD_SIZE / sizeof(unsigned long)];
};
alignas(THREAD_SIZE) guest_stack kstack;

struct upcall_seen {
	pt_regs *regs;
	pt_regs copy;
	u8 mask;
};
std::vector<upcall_seen> upcalls;

irqreturn_t note_upcall(int, void *)
{
	pt_regs *r = get_irq_regs();
	upcalls.push_back({r, *r, __get_cpu_var(xen_vcpu)->evtchn_upcall_mask});
	return IRQ_HANDLED;
}

unsigned long host_cs()
{
	unsigned long cs;
	__asm__("movl %%cs, %0" : "=r"(cs));
	return cs & 0xffff;
}

class xen_return : public ::testing::Test {
protected:
	void SetUp() override
	{
		saved_irq_ops = pv_irq_ops;
		saved_init = x86_init;
		saved_entry = host_xen_hypervisor_callback;
		saved_upcall = host_xen_do_upcall;
		HYPERVISOR_shared_info = xensim::shared();
		for (unsigned int cpu = 0; cpu < 2; cpu++)
			per_cpu(xen_vcpu, cpu) = &xensim::shared()->vcpu_info[cpu];
		xen_init_irq_ops();
		local_irq_disable();
		xen_init_IRQ();
		xensim::write_hypercall_page();
		// What the architecture set-up registers.
		callback_register cb = {CALLBACKTYPE_event, CALLBACKF_mask_events, __KERNEL_CS,
					(unsigned long)xen_hypervisor_callback};
		ASSERT_EQ(HYPERVISOR_callback_op(CALLBACKOP_register, &cb), 0);
		host_xen_hypervisor_callback = test_upcall_entry;
		host_xen_do_upcall = test_do_upcall;
		port = xensim::open_port(xensim::port_kind::interdomain);
		irq = bind_evtchn_to_irqhandler(port, note_upcall, IRQF_DISABLED, "return", nullptr);
		ASSERT_GE(irq, 0);
	}
	void TearDown() override
	{
		host_set_cpu(0);
		unbind_from_irqhandler((unsigned)irq, nullptr);
		host_xen_hypervisor_callback = saved_entry;
		host_xen_do_upcall = saved_upcall;
		pv_irq_ops = saved_irq_ops;
		x86_init = saved_init;
		for (unsigned int cpu = 0; cpu < 2; cpu++)
			per_cpu(xen_vcpu, cpu) = nullptr;
		HYPERVISOR_shared_info = &xen_dummy_shared_info;
	}

	// Each return starts from the exit's state: events masked on every vcpu, none pending,
	// a fresh stack of the given CPU's thread. Returns where the frame goes, a little below
	// the stack's top.
	unsigned long *start(unsigned int cpu, size_t frame_words)
	{
		upcalls.clear();
		xensim::sim().calls.clear();
		xensim::sim().irets.clear();
		xensim::sim().upcalls_at.clear();
		shared_info *s = xensim::shared();
		clear_bit(port, s->evtchn_pending);
		for (unsigned int c = 0; c < 2; c++) {
			s->vcpu_info[c].evtchn_upcall_mask = 1;
			s->vcpu_info[c].evtchn_upcall_pending = 0;
			s->vcpu_info[c].evtchn_pending_sel = 0;
		}
		memset(&kstack, 0, sizeof(kstack));
		kstack.info.cpu = cpu;
		host_set_cpu((int)cpu);
		return std::end(kstack.words) - 8 - frame_words;
	}
	static unsigned long *iret_frame(unsigned long *at, unsigned long eflags)
	{
		at[0] = (unsigned long)return_landing;
		at[1] = host_cs();
		at[2] = eflags;
		return at;
	}
	static u8 mask(unsigned int cpu) { return xensim::shared()->vcpu_info[cpu].evtchn_upcall_mask; }
	bool pending() const { return test_bit(port, xensim::shared()->evtchn_pending); }

	uint32_t port = 0;
	int irq = -1;
	struct pv_irq_ops saved_irq_ops;
	x86_init_ops saved_init;
	void (*saved_entry)(void), (*saved_upcall)(void);
};

// The upcall's register frame lies right below the frame it returns to, holding that frame's
// return and the interrupted registers.
void expect_upcall_on(const upcall_seen &u, unsigned long *frame, unsigned long eflags)
{
	EXPECT_EQ(u.regs, (pt_regs *)(frame - PT_EIP / 4));
	EXPECT_EQ(u.copy.ip, (unsigned long)return_landing);
	EXPECT_EQ(u.copy.flags, eflags);
	EXPECT_EQ(u.copy.ax, marked.eax);
	EXPECT_EQ(u.copy.bx, marked.ebx);
	EXPECT_EQ(u.mask, 1) << "events masked in the upcall";
}

TEST_F(xen_return, MaskComesFromTheFrameAndAPendingEventIsTakenBeforeReturning)
{
	enum class way { iret, through_xen, upcall };
	static const struct {
		const char *what;
		unsigned long eflags;
		bool pending;
		unsigned int cpu;
		way how;
		u8 mask_after;
	} cases[] = {
		{"interrupts on", IF | FLAGS, false, 0, way::iret, 0},
		{"interrupts off", FLAGS, false, 0, way::iret, 1},
		{"interrupts off, an event pending", FLAGS, true, 0, way::iret, 1},
		{"interrupts on, an event pending", IF | FLAGS, true, 0, way::upcall, 0},
		{"on another CPU", IF | FLAGS, false, 1, way::iret, 0},
		{"an NMI's frame", IF | FLAGS | XEN_NMI, false, 0, way::through_xen, 0},
		{"a virtual-8086 frame", IF | FLAGS | VM, false, 0, way::through_xen, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		unsigned long *frame = iret_frame(start(c.cpu, 3), c.eflags);
		if (c.pending)
			xensim::raise(port);
		enter_return(xen_iret, frame, &marked, 0);

		EXPECT_EQ(landed_esp, frame + 3) << "the frame popped, the stack no deeper";
		EXPECT_EQ(landed_regs, marked);
		EXPECT_EQ(landed_eflags & CF, CF) << "the frame's flags";
		EXPECT_EQ(mask(c.cpu), c.mask_after);
		EXPECT_EQ(mask(1 - c.cpu), 1) << "only this CPU's vcpu";
		EXPECT_EQ(kstack.info.cpu, c.cpu) << "the stack stayed above its thread_info";
		if (c.how == way::through_xen) {
			EXPECT_EQ(xensim::sim().irets, (std::vector<xensim::iret_record>{
				{marked.eax, (unsigned long)return_landing, host_cs(), c.eflags, 1}}))
				<< "the whole frame to Xen, the mask left to it";
		} else {
			EXPECT_EQ(xensim::count(__HYPERVISOR_iret), 0u);
		}
		ASSERT_EQ(upcalls.size(), c.how == way::upcall ? 1u : 0u);
		if (c.how == way::upcall)
			expect_upcall_on(upcalls[0], frame, c.eflags);
		EXPECT_EQ(pending(), c.pending && c.how != way::upcall);
	}
}

TEST_F(xen_return, UpcallInsideTheCriticalRegionMergesWithTheFrameBeingReturnedTo)
{
	static const struct {
		const char *where;
		const char *eip;
	} points[] = {
		{"before EAX is restored", xen_iret_start_crit},
		{"after EAX is restored", xen_iret_restore_end},
	};
	for (const auto &p : points) {
		SCOPED_TRACE(p.where);
		unsigned long *frame = iret_frame(start(0, 3), IF | FLAGS);
		xensim::upcall_at((unsigned long)p.eip, port);
		enter_return(xen_iret, frame, &marked, 1);

		EXPECT_EQ(xensim::sim().upcalls_at, std::vector<unsigned long>{(unsigned long)p.eip})
			<< "the event came inside the region";
		ASSERT_EQ(upcalls.size(), 1u);
		expect_upcall_on(upcalls[0], frame, IF | FLAGS);
		EXPECT_EQ(landed_esp, frame + 3);
		EXPECT_EQ(landed_regs, marked);
		EXPECT_EQ(mask(0), 0);
		EXPECT_FALSE(pending());
	}
}

TEST_F(xen_return, SysexitReturnsWithTheUsersEaxAndInterruptsOn)
{
	for (bool event : {false, true}) {
		SCOPED_TRACE(event ? "an event pending" : "nothing pending");
		auto *regs = (pt_regs *)start(0, sizeof(pt_regs) / sizeof(unsigned long));
		*regs = {};
		regs->ax = marked.eax;
		regs->ip = (unsigned long)return_landing;
		regs->cs = host_cs();
		regs->flags = FLAGS;
		regs->sp = 0xbfff0000;
		regs->ss = __USER_DS;
		// EAX is not yet the user's as the system-call exit comes here.
		guest_regs in = marked;
		in.eax = 0xdead0000;
		if (event)
			xensim::raise(port);
		enter_return(xen_sysexit, regs, &in, 0);

		unsigned long *frame = &regs->ip;
		EXPECT_EQ(landed_regs, marked);
		EXPECT_EQ(landed_esp, frame + 3);
		EXPECT_EQ(regs->flags, IF | FLAGS);
		EXPECT_EQ(mask(0), 0);
		ASSERT_EQ(upcalls.size(), event ? 1u : 0u);
		if (event)
			expect_upcall_on(upcalls[0], frame, IF | FLAGS);
	}
}

}  // namespace
