// Calls through the paravirt tables. In the image each call is a recorded site: an indirect
// call through the slot (FF 15 and the slot's address, 6 bytes) with an 8-byte record in
// .parainstructions, so that code patching can put the native instruction or a direct call
// in its place. The host build calls through the tables in C.
#pragma once

#include <asm/paravirt_callee.h>
#include <asm/paravirt_types.h>
#include <quorv/compiler.h>

#ifdef QUORV_IMAGE

#define PVOP_SITE_OPERANDS(op, clobbers) PVOP_SITE_OPERANDS_TYPE(op, PARAVIRT_PATCH(op), clobbers)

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

#else

// The host build: plain calls through the (host) table contents.
#define PVOP_CALL(op, ...) ((op)(__VA_ARGS__))

#endif

// A callee-save site typed by its slot's place in the tables.
#define PVOP_CALLEE0(R, op) PVOP_CALLEE0_TYPE(R, op, PARAVIRT_PATCH(op))
#define PVOP_CALLEE1(R, op, arg) PVOP_CALLEE1_TYPE(R, op, PARAVIRT_PATCH(op), arg)
#define PVOP_CALLEE64(R, op, arg) PVOP_CALLEE64_TYPE(R, op, PARAVIRT_PATCH(op), arg)
