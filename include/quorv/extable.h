// Exception tables: which instructions may fault, and where execution resumes when they do.
#pragma once

#include <quorv/types.h>
#include <stddef.h>

extern "C" {
struct module;

// insn: the instruction that may fault; fixup: where to resume (below 16: a skip length).
struct exception_table_entry {
	u32 insn;
	u32 fixup;
};
static_assert(sizeof(exception_table_entry) == 8);
static_assert(offsetof(exception_table_entry, fixup) == 4);

void sort_extable(exception_table_entry *start, exception_table_entry *finish);
void sort_main_extable(void);
const exception_table_entry *search_extable(const exception_table_entry *first,
					    const exception_table_entry *last, unsigned long value);
const exception_table_entry *search_exception_tables(unsigned long addr);
void trim_init_extable(module *m);
}

// Records "an access at `from` may fault; resume at `to`" for an assembly site. The host
// build is position-independent, so its copy of the table is writable data.
#ifdef QUORV_IMAGE
#define QUORV_EXTABLE_FLAGS "\"a\""
#else
#define QUORV_EXTABLE_FLAGS "\"aw\""
#endif
#define _ASM_EXTABLE(from, to)                                   \
	".pushsection __ex_table," QUORV_EXTABLE_FLAGS "\n"      \
	"\t.balign 4\n"                                          \
	"\t.long " #from ", " #to "\n"                           \
	".popsection\n"
