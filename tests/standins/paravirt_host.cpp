// Host versions of the native paravirt operations: the tables keep their layout and are
// called the same way, but the operations act on a simulated processor.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

#include "host_kernel.h"
#include "paravirt_host.h"

#include <asm/desc.h>
#include <asm/fixmap.h>
#include <asm/irqflags.h>
#include <asm/paravirt_types.h>
#include <asm/processor-flags.h>
#include <asm/tlbflush.h>
#include <asm/traps.h>
#include <asm/tsc.h>
#include <quorv/errno.h>
#include <quorv/jiffies.h>

// Read and written inline by the interrupt-flag sites (asm/irqflags.h) while the table holds
// the operations below.
__thread unsigned long host_eflags = X86_EFLAGS_IF;

namespace {
// Held around the MSR, CPUID and write-callback maps. It is not recursive, so a function that
// holds it must not call another that takes it.
std::mutex cpu_lock;
host_cpu_state cpu;
std::map<uint32_t, uint64_t> msrs;
// Keyed by leaf and sub-leaf; the value holds EAX, EBX, ECX, EDX in that order, which native_cpuid
// relies on when it unpacks.
std::map<std::pair<uint32_t, uint32_t>, std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>> cpuid_leaves;
alignas(4096) unsigned char pgtable_block[64 * 4096];
u64 tsc;
u64 tsc_step = 1000;
std::map<uint32_t, void (*)(uint32_t, uint64_t)> msr_writes;

// Ends the program, so callers need no path after it: a bad debug register number never reaches
// the array index.
__attribute__((noreturn)) void host_unreachable(const char *what)
{
	fprintf(stderr, "%s reached on the host\n", what);
	abort();
}
}

host_cpu_state &host_cpu() { return cpu; }

// The interrupt flag is per thread, so only the calling thread's is set back. The TSC keeps its
// value and only its step returns to 1000.
void host_cpu_reset()
{
	std::lock_guard<std::mutex> g(cpu_lock);
	cpu = host_cpu_state{};
	host_eflags = X86_EFLAGS_IF;
	msrs.clear();
	msr_writes.clear();
	cpuid_leaves.clear();
	tsc_step = 1000;
}

// Registering does not make the MSR exist: until host_msr_set has given it a value, writes fail
// before the callback is looked up.
void host_msr_on_write(uint32_t msr, void (*fn)(uint32_t, uint64_t))
{
	std::lock_guard<std::mutex> g(cpu_lock);
	msr_writes[msr] = fn;
}

// With value 5000 and step 10 the next reads give 5010 and 5020; a step of 0 makes the clock stand
// still.
void host_tsc_set(uint64_t value, uint64_t step)
{
	__atomic_store_n(&tsc_step, step, __ATOMIC_RELAXED);
	__atomic_store_n(&tsc, value, __ATOMIC_RELAXED);
}

// Creates the MSR or replaces its value without running the write callback, which only
// native_write_msr_safe does.
void host_msr_set(uint32_t msr, uint64_t value)
{
	std::lock_guard<std::mutex> g(cpu_lock);
	msrs[msr] = value;
}

// Leaves *value untouched when the MSR does not exist, so a caller that uses the result regardless
// must initialise it.
bool host_msr_get(uint32_t msr, uint64_t *value)
{
	std::lock_guard<std::mutex> g(cpu_lock);
	auto it = msrs.find(msr);
	if (it == msrs.end())
		return false;
	*value = it->second;
	return true;
}

void host_cpuid_set(uint32_t leaf, uint32_t subleaf, uint32_t eax, uint32_t ebx, uint32_t ecx, uint32_t edx)
{
	std::lock_guard<std::mutex> g(cpu_lock);
	cpuid_leaves[{leaf, subleaf}] = {eax, ebx, ecx, edx};
}

void *host_pgtable_memory() { return pgtable_block; }
size_t host_pgtable_bytes() { return sizeof(pgtable_block); }
unsigned long host_eflags_value() { return host_eflags; }

extern "C" {

unsigned long native_save_fl(void) { return host_eflags; }
void native_restore_fl(unsigned long flags) { host_eflags = flags; }
void native_irq_disable(void) { host_eflags &= ~X86_EFLAGS_IF; }
void native_irq_enable(void) { host_eflags |= X86_EFLAGS_IF; }
// Turns interrupts on and returns at once, since nothing here would wake a real halt; the count
// shows that it was reached.
void native_safe_halt(void)
{
	host_eflags |= X86_EFLAGS_IF;
	cpu.safe_halts++;
}
void native_halt(void) { cpu.halts++; }

unsigned long native_get_debugreg(int regno)
{
	// Registers 4 and 5 are only aliases on x86, so asking for them counts as a mistake, like a
	// number outside 0 to 7.
	if (regno < 0 || regno > 7 || regno == 4 || regno == 5)
		host_unreachable("a bad debug register");
	return cpu.debugreg[regno];
}

void native_set_debugreg(int regno, unsigned long value)
{
	if (regno < 0 || regno > 7 || regno == 4 || regno == 5)
		host_unreachable("a bad debug register");
	cpu.debugreg[regno] = value;
}

void native_clts(void)
{
	cpu.cr0 &= ~X86_CR0_TS;
	cpu.clts_count++;
}
unsigned long native_read_cr0(void) { return cpu.cr0; }
void native_write_cr0(unsigned long v) { cpu.cr0 = v; }
unsigned long native_read_cr2(void) { return cpu.cr2; }
void native_write_cr2(unsigned long v) { cpu.cr2 = v; }
unsigned long native_read_cr3(void) { return cpu.cr3; }
void native_write_cr3(unsigned long v)
{
	// The log also keeps writes of an unchanged value, because on x86 reloading CR3 has an effect
	// of its own: it flushes the TLB.
	cpu.cr3 = v;
	cpu.cr3_writes.push_back(v);
}
unsigned long native_read_cr4(void) { return cpu.cr4; }
unsigned long native_read_cr4_safe(void) { return cpu.cr4; }
void native_write_cr4(unsigned long v)
{
	cpu.cr4 = v;
	cpu.cr4_writes.push_back(v);
}
void native_wbinvd(void) { cpu.wbinvds++; }

void native_load_tr_desc(void) { cpu.tr = 0x80; }
void native_load_gdt(const desc_ptr *dtr) { cpu.gdtr = *dtr; }
void native_load_idt(const desc_ptr *dtr) { cpu.idtr = *dtr; }
void native_store_gdt(desc_ptr *dtr) { *dtr = cpu.gdtr; }
void native_store_idt(desc_ptr *dtr) { *dtr = cpu.idtr; }
unsigned long native_store_tr(void) { return cpu.tr; }
void native_load_ldt_selector(unsigned short selector) { cpu.ldt_selector = selector; }
// Keeps only bits 12 and 13, so a mask of 0x3200 is stored as 0x3000. The thread's host_eflags is
// not changed.
void native_set_iopl_mask(unsigned mask) { cpu.iopl_bits = mask & 0x3000; }

void native_cpuid(unsigned int *eax, unsigned int *ebx, unsigned int *ecx, unsigned int *edx)
{
	std::lock_guard<std::mutex> g(cpu_lock);
	// ECX is matched exactly, even for leaves without sub-leaves: leaf 1 set with sub-leaf 0
	// answers zeros when asked with ECX 5.
	auto it = cpuid_leaves.find({*eax, *ecx});
	if (it == cpuid_leaves.end()) {
		*eax = *ebx = *ecx = *edx = 0;
		return;
	}
	std::tie(*eax, *ebx, *ecx, *edx) = it->second;
}

u64 native_read_msr_safe(unsigned int msr, int *err)
{
	uint64_t v = 0;
	*err = host_msr_get(msr, &v) ? 0 : -EIO;
	return v;
}

int native_write_msr_safe(unsigned int msr, unsigned low, unsigned high)
{
	// The cast must come before the shift, as unsigned is 32 bits wide: high 1 and low 2 give
	// 0x100000002.
	uint64_t value = ((uint64_t)high << 32) | low;
	void (*notify)(uint32_t, uint64_t) = nullptr;
	{
		std::lock_guard<std::mutex> g(cpu_lock);
		auto it = msrs.find(msr);
		if (it == msrs.end())
			return -EIO;
		it->second = value;
		auto w = msr_writes.find(msr);
		if (w != msr_writes.end())
			notify = w->second;
	}
	// Called after the lock is released, so that the callback can itself use host_msr_get or
	// host_msr_set without deadlock.
	if (notify)
		notify(msr, value);
	return 0;
}

// The register set: EAX, ECX, EDX, EBX, (unused), EBP, ESI, EDI.
int native_rdmsr_safe_regs(u32 *regs)
{
	uint64_t v;
	if (!host_msr_get(regs[1], &v))
		return -EIO;
	// The value is split as RDMSR does: 0x100000002 puts 2 in EAX and 1 in EDX. A failed read
	// leaves the registers as they were.
	regs[0] = (u32)v;
	regs[2] = (u32)(v >> 32);
	return 0;
}

int native_wrmsr_safe_regs(u32 *regs)
{
	return native_write_msr_safe(regs[1], regs[0], regs[2]);
}

// Time moves only by being read, so a loop that waits for the TSC to advance ends while the step
// is not 0.
u64 native_read_tsc(void) { return __atomic_add_fetch(&tsc, __atomic_load_n(&tsc_step, __ATOMIC_RELAXED), __ATOMIC_RELAXED); }
u64 native_read_pmc(int counter) { return 0; }
unsigned long long native_read_tscp(unsigned int *aux)
{
	*aux = 0;
	return native_read_tsc();
}
// Nanoseconds derived from the tick count, not the simulated TSC: it advances a whole tick at a
// time, 1000000 if HZ were 1000.
unsigned long long native_sched_clock(void) { return jiffies_64 * (1000000000ULL / HZ); }

void native_io_delay(void) { cpu.io_delays++; }
void native_flush_tlb_single(unsigned long addr) { cpu.flushed_pages.push_back(addr); }
void native_flush_tlb_others(const cpumask *, mm_struct *, unsigned long) { cpu.flushes_others++; }

void native_iret(void) { host_unreachable("native_iret"); }

// The markers of the tables (assembly bare returns in the image).
void _paravirt_nop(void) {}
u32 _paravirt_ident_32(u32 x) { return x; }
u64 _paravirt_ident_64(u64 x) { return x; }
void native_irq_enable_sysexit(void) { host_unreachable("native_irq_enable_sysexit"); }
}

namespace {
HOST_RESET_HOOK(host_cpu_reset);
}
