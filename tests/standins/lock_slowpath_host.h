// Host stand-ins for the register-convention lock routines of the image's assembly: the
// logic is C++, a small thunk keeps every register the callers expect kept.
#pragma once

// Defines an assembly entry `name` that saves ECX and EDX, aligns the stack and calls the
// C-linkage `target(EAX, EDX)`; EAX on return is target's result.
#define HOST_REGISTER_THUNK(name, target)                         \
	__asm__(".text\n"                                         \
		".globl " #name "\n"                              \
		".hidden " #name "\n"                             \
		".type " #name ", @function\n" #name ":\n"        \
		"\tpushl %ebp\n"                                  \
		"\tmovl %esp, %ebp\n"                             \
		"\tpushl %ecx\n"                                  \
		"\tpushl %edx\n"                                  \
		"\tandl $-16, %esp\n"                             \
		"\tsubl $8, %esp\n"                               \
		"\tpushl %edx\n"                                  \
		"\tpushl %eax\n"                                  \
		"\tcall " #target "\n"                            \
		"\tleal -8(%ebp), %esp\n"                         \
		"\tpopl %edx\n"                                   \
		"\tpopl %ecx\n"                                   \
		"\tpopl %ebp\n"                                   \
		"\tret\n"                                         \
		".size " #name ", . - " #name "\n")
