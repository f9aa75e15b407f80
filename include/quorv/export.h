// Symbols a module may link against: a {value, name} record in "__ksymtab" (or
// "__ksymtab_unused" for the class that is going away) and the name in "__ksymtab_strings".
// The image lists its exports in kernel/exports.cpp; a module exports its own with the same
// macros. Only names with C linkage can be exported.
#pragma once

#include <quorv/compiler.h>

#define __QUORV_EXPORT(sym, sec)                                                              \
	__asm__(".pushsection __ksymtab_strings,\"a\"\n"                                      \
		"__kstrtab_" #sym ": .asciz \"" #sym "\"\n"                                   \
		".popsection\n"                                                               \
		".pushsection " sec ",\"a\"\n"                                                \
		".balign 4\n"                                                                 \
		".long " #sym ", __kstrtab_" #sym "\n"                                        \
		".popsection\n")

#define EXPORT_SYMBOL(sym) __QUORV_EXPORT(sym, "__ksymtab")
#define EXPORT_UNUSED_SYMBOL(sym) __QUORV_EXPORT(sym, "__ksymtab_unused")
