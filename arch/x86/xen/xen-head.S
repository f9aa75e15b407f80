/* What makes the image loadable by Xen's domain builder: the "Xen" loader notes, read in
 * file order, and the hypercall page, which the hypervisor fills with its stubs. */
#include <asm/layout.h>

.macro XEN_NOTE type
	.pushsection .note.Xen, "a"
	.balign 4
	.long 2f - 1f
	.long 4f - 3f
	.long \type
1:	.asciz "Xen"
2:	.balign 4
3:
.endm

.macro XEN_NOTE_END
4:	.balign 4
	.popsection
.endm

	XEN_NOTE 6		/* GUEST_OS */
	.asciz "quorv"
	XEN_NOTE_END
	XEN_NOTE 7		/* GUEST_VERSION */
	.asciz "2.6"
	XEN_NOTE_END
	XEN_NOTE 5		/* XEN_VERSION */
	.asciz "xen-3.0"
	XEN_NOTE_END
	XEN_NOTE 3		/* VIRT_BASE */
	.long __PAGE_OFFSET
	XEN_NOTE_END
	XEN_NOTE 1		/* ENTRY */
	.long startup_xen
	XEN_NOTE_END
	XEN_NOTE 2		/* HYPERCALL_PAGE */
	.long hypercall_page
	XEN_NOTE_END
	XEN_NOTE 10		/* FEATURES */
	.asciz "!writable_page_tables|pae_pgdir_above_4gb"
	XEN_NOTE_END
	XEN_NOTE 9		/* PAE_MODE */
	.asciz "yes"
	XEN_NOTE_END
	XEN_NOTE 8		/* LOADER */
	.asciz "generic"
	XEN_NOTE_END
	XEN_NOTE 13		/* L1_MFN_VALID: mask, value (present bit) */
	.quad 1
	.quad 1
	XEN_NOTE_END
	XEN_NOTE 14		/* SUSPEND_CANCEL */
	.long 1
	XEN_NOTE_END
	XEN_NOTE 12		/* HV_START_LOW */
	.long 0xf5800000
	XEN_NOTE_END
	XEN_NOTE 4		/* PADDR_OFFSET */
	.long 0
	XEN_NOTE_END

	.text
	.balign 4096
	.globl hypercall_page
	.type hypercall_page, @object
hypercall_page:
	.skip 4096
	.size hypercall_page, 4096
