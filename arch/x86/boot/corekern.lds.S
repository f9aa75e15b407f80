/* corekern: loaded at LOAD_PHYSICAL_ADDR (16 MB) and linked that far above __PAGE_OFFSET.
 * Goes through the C preprocessor, so the layout comes from the header the code uses. */
#include <asm/layout.h>

OUTPUT_FORMAT("elf32-i386", "elf32-i386", "elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(shim_entry)

LOAD_OFFSET = __PAGE_OFFSET;
PHYS_LOAD = LOAD_PHYSICAL_ADDR;

SECTIONS
{
	/* The boot shim, first in the file (the multiboot header must lie in its first 8 KB),
	 * runs at its physical address with paging off. */
	. = BOOT_SHIM_PHYS_ADDR;
	.boot : {
		KEEP(*(.boot.header))
		*(.boot.text)
		*shim_*.o*(.text .text.* .rodata .rodata.* .data .data.*)
		*(.boot.data)
		*shim_*.o*(.bss .bss.* COMMON)
		*(.boot.bss)
	}

	. = LOAD_OFFSET + PHYS_LOAD;
	_text = .;
	.text : AT(ADDR(.text) - LOAD_OFFSET) {
		_stext = .;
		*(.head.text)
		__lock_text_start = .;
		*(.spinlock.text)
		__lock_text_end = .;
		__sched_text_start = .;
		*(.sched.text)
		__sched_text_end = .;
		__kprobes_text_start = .;
		*(.kprobes.text)
		__kprobes_text_end = .;
		*(.text .text.*)
		_etext = .;
	}

	. = ALIGN(4096);
	.rodata : AT(ADDR(.rodata) - LOAD_OFFSET) {
		__start_rodata = .;
		*(.rodata .rodata.*)
		/* The symbol table last: its size changes between link passes. */
		. = ALIGN(4);
		*(.kallsyms)
	}

	/* Loader notes: a hypervisor's domain builder reads them from the file. */
	. = ALIGN(4);
	.notes : AT(ADDR(.notes) - LOAD_OFFSET) {
		__start_notes = .;
		KEEP(*(.note.Xen))
		__stop_notes = .;
	}

	. = ALIGN(8);
	__ex_table : AT(ADDR(__ex_table) - LOAD_OFFSET) {
		__start___ex_table = .;
		*(__ex_table)
		__stop___ex_table = .;
	}

	. = ALIGN(4);
	__bug_table : AT(ADDR(__bug_table) - LOAD_OFFSET) {
		__start___bug_table = .;
		*(__bug_table)
		__stop___bug_table = .;
	}

	/* The PCI quirk table: one run per phase, in this order. Within a run the x86 kernel's
	 * entries come first, then the PCI core's, other drivers', and the x86 PCI glue's last. */
	. = ALIGN(4);
	.pci_fixup : AT(ADDR(.pci_fixup) - LOAD_OFFSET) {
		__start_pci_fixups_early = .;
		KEEP(*arch/x86/kernel/?*(pci_fixups_early))
		KEEP(*drivers/pci/?*(pci_fixups_early))
		KEEP(*drivers/?*(pci_fixups_early))
		KEEP(*(pci_fixups_early))
		__end_pci_fixups_early = .;
		__start_pci_fixups_header = .;
		KEEP(*arch/x86/kernel/?*(pci_fixups_header))
		KEEP(*drivers/pci/?*(pci_fixups_header))
		KEEP(*drivers/?*(pci_fixups_header))
		KEEP(*(pci_fixups_header))
		__end_pci_fixups_header = .;
		__start_pci_fixups_final = .;
		KEEP(*arch/x86/kernel/?*(pci_fixups_final))
		KEEP(*drivers/pci/?*(pci_fixups_final))
		KEEP(*drivers/?*(pci_fixups_final))
		KEEP(*(pci_fixups_final))
		__end_pci_fixups_final = .;
		__start_pci_fixups_enable = .;
		KEEP(*arch/x86/kernel/?*(pci_fixups_enable))
		KEEP(*drivers/pci/?*(pci_fixups_enable))
		KEEP(*drivers/?*(pci_fixups_enable))
		KEEP(*(pci_fixups_enable))
		__end_pci_fixups_enable = .;
		__start_pci_fixups_resume = .;
		KEEP(*arch/x86/kernel/?*(pci_fixups_resume))
		KEEP(*drivers/pci/?*(pci_fixups_resume))
		KEEP(*drivers/?*(pci_fixups_resume))
		KEEP(*(pci_fixups_resume))
		__end_pci_fixups_resume = .;
		__start_pci_fixups_resume_early = .;
		KEEP(*arch/x86/kernel/?*(pci_fixups_resume_early))
		KEEP(*drivers/pci/?*(pci_fixups_resume_early))
		KEEP(*drivers/?*(pci_fixups_resume_early))
		KEEP(*(pci_fixups_resume_early))
		__end_pci_fixups_resume_early = .;
		__start_pci_fixups_suspend = .;
		KEEP(*arch/x86/kernel/?*(pci_fixups_suspend))
		KEEP(*drivers/pci/?*(pci_fixups_suspend))
		KEEP(*drivers/?*(pci_fixups_suspend))
		KEEP(*(pci_fixups_suspend))
		__end_pci_fixups_suspend = .;
	}
	/* The walker's names for the runs' ends (those a hosted link gives such sections). */
	__stop_pci_fixups_early = __end_pci_fixups_early;
	__stop_pci_fixups_header = __end_pci_fixups_header;
	__stop_pci_fixups_final = __end_pci_fixups_final;
	__stop_pci_fixups_enable = __end_pci_fixups_enable;
	__stop_pci_fixups_resume = __end_pci_fixups_resume;
	__stop_pci_fixups_resume_early = __end_pci_fixups_resume_early;
	__stop_pci_fixups_suspend = __end_pci_fixups_suspend;

	/* Firmware images built into the kernel (none in this build). */
	. = ALIGN(4);
	.builtin_fw : AT(ADDR(.builtin_fw) - LOAD_OFFSET) {
		__start_builtin_fw = .;
		KEEP(*(builtin_fw))
		__end_builtin_fw = .;
	}
	__stop_builtin_fw = __end_builtin_fw;

	. = ALIGN(4);
	__param : AT(ADDR(__param) - LOAD_OFFSET) {
		__start___param = .;
		*(__param)
		__stop___param = .;
	}

	/* The exports modules link against, with their checksums and names. */
	. = ALIGN(4);
	__ksymtab : AT(ADDR(__ksymtab) - LOAD_OFFSET) {
		__start___ksymtab = .;
		KEEP(*(__ksymtab))
		__stop___ksymtab = .;
	}
	__ksymtab_unused : AT(ADDR(__ksymtab_unused) - LOAD_OFFSET) {
		__start___ksymtab_unused = .;
		KEEP(*(__ksymtab_unused))
		__stop___ksymtab_unused = .;
	}
	__kcrctab : AT(ADDR(__kcrctab) - LOAD_OFFSET) {
		__start___kcrctab = .;
		KEEP(*(__kcrctab))
		__stop___kcrctab = .;
	}
	__kcrctab_unused : AT(ADDR(__kcrctab_unused) - LOAD_OFFSET) {
		__start___kcrctab_unused = .;
		KEEP(*(__kcrctab_unused))
		__stop___kcrctab_unused = .;
	}
	__ksymtab_strings : AT(ADDR(__ksymtab_strings) - LOAD_OFFSET) {
		KEEP(*(__ksymtab_strings))
	}

	/* Places in the text that boot-time patching rewrites, and the replacement code. */
	. = ALIGN(4);
	.parainstructions : AT(ADDR(.parainstructions) - LOAD_OFFSET) {
		__parainstructions = .;
		KEEP(*(.parainstructions))
		__parainstructions_end = .;
	}
	. = ALIGN(4);
	.altinstructions : AT(ADDR(.altinstructions) - LOAD_OFFSET) {
		__alt_instructions = .;
		KEEP(*(.altinstructions))
		__alt_instructions_end = .;
	}
	.altinstr_replacement : AT(ADDR(.altinstr_replacement) - LOAD_OFFSET) {
		KEEP(*(.altinstr_replacement))
	}
	. = ALIGN(4096);
	__end_rodata = .;

	/* The lock-prefix table on writable pages of its own: freed when it is switched once at
	 * boot. */
	.smp_locks : AT(ADDR(.smp_locks) - LOAD_OFFSET) {
		__smp_locks = .;
		KEEP(*(.smp_locks))
		__smp_locks_end = .;
		. = ALIGN(4096);
	}

	/* Constructors are refused by scripts/check-image; kept as a section so it can see them. */
	.init_array : AT(ADDR(.init_array) - LOAD_OFFSET) { *(.init_array .init_array.* .ctors .ctors.*) }
	ASSERT(SIZEOF(.init_array) == 0, "corekern must not have run-time constructors")

	. = ALIGN(4096);
	.init.text : AT(ADDR(.init.text) - LOAD_OFFSET) {
		__init_begin = .;
		_sinittext = .;
		*(.init.text)
		_einittext = .;
	}
	.init.data : AT(ADDR(.init.data) - LOAD_OFFSET) {
		*(.init.data)
		*(.init.rodata)
		. = ALIGN(4);
		__setup_start = .;
		*(.init.setup)
		__setup_end = .;
		__initcall_start = .;
		*(.initcallearly.init)
		__early_initcall_end = .;
		*(.initcall0.init)
		*(.initcall1.init)
		*(.initcall2.init)
		*(.initcall3.init)
		*(.initcall4.init)
		*(.initcall5.init)
		*(.initcall5s.init)
		*(.initcallrootfs.init)
		*(.initcall6.init)
		*(.initcall7.init)
		*(.initcall7s.init)
		__initcall_end = .;
		__con_initcall_start = .;
		*(.con_initcall.init)
		__con_initcall_end = .;
		/* Self-checks: only the test image has any. */
		. = ALIGN(4);
		__start_boot_selftests = .;
		KEEP(*(.init.selftest))
		__stop_boot_selftests = .;
	}
	. = ALIGN(4096);
	__init_end = .;

	/* The static per-CPU variables: the boot CPU's copy during early start-up, and the
	 * image every CPU's copy is made from. */
	. = ALIGN(4096);
	.data.percpu : AT(ADDR(.data.percpu) - LOAD_OFFSET) {
		__per_cpu_load = .;
		__per_cpu_start = .;
		*(.data.percpu.page_aligned)
		*(.data.percpu)
		__per_cpu_end = .;
	}

	/* Data an image restore leaves as the booting kernel has it: a page of its own. */
	. = ALIGN(4096);
	.data.nosave : AT(ADDR(.data.nosave) - LOAD_OFFSET) {
		__nosave_begin = .;
		*(.data.nosave)
		. = ALIGN(4096);
		__nosave_end = .;
	}

	.data : AT(ADDR(.data) - LOAD_OFFSET) {
		_sdata = .;
		*(.data .data.*)
		/* Tracepoint records, written when probes come and go; walked at a 32-byte stride. */
		. = ALIGN(32);
		__start___tracepoints = .;
		KEEP(*(__tracepoints))
		__stop___tracepoints = .;
		/* The trace events of the image, in declaration order. */
		. = ALIGN(4);
		__start__ftrace_events = .;
		KEEP(*(_ftrace_events))
		__stop__ftrace_events = .;
		/* The formats of trace_printk's binary records. */
		__start___trace_printk_fmt = .;
		KEEP(*(__trace_printk_fmt))
		__stop___trace_printk_fmt = .;
		_edata = .;
	}

	/* The image is linked statically and without position-independent code: the linker's
	 * own tables must come out empty (at most the three reserved words of .got.plt). */
	.got : AT(ADDR(.got) - LOAD_OFFSET) { *(.got) *(.igot.*) }
	ASSERT(SIZEOF(.got) == 0, "corekern must not need a global offset table")
	.got.plt : AT(ADDR(.got.plt) - LOAD_OFFSET) { *(.got.plt) }
	ASSERT(SIZEOF(.got.plt) == 0 || SIZEOF(.got.plt) == 0xc, "corekern must not need a PLT")
	.plt : AT(ADDR(.plt) - LOAD_OFFSET) { *(.plt) *(.plt.*) *(.iplt) }
	ASSERT(SIZEOF(.plt) == 0, "corekern must not need a PLT")
	.rel.dyn : AT(ADDR(.rel.dyn) - LOAD_OFFSET) { *(.rel.*) }
	ASSERT(SIZEOF(.rel.dyn) == 0, "corekern must not need run-time relocations")

	. = ALIGN(4096);
	.bss : AT(ADDR(.bss) - LOAD_OFFSET) {
		__bss_start = .;
		*(.bss..page_aligned)
		*(.bss .bss.*)
		*(COMMON)
		. = ALIGN(4);
		__bss_stop = .;
	}

	/* Early page tables and other early allocations come from here. The loader puts the
	 * command line and modules right after the last byte it loads: the closing word gives
	 * BSS and brk file space, so that nothing lands on them. */
	. = ALIGN(4096);
	.brk : AT(ADDR(.brk) - LOAD_OFFSET) {
		__brk_base = .;
		. += 0x125000;
		__brk_limit = .;
		LONG(0)
		. = ALIGN(4096);
	}
	_end = .;

	/* Debugging information, kept in the file for gdb and never loaded. */
	.debug_info 0 : { *(.debug_info) }
	.debug_abbrev 0 : { *(.debug_abbrev) }
	.debug_aranges 0 : { *(.debug_aranges) }
	.debug_frame 0 : { *(.debug_frame) }
	.debug_line 0 : { *(.debug_line) }
	.debug_line_str 0 : { *(.debug_line_str) }
	.debug_loclists 0 : { *(.debug_loclists) }
	.debug_rnglists 0 : { *(.debug_rnglists) }
	.debug_str 0 : { *(.debug_str) }
	.debug_ranges 0 : { *(.debug_ranges) }
	.debug_loc 0 : { *(.debug_loc) }
	.symtab 0 : { *(.symtab) }
	.strtab 0 : { *(.strtab) }
	.shstrtab 0 : { *(.shstrtab) }

	/DISCARD/ : { *(.comment) *(.note.*) *(.eh_frame) *(.eh_frame_hdr) *(.exit.text) *(.exit.data) }
}
