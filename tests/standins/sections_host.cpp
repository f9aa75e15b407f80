// Host definitions of the linker-script symbols: the exception and BUG tables, the text bounds
// and the read-only data are writable blocks that tests fill and point into (the text ones
// zeroed, as large as a synthetic symbol table needs), and a page of memory at a kernel
// address.
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>

#include "sections_host.h"

#define QUORV_STR2(x) #x
#define QUORV_STR(x) QUORV_STR2(x)

__asm__(".pushsection .data\n"
	".balign 8\n"
	".globl __start___ex_table\n__start___ex_table:\n"
	".space 8 * " QUORV_STR(HOST_EX_TABLE_ENTRIES) "\n"
	".globl __stop___ex_table\n__stop___ex_table:\n"
	".globl __start___bug_table\n__start___bug_table:\n"
	".space 12 * " QUORV_STR(HOST_BUG_TABLE_ENTRIES) "\n"
	".globl __stop___bug_table\n__stop___bug_table:\n"
	// The image's export tables are empty on the host.
	".globl __start___ksymtab\n__start___ksymtab:\n"
	".globl __stop___ksymtab\n__stop___ksymtab:\n"
	".globl __start___ksymtab_unused\n__start___ksymtab_unused:\n"
	".globl __stop___ksymtab_unused\n__stop___ksymtab_unused:\n"
	".globl __start___kcrctab\n__start___kcrctab:\n"
	".globl __stop___kcrctab\n__stop___kcrctab:\n"
	".globl __start___kcrctab_unused\n__start___kcrctab_unused:\n"
	".globl __stop___kcrctab_unused\n__stop___kcrctab_unused:\n"
	// Read-only data: a block of its own, so that its frames are known.
	".balign 4096\n"
	".globl __start_rodata\n__start_rodata:\n"
	".space 4096\n"
	".globl __end_rodata\n__end_rodata:\n"
	// The no-save data: a page of its own, so its frame is known.
	".balign 4096\n"
	".globl __nosave_begin\n__nosave_begin:\n"
	".space 4096\n"
	".globl __nosave_end\n__nosave_end:\n"
	// No notes of the image on the host.
	".globl __start_notes\n__start_notes:\n"
	".globl __stop_notes\n__stop_notes:\n"
	// No console initcalls on the host.
	".globl __con_initcall_start\n__con_initcall_start:\n"
	".globl __con_initcall_end\n__con_initcall_end:\n"
	// No recorded paravirt sites in the host's own code: tests patch sites of their own.
	".globl __parainstructions\n__parainstructions:\n"
	".globl __parainstructions_end\n__parainstructions_end:\n"
	".popsection\n"
	".pushsection .bss\n"
	".balign 16\n"
	".globl _text\n_text:\n"
	".globl _stext\n_stext:\n"
	".space " QUORV_STR(HOST_TEXT_BYTES) "\n"
	".globl _etext\n_etext:\n"
	".space 16\n"
	".globl __init_begin\n__init_begin:\n"
	".globl _sinittext\n_sinittext:\n"
	".space " QUORV_STR(HOST_TEXT_BYTES) "\n"
	".globl _einittext\n_einittext:\n"
	".globl __init_end\n__init_end:\n"
	".space 16\n"
	".popsection");

unsigned char *host_kernel_page()
{
	static unsigned char *page;
	if (!page) {
		void *p = mmap((void *)HOST_KERNEL_PAGE_ADDRESS, 4096, PROT_READ | PROT_WRITE,
			       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
		if (p != (void *)HOST_KERNEL_PAGE_ADDRESS) {
			fprintf(stderr, "cannot map a page at %#lx\n", HOST_KERNEL_PAGE_ADDRESS);
			abort();
		}
		page = (unsigned char *)p;
	}
	return page;
}
