/* The first kernel code: copies the loader's data, builds the boot page tables, turns
 * paging on, probes the processor, loads the final descriptor tables and enters C++. */
#include <asm/bootparam.h>
#include <asm/entry_offsets.h>
#include <asm/layout.h>
#include <asm/pgtable_32_types.h>
#include <asm/segment.h>

#define pa(X) ((X) - __PAGE_OFFSET)
#define MAPPING_BEYOND_END 0x204000

	.section .head.text, "ax"
	.globl startup_32, phys_startup_32
	.set phys_startup_32, startup_32 - __PAGE_OFFSET
startup_32:
	testb $KEEP_SEGMENTS, BP_loadflags(%esi)
	jnz 2f
	lgdt pa(boot_gdt_descr)
	movl $__BOOT_DS, %eax
	movl %eax, %ds
	movl %eax, %es
	movl %eax, %fs
	movl %eax, %gs
2:
	cld
	xorl %eax, %eax
	movl $pa(__bss_start), %edi
	movl $pa(__bss_stop), %ecx
	subl %edi, %ecx
	shrl $2, %ecx
	rep stosl

	movl $pa(boot_params), %edi
	movl $1024, %ecx
	rep movsl
	movl pa(boot_params) + BP_cmd_line_ptr, %esi
	andl %esi, %esi
	jz 1f
	movl $pa(boot_command_line), %edi
	movl $512, %ecx
	rep movsl
1:
	cmpw $0x0207, pa(boot_params) + BP_version
	jb default_entry
	movl pa(boot_params) + BP_hardware_subarch, %eax
	cmpl $X86_NR_SUBARCHS, %eax
	jae bad_subarch
	movl pa(subarch_entries)(,%eax,4), %eax
	subl $__PAGE_OFFSET, %eax
	jmp *%eax

bad_subarch:
xen_entry:
	ud2a

default_entry:
	movl $pa(__brk_base), %edi
	movl $pa(swapper_pg_pmd), %edx
	movl $PTE_IDENT_ATTR, %eax
10:
	leal PDE_IDENT_ATTR(%edi), %ecx
	movl %ecx, (%edx)
	addl $8, %edx
	movl $512, %ecx
11:
	movl %eax, (%edi)
	movl $0, 4(%edi)
	addl $8, %edi
	addl $0x1000, %eax
	decl %ecx
	jnz 11b
	movl $pa(_end) + MAPPING_BEYOND_END + PTE_IDENT_ATTR, %ebp
	cmpl %ebp, %eax
	jb 10b
	addl $__PAGE_OFFSET, %edi
	movl %edi, pa(_brk_end)
	shrl $12, %eax
	movl %eax, pa(max_pfn_mapped)
	movl $pa(swapper_pg_fixmap) + PDE_IDENT_ATTR, %eax
	movl %eax, pa(swapper_pg_pmd) + 0xff8
	jmp 3f

/* Secondary processors arrive here from the real-mode trampoline. */
	.globl startup_32_smp
startup_32_smp:
	cld
	movl $__BOOT_DS, %eax
	movl %eax, %ds
	movl %eax, %es
	movl %eax, %fs
	movl %eax, %gs
3:
	movl pa(mmu_cr4_features), %eax
	andl %eax, %eax
	jz 6f
	movl %cr4, %ecx
	orl %eax, %ecx
	movl %ecx, %cr4
	testl $0x20, %ecx		/* PAE: NX can be switched on */
	jz 6f
	movl $0x80000000, %eax
	cpuid
	cmpl $0x80000000, %eax
	jbe 6f
	movl $0x80000001, %eax
	cpuid
	btl $20, %edx
	jnc 6f
	movl $0xc0000080, %ecx
	rdmsr
	btsl $11, %eax
	wrmsr
6:
	movl pa(initial_page_table), %eax
	movl %eax, %cr3
	movl %cr0, %eax
	orl $0x80000000, %eax
	movl %eax, %cr0
	ljmp $__BOOT_CS, $1f
1:
	lss stack_start, %esp
	pushl $0
	popfl
	cmpb $0, ready
	jne 1f
	call setup_idt
1:
	call checkCPUtype
	lgdt early_gdt_descr
	lidt idt_descr
	ljmp $__KERNEL_CS, $1f
1:
	movl $__KERNEL_DS, %eax
	movl %eax, %ss
	movl $__USER_DS, %eax
	movl %eax, %ds
	movl %eax, %es
	movl $__KERNEL_PERCPU, %eax
	movl %eax, %fs
	cmpb $0, ready
	jne 1f
	movl $per_cpu__gdt_page, %eax
	movl $per_cpu__stack_canary, %ecx
	movw %cx, 8 * GDT_ENTRY_STACK_CANARY + 2(%eax)
	shrl $16, %ecx
	movb %cl, 8 * GDT_ENTRY_STACK_CANARY + 4(%eax)
	movb %ch, 8 * GDT_ENTRY_STACK_CANARY + 7(%eax)
1:
	movl $__KERNEL_STACK_CANARY, %eax
	movl %eax, %gs
	xorl %eax, %eax
	lldt %ax
	cld
	pushl $0			/* no return address for the C entry */
	movb ready, %cl
	movb $1, ready
	cmpb $0, %cl
	je 1f
	movl stack_start, %esp
1:
	jmp *(initial_code)

/* Family, model, vendor and features into new_cpu_data; CR0 set for the processor found. */
checkCPUtype:
	movl $-1, new_cpu_data + CPUINFO_cpuid_level
	movb $3, new_cpu_data + CPUINFO_x86
	pushfl
	popl %eax
	movl %eax, %ecx
	xorl $0x240000, %eax		/* AC and ID */
	pushl %eax
	popfl
	pushfl
	popl %eax
	xorl %ecx, %eax
	pushl %ecx
	popfl
	testl $0x40000, %eax
	je is386
	movb $4, new_cpu_data + CPUINFO_x86
	testl $0x200000, %eax
	je is486
	pushl %ebx
	xorl %eax, %eax
	cpuid
	movl %eax, new_cpu_data + CPUINFO_cpuid_level
	movl %ebx, new_cpu_data + CPUINFO_x86_vendor_id
	movl %edx, new_cpu_data + CPUINFO_x86_vendor_id + 4
	movl %ecx, new_cpu_data + CPUINFO_x86_vendor_id + 8
	orl %eax, %eax
	je 1f
	movl $1, %eax
	cpuid
	movb %al, %cl
	andb $0x0f, %ah
	movb %ah, new_cpu_data + CPUINFO_x86
	andb $0xf0, %al
	shrb $4, %al
	movb %al, new_cpu_data + CPUINFO_x86_model
	andb $0x0f, %cl
	movb %cl, new_cpu_data + CPUINFO_x86_mask
	movl %edx, new_cpu_data + CPUINFO_x86_capability
1:	popl %ebx
is486:
	movl $0x50022, %ecx		/* AM, WP, NE, MP */
	jmp 2f
is386:
	movl $2, %ecx			/* MP */
2:
	movl %cr0, %eax
	andl $0x80000011, %eax		/* keep PG, ET, PE */
	orl %ecx, %eax
	movl %eax, %cr0
	jmp check_x87

check_x87:
	movb $0, new_cpu_data + CPUINFO_hard_math
	clts
	fninit
	fstsw %ax
	cmpb $0, %al
	je 1f
	movl %cr0, %eax
	xorl $4, %eax			/* no coprocessor: emulate */
	movl %eax, %cr0
	ret
1:	movb $1, new_cpu_data + CPUINFO_hard_math
	ret

/* Every vector reports itself through ignore_int, the four faults that matter through
 * early_fault; the trap set-up replaces the table later. */
.macro set_gate handler, vector
	leal \handler, %edx
	movl $(__KERNEL_CS << 16), %eax
	movw %dx, %ax
	movw $0x8e00, %dx
	movl %eax, idt_table + 8 * \vector
	movl %edx, idt_table + 8 * \vector + 4
.endm

setup_idt:
	leal ignore_int, %edx
	movl $(__KERNEL_CS << 16), %eax
	movw %dx, %ax
	movw $0x8e00, %dx
	leal idt_table, %edi
	movl $256, %ecx
1:	movl %eax, (%edi)
	movl %edx, 4(%edi)
	addl $8, %edi
	decl %ecx
	jne 1b
	set_gate early_divide_err, 0
	set_gate early_illegal_opcode, 6
	set_gate early_protection_fault, 13
	set_gate early_page_fault, 14
	ret

early_divide_err:
	xorl %edx, %edx
	pushl $0
	jmp early_fault
early_illegal_opcode:
	movl $6, %edx
	pushl $0
	jmp early_fault
early_protection_fault:
	movl $13, %edx
	jmp early_fault
early_page_fault:
	movl $14, %edx
early_fault:
	cld
	pushal
	movl $__KERNEL_DS, %eax
	movl %eax, %ds
	movl %eax, %es
	cmpl $2, early_recursion_flag
	je hlt_loop
	incl early_recursion_flag
	movl %cr2, %eax
	pushl %eax
	pushl %edx
	pushl $early_fault_msg
	call printk
	call dump_stack
hlt_loop:
	hlt
	jmp hlt_loop

ignore_int:
	cld
	pushl %eax
	pushl %ecx
	pushl %edx
	pushl %es
	pushl %ds
	movl $__KERNEL_DS, %eax
	movl %eax, %ds
	movl %eax, %es
	cmpl $2, early_recursion_flag
	je hlt_loop
	incl early_recursion_flag
	pushl 20(%esp)			/* instruction pointer */
	pushl 28(%esp)			/* code segment */
	pushl 36(%esp)			/* flags */
	pushl $int_msg
	call printk
	call dump_stack
	addl $16, %esp
	popl %ds
	popl %es
	popl %edx
	popl %ecx
	popl %eax
	iret

/* The Xen hypervisor enters here, named by the image's loader notes. */
	.globl startup_xen
startup_xen:
	movl %esi, xen_start_info
	movl $init_thread_union + THREAD_SIZE, %esp
	jmp xen_start_kernel

	.section .rodata
	.align 4
subarch_entries:
	.long default_entry		/* PC */
	.long oguest_entry		/* oguest */
	.long xen_entry			/* Xen enters elsewhere */
	.long default_entry		/* MRST */

early_fault_msg:
	.ascii "BUG: Int %d: CR2 %p\n"
	.ascii "     EDI %p  ESI %p  EBP %p  ESP %p\n"
	.ascii "     EBX %p  EDX %p  ECX %p  EAX %p\n"
	.ascii "     err %p  EIP %p   CS %p  flg %p\n"
	.ascii "Stack: %p %p %p %p %p %p %p %p\n"
	.ascii "       %p %p %p %p %p %p %p %p\n"
	.asciz "       %p %p %p %p %p %p %p %p\n"
int_msg:
	.asciz "Unknown interrupt or fault at: %p %p %p\n"

	.data
	.align 4
	.globl initial_code, initial_page_table, stack_start, mmu_cr4_features
initial_code:
	.long i386_start_kernel
initial_page_table:
	.long pa(swapper_pg_dir)
stack_start:
	.long init_thread_union + THREAD_SIZE
	.long __BOOT_DS
mmu_cr4_features:
	.long 0x20			/* PAE */
	.globl ready, early_recursion_flag
ready:	.byte 0
	.align 4
early_recursion_flag:
	.long 0

	.align 8
boot_gdt_descr:
	.word 4 * 8 - 1
	.long pa(boot_gdt)
	.align 8
	.globl boot_gdt
boot_gdt:
	.quad 0
	.quad 0
	.quad 0x00cf9a000000ffff	/* 0x10: flat code */
	.quad 0x00cf92000000ffff	/* 0x18: flat data */

	.align 4
	.word 0
	.globl early_gdt_descr, idt_descr
early_gdt_descr:
	.word 32 * 8 - 1
	.long per_cpu__gdt_page
	.word 0
idt_descr:
	.word 256 * 8 - 1
	.long idt_table

	/* A page of its own: under Xen the page is pinned as a page table and so read-only. */
	.pushsection .data..page_aligned, "aw"
	.align 4096
	.globl swapper_pg_dir
swapper_pg_dir:
	.long pa(swapper_pg_pmd) + 1, 0
	.long 0, 0
	.long 0, 0
	.long pa(swapper_pg_pmd) + 1, 0
	.fill 4096 - 32, 1, 0
	.popsection

	.section .bss..page_aligned, "aw", @nobits
	.align 4096
	.globl swapper_pg_pmd, swapper_pg_fixmap
swapper_pg_pmd:
	.space 4096
swapper_pg_fixmap:
	.space 4096
