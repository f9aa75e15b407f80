// Calls through the paravirt tables. In the image each call is a recorded site: an indirect
// call through the slot (FF 15 and the slot's address, 6 bytes) with an 8-byte record in
// .parainstructions, so that code patching can put the native instruction or a direct call
// in its place. The host build calls through the tables in C.
#pragma once

#include <asm/paravirt_types.h>
#include <quorv/compiler.h>

#ifdef QUORV_IMAGE

// The instructions between the labels, recorded with the site's type and clobbers (the
// operands pv_type and pv_clobbers). The record joins the section group of the code around it
// ("?"), so that the linker drops it with a discarded copy of an inline function.
#define PARAVIRT_SITE(insn)                                                               \
	"771:\n\t" insn "\n772:\n"                                                        \
	"\t.pushsection .parainstructions, \"a?\"\n"                                       \
	"\t.balign 4\n"                                                                   \
	"\t.long 771b\n"                                                                  \
	"\t.byte %c[pv_type]\n"                                                           \
	"\t.byte 772b - 771b\n"                                                           \
	"\t.short %c[pv_clobbers]\n"                                                      \
	"\t.popsection\n"

#define PVOP_SITE_OPERANDS(op, clobbers) \
	[pv_slot] "i"(&(op)), [pv_type] "i"(PARAVIRT_PATCH(op)), [pv_clobbers] "i"(clobbers)
#define PVOP_CALL_SITE PARAVIRT_SITE("call *%c[pv_slot]")

// An argument list laid out in the register convention: each argument takes the next free
// registers of EAX, EDX and ECX when it fits, else it and every later one go on the stack.
struct pv_call_words {
	unsigned long reg[3];
	unsigned long stack[2];
};

template <typename F>
struct pv_slot_sig;

template <typename R, typename... P>
struct pv_slot_sig<R(__regparm3 *)(P...)> {
	static constexpr unsigned words(unsigned size) { return (size + 3) / 4; }
	static constexpr unsigned reg_words()
	{
		const unsigned sizes[] = {0u, words(sizeof(P))...};
		unsigned used = 0;
		bool spilled = false;
		for (unsigned w : sizes) {
			if (!w)
				continue;
			if (!spilled && used + w <= 3)
				used += w;
			else
				spilled = true;
		}
		return used;
	}
	static constexpr unsigned stack_words() { return (0u + ... + words(sizeof(P))) - reg_words(); }
	static_assert(stack_words() <= 2, "a paravirt operation takes at most five argument words");

	template <typename T>
	static void place(pv_call_words &w, unsigned &used, unsigned &pushed, bool &spilled, T v)
	{
		unsigned n = words(sizeof(T));
		if (!spilled && used + n <= 3) {
			__builtin_memcpy(&w.reg[used], &v, sizeof(T));
			used += n;
		} else {
			spilled = true;
			__builtin_memcpy(&w.stack[pushed], &v, sizeof(T));
			pushed += n;
		}
	}

	static __always_inline pv_call_words pack(P... args)
	{
		pv_call_words w{};
		[[maybe_unused]] unsigned used = 0, pushed = 0;
		[[maybe_unused]] bool spilled = false;
		(place(w, used, pushed, spilled, args), ...);
		return w;
	}
};

// An ordinary site: the arguments converted to the slot's parameter types, EAX, ECX and EDX
// given up (clobbers CLBR_ANY). Yields EDX:EAX; callers take the part their result needs.
#define PVOP_CALL(op, ...)                                                                        \
	({                                                                                        \
		using __pv_sig = pv_slot_sig<decltype(op)>;                                       \
		pv_call_words __w = __pv_sig::pack(__VA_ARGS__);                                   \
		unsigned long __eax = __w.reg[0], __edx = __w.reg[1], __ecx = __w.reg[2];          \
		if constexpr (__pv_sig::stack_words() == 2)                                        \
			__asm__ __volatile__("pushl %[s1]\n\tpushl %[s0]\n\t" PVOP_CALL_SITE         \
					     "\taddl $8, %%esp"                                       \
					     : "+a"(__eax), "+d"(__edx), "+c"(__ecx)                   \
					     : PVOP_SITE_OPERANDS(op, CLBR_ANY), [s0] "ri"(__w.stack[0]), \
					       [s1] "ri"(__w.stack[1])                                  \
					     : "memory", "cc");                                        \
		else if constexpr (__pv_sig::stack_words() == 1)                                   \
			__asm__ __volatile__("pushl %[s0]\n\t" PVOP_CALL_SITE "\taddl $4, %%esp"     \
					     : "+a"(__eax), "+d"(__edx), "+c"(__ecx)                   \
					     : PVOP_SITE_OPERANDS(op, CLBR_ANY), [s0] "ri"(__w.stack[0]) \
					     : "memory", "cc");                                        \
		else if constexpr (__pv_sig::reg_words() == 3)                                     \
			__asm__ __volatile__(PVOP_CALL_SITE                                          \
					     : "+a"(__eax), "+d"(__edx), "+c"(__ecx)                   \
					     : PVOP_SITE_OPERANDS(op, CLBR_ANY)                        \
					     : "memory", "cc");                                        \
		else if constexpr (__pv_sig::reg_words() == 2)                                     \
			__asm__ __volatile__(PVOP_CALL_SITE                                          \
					     : "+a"(__eax), "+d"(__edx), "=c"(__ecx)                   \
					     : PVOP_SITE_OPERANDS(op, CLBR_ANY)                        \
					     : "memory", "cc");                                        \
		else if constexpr (__pv_sig::reg_words() == 1)                                     \
			__asm__ __volatile__(PVOP_CALL_SITE                                          \
					     : "+a"(__eax), "=d"(__edx), "=c"(__ecx)                   \
					     : PVOP_SITE_OPERANDS(op, CLBR_ANY)                        \
					     : "memory", "cc");                                        \
		else                                                                              \
			__asm__ __volatile__(PVOP_CALL_SITE                                          \
					     : "=a"(__eax), "=d"(__edx), "=c"(__ecx)                   \
					     : PVOP_SITE_OPERANDS(op, CLBR_ANY)                        \
					     : "memory", "cc");                                        \
		(void)__ecx;                                                                      \
		((u64)__edx << 32) | __eax;                                                       \
	})

// A callee-save site: no argument, a 32-bit one in EAX or a 64-bit one in EDX:EAX; only EAX
// and EDX may change (clobbers CLBR_RET_REG). Yields EDX:EAX. The result type R is for the
// host form.
#define PVOP_CALLEE0(R, op)                                                                       \
	({                                                                                        \
		unsigned long __eax, __edx;                                                       \
		__asm__ __volatile__(PVOP_CALL_SITE : "=a"(__eax), "=d"(__edx)                      \
				     : PVOP_SITE_OPERANDS(op, CLBR_RET_REG) : "memory", "cc");     \
		((u64)__edx << 32) | __eax;                                                       \
	})
#define PVOP_CALLEE1(R, op, arg)                                                                  \
	({                                                                                        \
		unsigned long __eax = (arg), __edx;                                               \
		__asm__ __volatile__(PVOP_CALL_SITE : "+a"(__eax), "=d"(__edx)                      \
				     : PVOP_SITE_OPERANDS(op, CLBR_RET_REG) : "memory", "cc");     \
		((u64)__edx << 32) | __eax;                                                       \
	})
#define PVOP_CALLEE64(R, op, arg)                                                                 \
	({                                                                                        \
		u64 __v = (arg);                                                                  \
		__asm__ __volatile__(PVOP_CALL_SITE : "+A"(__v)                                     \
				     : PVOP_SITE_OPERANDS(op, CLBR_RET_REG) : "memory", "cc");     \
		__v;                                                                              \
	})

#else

// The host build: plain calls through the (host) table contents.
#define PVOP_CALL(op, ...) ((op)(__VA_ARGS__))

template <typename R, typename... A>
inline R pv_callee_call(void *fn, A... args)
{
	return ((R(__regparm3 *)(A...))fn)(args...);
}
#define PVOP_CALLEE0(R, op) pv_callee_call<R>((op).func)
#define PVOP_CALLEE1(R, op, arg) pv_callee_call<R>((op).func, (unsigned long)(arg))
#define PVOP_CALLEE64(R, op, arg) pv_callee_call<R>((op).func, (u64)(arg))

#endif
