// Symbols a module may link against: a {value, name} record in "__ksymtab" (or
// "__ksymtab_unused" for the class that is going away), the name in "__ksymtab_strings" and
// the version checksum in "__kcrctab" (or "__kcrctab_unused"), in the same order. The build
// derives `__crc_<sym>` from the declaration `__kref_<sym>` points at (scripts/symbol-crcs).
// The image lists its exports in kernel/exports.cpp; a module exports its own with the same
// macros. Only names with C linkage declared in view can be exported.
#pragma once

#include <quorv/compiler.h>

// A reference the compiler describes in its debug information (no code, no data): the
// checksum of sym is taken from the type of &sym.
#define __QUORV_SYMBOL_REF(sym)                                                               \
	namespace {                                                                           \
	[[maybe_unused]] constexpr auto *const __kref_##sym = &sym;                           \
	}

#define __QUORV_EXPORT(sym, sec, crcsec)                                                      \
	__QUORV_SYMBOL_REF(sym)                                                               \
	__asm__(".pushsection __ksymtab_strings,\"a\"\n"                                      \
		"__kstrtab_" #sym ": .asciz \"" #sym "\"\n"                                   \
		".popsection\n"                                                               \
		".pushsection " sec ",\"a\"\n"                                                \
		".balign 4\n"                                                                 \
		".long " #sym ", __kstrtab_" #sym "\n"                                        \
		".popsection\n"                                                               \
		".pushsection " crcsec ",\"a\"\n"                                             \
		".balign 4\n"                                                                 \
		".long __crc_" #sym "\n"                                                      \
		".popsection\n")

#define EXPORT_SYMBOL(sym) __QUORV_EXPORT(sym, "__ksymtab", "__kcrctab")
#define EXPORT_UNUSED_SYMBOL(sym) __QUORV_EXPORT(sym, "__ksymtab_unused", "__kcrctab_unused")
