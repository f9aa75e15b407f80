// Records the entry code fills before any C++ runs: the zero-page copy, the processor
// identification, the descriptor tables, the stack-canary record and the boot stack.
#include <asm/bootparam.h>
#include <asm/desc.h>
#include <asm/processor.h>
#include <asm/setup.h>
#include <asm/stackprotector.h>
#include <quorv/export.h>
#include <quorv/types.h>

extern "C" {
struct boot_params boot_params;
// Parts of it start-up copies out (with the display drivers reading the EDID block).
struct ist_info ist_info;
struct edid_info edid_info;
struct apm_info apm_info;
// The write-protect test has not run yet (-1), hlt may be used, and CPUID is unknown until the
// entry code looks.
cpuinfo_x86 new_cpu_data = {.wp_works_ok = -1, .hlt_works_ok = 1, .cpuid_level = -1};
cpuinfo_x86 boot_cpu_data;
EXPORT_SYMBOL(boot_cpu_data);
unsigned long max_pfn_mapped;
unsigned long _brk_end;

// The stack protector reads its canary at GS:0x14; selector 0xe0 is based on this CPU's copy.
DEFINE_PER_CPU(stack_canary_record, stack_canary);

// The per-CPU descriptor table: 32 entries, loaded with limit 0xff.
static_assert(GDT_ENTRIES == 32);

constexpr desc_struct flat_desc(u32 access) { return {0x0000ffff, 0x00cf0000u | (access << 8)}; }

constexpr struct gdt_page boot_gdt_table()
{
	struct gdt_page t{};
	t.gdt[12] = flat_desc(0x9a);               // 0x60 kernel code
	t.gdt[13] = flat_desc(0x92);               // 0x68 kernel data
	t.gdt[14] = flat_desc(0xfa);               // 0x73 user code
	t.gdt[15] = flat_desc(0xf2);               // 0x7b user data
	t.gdt[18] = {0x00000000, 0x00409a00};      // 0x90 PnP BIOS 32-bit code
	t.gdt[19] = {0x00000000, 0x00009a00};      // 0x98 PnP BIOS 16-bit code
	t.gdt[20] = {0x00000000, 0x00009200};      // 0xa0 PnP BIOS data
	t.gdt[21] = {0x00000000, 0x00009200};      // 0xa8 PnP BIOS scratch
	t.gdt[22] = {0x00000000, 0x00009200};      // 0xb0 PnP BIOS scratch
	t.gdt[23] = {0x0000ffff, 0x00409a00};      // 0xb8 APM 32-bit code
	t.gdt[24] = {0x0000ffff, 0x00009a00};      // 0xc0 APM 16-bit code
	t.gdt[25] = {0x0000ffff, 0x00409200};      // 0xc8 APM data
	t.gdt[26] = flat_desc(0x92);               // 0xd0 espfix stack
	t.gdt[27] = flat_desc(0x92);               // 0xd8 per-CPU data
	t.gdt[28] = {0x00000018, 0x00409200};      // 0xe0 stack canary, base set at entry
	return t;
}

__attribute__((section(PER_CPU_SECTION))) constinit struct gdt_page per_cpu__gdt_page = boot_gdt_table();

gate_desc idt_table[256] __attribute__((aligned(4096)));
static_assert(sizeof(idt_table) == 2048);

}
