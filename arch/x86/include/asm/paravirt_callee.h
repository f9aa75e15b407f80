// The call sites of callee-save paravirt slots, given the slot and its patch type: what the
// interrupt flag needs, without the full tables.
#pragma once

#include <quorv/compiler.h>
#include <quorv/types.h>

// A slot whose call sites keep every register but the return pair (EAX, EDX) live: its
// function takes its value in EAX (or EDX:EAX) and changes no other register.
struct paravirt_callee_save {
	void *func;
};

// Clobber sets of a call site: the caller-saved registers it lets a replacement change.
#define CLBR_NONE 0
#define CLBR_EAX (1 << 0)
#define CLBR_ECX (1 << 1)
#define CLBR_EDX (1 << 2)
#define CLBR_EDI (1 << 3)
#define CLBR_ANY ((1 << 4) - 1)
#define CLBR_RET_REG (CLBR_EAX | CLBR_EDX)

#ifdef QUORV_IMAGE

// The instructions between the labels, recorded with the site's type and clobbers (the
// operands pv_type and pv_clobbers). The record joins the section group of the code around it
// ("?"), so that the linker drops it with a discarded copy of an inline function.
#define PARAVIRT_SITE(insn)                                                               \
	"771:\n\t" insn "\n772:\n"                                                                \
	"\t.pushsection .parainstructions, \"a?\"\n"                                              \
	"\t.balign 4\n"                                                                           \
	"\t.long 771b\n"                                                                          \
	"\t.byte %c[pv_type]\n"                                                                   \
	"\t.byte 772b - 771b\n"                                                                   \
	"\t.short %c[pv_clobbers]\n"                                                              \
	"\t.popsection\n"

#define PVOP_SITE_OPERANDS_TYPE(op, type, clobbers) \
	[pv_slot] "i"(&(op)), [pv_type] "i"(type), [pv_clobbers] "i"(clobbers)
#define PVOP_CALL_SITE PARAVIRT_SITE("call *%c[pv_slot]")

// A callee-save site: no argument, a 32-bit one in EAX or a 64-bit one in EDX:EAX; only EAX
// and EDX may change (clobbers CLBR_RET_REG). Yields EDX:EAX. The result type R is for the
// host form.
#define PVOP_CALLEE0_TYPE(R, op, type)                                                            \
	({                                                                                        \
		unsigned long __eax, __edx;                                                       \
		__asm__ __volatile__(PVOP_CALL_SITE : "=a"(__eax), "=d"(__edx)                    \
				     : PVOP_SITE_OPERANDS_TYPE(op, type, CLBR_RET_REG) : "memory", "cc"); \
		((u64)__edx << 32) | __eax;                                                       \
	})
#define PVOP_CALLEE1_TYPE(R, op, type, arg)                                                       \
	({                                                                                        \
		unsigned long __eax = (arg), __edx;                                               \
		__asm__ __volatile__(PVOP_CALL_SITE : "+a"(__eax), "=d"(__edx)                    \
				     : PVOP_SITE_OPERANDS_TYPE(op, type, CLBR_RET_REG) : "memory", "cc"); \
		((u64)__edx << 32) | __eax;                                                       \
	})
#define PVOP_CALLEE64_TYPE(R, op, type, arg)                                                      \
	({                                                                                        \
		u64 __v = (arg);                                                                  \
		__asm__ __volatile__(PVOP_CALL_SITE : "+A"(__v)                                   \
				     : PVOP_SITE_OPERANDS_TYPE(op, type, CLBR_RET_REG) : "memory", "cc"); \
		__v;                                                                              \
	})

#else

template <typename R, typename... A>
inline R pv_callee_call(void *fn, A... args)
{
	return ((R(__regparm3 *)(A...))fn)(args...);
}
#define PVOP_CALLEE0_TYPE(R, op, type) pv_callee_call<R>((op).func)
#define PVOP_CALLEE1_TYPE(R, op, type, arg) pv_callee_call<R>((op).func, (unsigned long)(arg))
#define PVOP_CALLEE64_TYPE(R, op, type, arg) pv_callee_call<R>((op).func, (u64)(arg))

#endif
