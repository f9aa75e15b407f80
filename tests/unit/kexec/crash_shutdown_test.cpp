// The machine's shutdown for a crash kernel on three CPUs: CPU 0 crashes, CPU 1 answers the
// stopping NMI, CPU 2 never does. The one that answers saves its interrupted registers in its
// crash note and leaves VMX or SVM; the silent one is given up on and its note stays empty;
// the crashing CPU leaves both modes too and saves its own registers last.
#include <gtest/gtest.h>

#include <csetjmp>
#include <csignal>
#include <cstring>
#include <ostream>
#include <string>

#include "host_kernel.h"
#include "paravirt_host.h"
#include "reboot_host.h"

#include <asm/apic.h>
#include <asm/irq_vectors.h>
#include <asm/irqflags.h>
#include <asm/msr.h>
#include <asm/paravirt.h>
#include <asm/processor-flags.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/reboot.h>
#include <asm/segment.h>
#include <quorv/cpumask.h>
#include <quorv/kdebug.h>
#include <quorv/kexec.h>
#include <quorv/reboot.h>
#include <quorv/sched.h>
#include <quorv/slab.h>

namespace {

constexpr int kCpus = 3;
constexpr uint32_t kHostSave = 0xc0010117;
constexpr uint64_t kSvme = 1ull << 12, kLme = 1ull << 8, kSaveArea = 0x1234000;
// In a note: the header's three words, "CORE" padded to 8, then the elf_prstatus, whose pid
// is at 24 and whose 17 registers start at 72.
constexpr size_t kDesc = 20, kPid = kDesc + 24, kRegs = kDesc + 72;

struct Machine {
	const char *what;
	unsigned char vendor;
	uint32_t extended_level;
	bool vmx_feature, svm_feature;
	// Whether a CPU leaves each mode: vmxoff and CR4.VMXE cleared, the save area and EFER.SVME
	// cleared.
	bool leaves_vmx, leaves_svm;
};

const Machine machines[] = {
	{"Intel in VMX operation", X86_VENDOR_INTEL, 0x80000008, true, false, true, false},
	{"Intel with VMXE set but no VMX", X86_VENDOR_INTEL, 0x80000008, false, false, false, false},
	{"AMD with SVM", X86_VENDOR_AMD, 0x8000000a, false, true, false, true},
	{"AMD whose CPUID stops before the SVM leaf", X86_VENDOR_AMD, 0x80000008, false, true, false, false},
	{"AMD without SVM", X86_VENDOR_AMD, 0x8000000a, false, false, false, false},
};

void PrintTo(const Machine &m, std::ostream *os) { *os << m.what; }

// A CPU's virtualisation state after the shutdown reached it.
struct Modes {
	unsigned long cr4;
	uint64_t efer, hsave;
};

Modes read_modes()
{
	Modes m = {host_cpu().cr4, 0, 0};
	host_msr_get(MSR_EFER, &m.efer);
	host_msr_get(kHostSave, &m.hsave);
	return m;
}

// Puts one CPU into VMX operation and SVM (the simulated processor is shared by all three).
void enter_modes()
{
	host_cpu().cr4 = X86_CR4_VMXE | X86_CR4_PAE;
	host_msr_set(MSR_EFER, kSvme | kLme);
	host_msr_set(kHostSave, kSaveArea);
}

sigjmp_buf halted;
// The stopped CPU halts for good: here the test takes its place back.
void __regparm3 halt_for_good(void) { siglongjmp(halted, 1); }

pt_regs cpu1_frame;  // CPU 1's interrupted kernel context
Modes cpu1_after;

// The APIC driver's all-but-self IPI: the stopping NMI reaches CPU 1 at once, CPU 2 never.
void cpu1_answers(int vector)
{
	if (vector != NMI_VECTOR)
		return;
	host_set_cpu(1);
	enter_modes();
	auto saved_halt = pv_irq_ops.halt;
	pv_irq_ops.halt = halt_for_good;
	if (!sigsetjmp(halted, 1))
		notify_die(DIE_NMI_IPI, "nmi", &cpu1_frame, 0, 2, SIGINT);
	pv_irq_ops.halt = saved_halt;
	cpu1_after = read_modes();
	host_set_cpu(0);
	enter_modes();
}

std::string note_name(const u32 *note) { return std::string((const char *)(note + 3), 4); }
u32 note_word(const u32 *note, size_t at)
{
	u32 v;
	memcpy(&v, (const char *)note + at, 4);
	return v;
}
void expect_registers(const u32 *note, const pt_regs &want, const char *cpu)
{
	EXPECT_EQ(memcmp((const char *)note + kRegs, &want, sizeof(want)), 0) << cpu;
}
bool all_zero(const u32 *note, size_t from, size_t to)
{
	for (size_t i = from; i < to; i++)
		if (((const unsigned char *)note)[i])
			return false;
	return true;
}

class CrashShutdown : public testing::TestWithParam<Machine> {
protected:
	cpuinfo_x86 saved_cpu = boot_cpu_data;
	struct apic *saved_apic = apic;
	struct apic driver = *apic;

	void SetUp() override
	{
		host_cpu_reset();
		host_reboot_reset();
		for (int cpu = 0; cpu < kCpus; cpu++) {
			crash_notes[cpu] = static_cast<u32 *>(kzalloc(CRASH_NOTE_BYTES, GFP_KERNEL));
			set_cpu_online(cpu, true);
		}
		const Machine &m = GetParam();
		boot_cpu_data.x86_vendor = m.vendor;
		boot_cpu_data.extended_cpuid_level = m.extended_level;
		host_cpuid_set(1, 0, 0, 0, m.vmx_feature ? 1u << 5 : 0, 0);
		host_cpuid_set(0x80000001, 0, 0, 0, m.svm_feature ? 1u << 2 : 0, 0);
		driver.send_IPI_allbutself = cpu1_answers;
		apic = &driver;
	}

	void TearDown() override
	{
		for (int cpu = 0; cpu < kCpus; cpu++) {
			kfree(crash_notes[cpu]);
			crash_notes[cpu] = nullptr;
			if (cpu)
				set_cpu_online(cpu, false);
		}
		boot_cpu_data = saved_cpu;
		apic = saved_apic;
		local_irq_enable();
	}
};

TEST_P(CrashShutdown, EachAnsweringCpuSavesItsNoteAndASilentOneIsLeftBehind)
{
	const Machine &m = GetParam();
	cpu1_frame = {};
	cpu1_frame.ip = 0xc0123456;
	cpu1_frame.cs = __KERNEL_CS;
	cpu1_frame.bx = 0x1111;
	pt_regs crash_frame = {};
	crash_frame.ip = 0xc0654321;
	crash_frame.cs = __KERNEL_CS;
	crash_frame.sp = 0xc7000000;
	crash_frame.ss = __KERNEL_DS;
	enter_modes();

	machine_crash_shutdown(&crash_frame);
	Modes cpu0_after = read_modes();

	for (const Modes &after : {cpu1_after, cpu0_after}) {
		EXPECT_EQ(after.cr4 & X86_CR4_VMXE, m.leaves_vmx ? 0ul : (unsigned long)X86_CR4_VMXE) << m.what;
		EXPECT_EQ(after.hsave, m.leaves_svm ? 0 : kSaveArea) << m.what;
		EXPECT_EQ(after.efer, m.leaves_svm ? kLme : kSvme | kLme) << m.what;
		EXPECT_TRUE(after.cr4 & X86_CR4_PAE) << m.what;
	}
	EXPECT_EQ(host_reboot().vmxoffs, m.leaves_vmx ? 2 : 0) << m.what;

	// A kernel-mode frame has no stack of its own: the note takes the interrupted one's.
	pt_regs cpu1_saved = cpu1_frame;
	cpu1_saved.sp = (unsigned long)&cpu1_frame.sp;
	cpu1_saved.ss = __KERNEL_DS;
	const struct {
		int cpu;
		const pt_regs *regs;
	} answered[] = {{0, &crash_frame}, {1, &cpu1_saved}};
	for (const auto &a : answered) {
		const u32 *note = crash_notes[a.cpu];
		std::string cpu = "cpu " + std::to_string(a.cpu);
		EXPECT_EQ(note[0], 5u) << cpu;
		EXPECT_EQ(note[1], 144u) << cpu;
		EXPECT_EQ(note[2], 1u) << cpu;
		EXPECT_EQ(note_name(note), "CORE") << cpu;
		EXPECT_EQ(note_word(note, kPid), (u32)current->pid) << cpu;
		expect_registers(note, *a.regs, cpu.c_str());
		EXPECT_TRUE(all_zero(note, kDesc + 144, CRASH_NOTE_BYTES)) << cpu << ": the end note";
	}
	EXPECT_TRUE(all_zero(crash_notes[2], 0, CRASH_NOTE_BYTES)) << "the CPU that never answered";
}

INSTANTIATE_TEST_SUITE_P(Machines, CrashShutdown, testing::ValuesIn(machines));

}  // namespace
