// The parts of the restart path that leave the kernel's world: real mode for the BIOS reset
// entry, the BIOS warm-boot word, and leaving VMX operation.
#include <asm/desc_defs.h>
#include <asm/layout.h>
#include <asm/io.h>
#include <asm/irqflags.h>
#include <asm/paravirt.h>
#include <asm/pgtable_types.h>
#include <asm/reboot.h>
#include <asm/time.h>
#include <quorv/string.h>

extern "C" pgd_t swapper_pg_dir[];

namespace {

constexpr unsigned long page_offset = __PAGE_OFFSET;
template <typename T>
T *low_memory(unsigned long phys) { return (T *)(page_offset + phys); }

constexpr unsigned long warm_boot_word = 0x472;

// 16-bit code run from low memory after the far jump: clear CR0 but for PE and ET, turn the
// caches off (CD, NW), load CR3 (paging is off now: this only flushes the TLB), write the
// caches back if the processor has cache control, then clear PE. The caller's code follows
// it directly.
const unsigned char real_mode_switch[] = {
	0x66, 0x0f, 0x20, 0xc0,                    // movl %cr0, %eax
	0x66, 0x83, 0xe0, 0x11,                    // andl $0x00000011, %eax
	0x66, 0x0d, 0x00, 0x00, 0x00, 0x60,        // orl $0x60000000, %eax
	0x66, 0x0f, 0x22, 0xc0,                    // movl %eax, %cr0
	0x66, 0x0f, 0x22, 0xd8,                    // movl %eax, %cr3
	0x66, 0x0f, 0x20, 0xc3,                    // movl %cr0, %ebx
	0x66, 0x81, 0xe3, 0x00, 0x00, 0x00, 0x60,  // andl $0x60000000, %ebx
	0x74, 0x02,                                // jz 1f
	0x0f, 0x09,                                // wbinvd
	0x24, 0x10,                                // 1: andb $0x10, %al
	0x66, 0x0f, 0x22, 0xc0,                    // movl %eax, %cr0
};
static_assert(sizeof(real_mode_switch) == 43);

// Room for the caller's code at the end of the first page, the switch code just before it.
constexpr unsigned long code_area = 100;
constexpr unsigned long code_phys = 0x1000 - code_area;
constexpr unsigned long switch_phys = code_phys - sizeof(real_mode_switch);

// 16-bit, 64 KB segments: code at 0, data at 0x100 (what a real-mode selector 0x10 means, so
// the cached data segments stay consistent after protected mode is left).
const u64 real_mode_gdt_entries[3] = {
	0,
	0x00009b000000ffffULL,
	0x000093000100ffffULL,
};
constexpr u16 real_mode_code_sel = 0x08;
constexpr u16 real_mode_data_sel = 0x10;

const desc_ptr real_mode_gdt = {sizeof(real_mode_gdt_entries) - 1, (unsigned long)real_mode_gdt_entries};
const desc_ptr real_mode_idt = {0x3ff, 0};

}  // namespace

extern "C" {

void write_warm_boot_word(u16 mode) { *low_memory<volatile u16>(warm_boot_word) = mode; }

void cpu_vmxoff(void) { __asm__ __volatile__(".byte 0x0f, 0x01, 0xc4" : : : "cc", "memory"); }

void machine_real_restart(const unsigned char *code, int length)
{
	if (length < 0 || (unsigned long)length > code_area)
		return;

	local_irq_disable();

	// Shutdown status 0: the BIOS takes the normal reset path.
	cmos_write_restart_status(0x00);

	// Map low memory one to one (the kernel's direct mapping also at 0) and reload the tables.
	swapper_pg_dir[0] = swapper_pg_dir[3];
	write_cr3((unsigned long)swapper_pg_dir - page_offset);

	write_warm_boot_word((u16)reboot_mode);

	memcpy(low_memory<void>(switch_phys), real_mode_switch, sizeof(real_mode_switch));
	memcpy(low_memory<void>(code_phys), code, (size_t)length);

	load_idt(&real_mode_idt);
	load_gdt(&real_mode_gdt);

	__asm__ __volatile__(
		"movl %0, %%ds\n\t"
		"movl %0, %%es\n\t"
		"movl %0, %%fs\n\t"
		"movl %0, %%gs\n\t"
		"movl %0, %%ss\n\t"
		"ljmpl %1, %2"
		:
		: "r"((unsigned long)real_mode_data_sel), "i"(real_mode_code_sel), "i"(switch_phys)
		: "memory");
}

}
