// Symbols a module may link against: a {value, name} record in "__ksymtab" (or
// "__ksymtab_unused" for the class that is going away), the name in "__ksymtab_strings" and
// the version checksum in "__kcrctab" (or "__kcrctab_unused"), in the same order. The build
// derives `__crc_<sym>` from the declaration `__kref_<sym>` points at (scripts/symbol-crcs).
// An export stands beside its definition, in the image as in a module; the image's checksums
// come from the kernel headers' declarations (scripts/image-exports). Only names with C
// linkage declared in a kernel header can be exported. Host programs have no export tables.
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

#ifdef QUORV_IMAGE
#define EXPORT_SYMBOL(sym) __QUORV_EXPORT(sym, "__ksymtab", "__kcrctab")
#define EXPORT_UNUSED_SYMBOL(sym) __QUORV_EXPORT(sym, "__ksymtab_unused", "__kcrctab_unused")
#else
#define EXPORT_SYMBOL(sym) static_assert(true)
#define EXPORT_UNUSED_SYMBOL(sym) static_assert(true)
#endif
