// A pass-through VMI option ROM for booting the kernel's VMI guest under QEMU (-option-rom). A
// test fixture, not a hypervisor: each entry point it offers writes its call number to QEMU's
// isa-debugcon port (0xe9) as one byte, then executes the native instruction. The firmware
// copies the ROM into the option-ROM window and far-calls offset 3 in real mode, where a far
// return waits; everything else is 32-bit code the kernel calls at the window's virtual
// address. mkrom.py pads the image, sets its length and makes its bytes sum to zero.
//
// ROM_SIGNATURE and ROM_API_MAJOR may be set from outside to build the ROMs the kernel must
// refuse.

#ifndef ROM_SIGNATURE
#define ROM_SIGNATURE 0x696d5663  // "cVmi"
#endif
#ifndef ROM_API_MAJOR
#define ROM_API_MAJOR 3
#endif
#define ROM_API_MINOR 0
#define DEBUGCON 0xe9

#define RELOC_NONE 0
#define RELOC_CALL 1
#define RELOC_JUMP 2

	.section .rom, "awx"
	.code16
rom_start:
	.word 0xaa55
	.byte 0                          // length in 512-byte units, set by mkrom.py
	lret                             // the firmware's initialisation call: nothing to do
	.byte 0, 0, 0
	.byte 0                          // rom_pad0
	.long ROM_SIGNATURE
	.byte ROM_API_MINOR
	.byte ROM_API_MAJOR
	.byte 0                          // jump_slots
	.byte 0                          // reserved1
	.long 0xffc00000                 // virtual_top: the top 4 MB are the ROM's to keep free
	.word 0                          // reserved2
	.word 0
	.word pci_data - rom_start
	.word pnp_data - rom_start
	.long 0                          // rom_pad3
	.fill 96, 1, 0                   // reserved
	.code32
	jmp rom_vmi_init                 // offset 128
	.fill rom_start + 136 - ., 1, 0x90
	jmp rom_get_reloc                // offset 136
	.fill rom_start + 144 - ., 1, 0x90

pci_data:
	.ascii "PCIR"
	.word 0x15ad                     // vendor
	.word 0x0801                     // device
	.word 0                          // vital product data
	.word 24                         // size of this structure
	.byte 0                          // revision
	.byte 0x05, 0x80, 0x00           // class: other memory controller
	.word 0                          // image length, set by mkrom.py
	.byte 0                          // ROM version, minor
	.byte 1                          // ROM version, major
	.byte 0                          // code type
	.byte 0x80                       // the last image
	.word 0

	// The firmware's expansion header layout: no boot vectors, so the firmware only makes
	// the initialisation call.
pnp_data:
	.ascii "$PnP"
	.byte 1                          // revision
	.byte 2                          // length in 16-byte units
	.word 0                          // next header
	.word 0
	.long 0                          // device id
	.word manufacturer - rom_start
	.word product - rom_start
	.fill 14, 1, 0                   // device type, flags, boot vectors: none

manufacturer:
	.asciz "Quorv"
product:
	.asciz "pass-through VMI test ROM"

// The call number as one byte: a single write, so that no interrupt or other processor can
// split it; no register or flag changes.
.macro LOG n
	pushl %eax
	movb $\n, %al
	outb %al, $DEBUGCON
	popl %eax
.endm

rom_vmi_init:
	xorl %eax, %eax
	ret

// get_reloc(call in EAX): EDX:EAX is the relocation record, the entry's address (where the
// kernel has the ROM mapped) in EAX and the type in DL. Calls past the table: none.
rom_get_reloc:
	cmpl $(reloc_table_end - reloc_table) / 4, %eax
	jae 2f
	call 1f
1:	popl %ecx
	leal reloc_table - 1b(%ecx, %eax, 4), %edx
	movzwl (%edx), %eax
	testl %eax, %eax
	jz 2f
	leal rom_start - 1b(%ecx, %eax), %eax
	movzbl 2(%edx), %edx
	ret
2:	xorl %eax, %eax
	xorl %edx, %edx
	ret

// An entry point of call n; get_reloc answers it with the given type.
.macro ENTRY n, type=RELOC_CALL
	.set type_\n, \type
call_\n:
	LOG \n
.endm

// Arguments in the kernel's register convention: EAX, EDX, ECX, then the stack.
	ENTRY 0                          // CPUID: leaf in EAX, sub-leaf in ECX
	cpuid
	ret
	ENTRY 3                          // SetGDT(descriptor pointer)
	lgdt (%eax)
	ret
	ENTRY 4                          // set LDT selector
	lldt %ax
	ret
	ENTRY 5                          // SetIDT
	lidt (%eax)
	ret
	ENTRY 6                          // set task register
	ltr %ax
	ret
	ENTRY 7                          // GetGDT
	sgdt (%eax)
	ret
	ENTRY 9                          // GetIDT
	sidt (%eax)
	ret
	ENTRY 10                         // GetTR
	xorl %eax, %eax
	str %ax
	ret
	ENTRY 11                         // write GDT entry(table, index, low, high)
	jmp write_desc
	ENTRY 12                         // write LDT entry
	jmp write_desc
	ENTRY 13                         // write IDT entry
write_desc:
	movl %ecx, (%eax, %edx, 8)
	movl 4(%esp), %ecx
	movl %ecx, 4(%eax, %edx, 8)
	ret
	ENTRY 14                         // set kernel stack: the kernel updated its TSS itself
	ret
	ENTRY 15                         // SetCR0
	movl %eax, %cr0
	ret
	ENTRY 16                         // SetCR2
	movl %eax, %cr2
	ret
	ENTRY 17                         // SetCR3
	movl %eax, %cr3
	ret
	ENTRY 18                         // SetCR4
	movl %eax, %cr4
	ret
	ENTRY 19                         // GetCR0
	movl %cr0, %eax
	ret
	ENTRY 20                         // GetCR2
	movl %cr2, %eax
	ret
	ENTRY 21                         // GetCR3
	movl %cr3, %eax
	ret
	ENTRY 22                         // GetCR4
	movl %cr4, %eax
	ret
	ENTRY 23                         // WBINVD
	wbinvd
	ret
	ENTRY 27                         // RDTSC
	rdtsc
	ret
	ENTRY 28                         // CLTS
	clts
	ret
	// The interrupt-flag calls are called with every register but the result preserved.
	ENTRY 29                         // EnableInterrupts
	sti
	ret
	ENTRY 30                         // DisableInterrupts
	cli
	ret
	ENTRY 31                         // GetInterruptMask
	pushfl
	popl %eax
	ret
	ENTRY 32                         // SetInterruptMask
	pushl %eax
	popfl
	ret
	// The two exits are jumped to on the frame they leave through, with the user's registers.
	ENTRY 33, RELOC_JUMP             // IRET
	iret
	ENTRY 34, RELOC_JUMP             // SYSEXIT
	sti
	sysexit
	ENTRY 35                         // Halt
	sti
	hlt
	ret
	ENTRY 44                         // allocate page-table page: nothing to track
	ret
	ENTRY 45                         // release page-table page
	ret
	ENTRY 46                         // InvalPage
	invlpg (%eax)
	ret
	ENTRY 47                         // flush TLB: 1 the user mappings, 3 the global ones too
	movl %cr4, %ecx
	testl $2, %eax
	jz 1f
	testl $0x80, %ecx
	jz 1f
	movl %ecx, %edx
	andl $~0x80, %edx
	movl %edx, %cr4
	movl %ecx, %cr4
	ret
1:	movl %cr3, %ecx
	movl %ecx, %cr3
	ret
	ENTRY 48                         // set linear mapping: the ROM keeps no mappings
	ret
	ENTRY 61                         // SetIOPLMask
	pushfl
	andl $~0x3000, (%esp)
	orl %eax, (%esp)
	popfl
	ret
	ENTRY 62                         // set initial AP state: the processor starts natively
	ret
	ENTRY 65                         // IODelay
	outb %al, $0x80
	ret
	// Of the timer calls only the frequency, reporting none: the kernel keeps its own timer
	// (and, without "vmi=disable_timer", says why).
	ENTRY 66                         // GetCycleFrequency
	xorl %eax, %eax
	xorl %edx, %edx
	ret
	ENTRY 73                         // set lazy mode: nothing is batched
	ret

// Per call number: the entry's offset in the ROM and its relocation type; no entry, none.
	.balign 4
reloc_table:
	.irp n, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73
	.ifdef call_\n
	.word call_\n - rom_start
	.byte type_\n, 0
	.else
	.long 0
	.endif
	.endr
reloc_table_end:
