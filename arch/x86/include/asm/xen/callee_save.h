// Callee-save thunks for the Xen C functions placed in callee-save paravirt slots: a slot's
// callers keep every register but EAX and EDX live, so the thunk saves what C may change.
// Image only; host builds call the C functions directly.
#pragma once

#define XEN_THUNK_BODY(func, push, pop)                                                        \
	".globl __callee_save_" #func "\n.type __callee_save_" #func ", @function\n"           \
	"__callee_save_" #func ":\n\t" push "call " #func "\n\t" pop "ret\n"                     \
	".size __callee_save_" #func ", . - __callee_save_" #func "\n"
// A function whose value comes back in EDX:EAX (or which takes one there).
#define XEN_THUNK_KEEP_ECX(func) XEN_THUNK_BODY(func, "pushl %ecx\n\t", "popl %ecx\n\t")
// A function that returns nothing in EDX.
#define XEN_THUNK_KEEP_ECX_EDX(func) \
	XEN_THUNK_BODY(func, "pushl %ecx\n\tpushl %edx\n\t", "popl %edx\n\tpopl %ecx\n\t")

// The slot value for a C function: its thunk in the image, the function itself on the host.
#ifdef QUORV_IMAGE
#define XEN_CALLEE_SAVE(func) paravirt_callee_save{(void *)__callee_save_##func}
#else
#define XEN_CALLEE_SAVE(func) paravirt_callee_save{(void *)func}
#endif
