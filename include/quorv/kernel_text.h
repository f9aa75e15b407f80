// Whether an address is kernel code: for stack walkers and function-pointer checks.
#pragma once

extern "C" {
// Core text, or init text while the system is still booting.
int core_kernel_text(unsigned long addr);
// Core or module text.
int kernel_text_address(unsigned long addr);
int func_ptr_is_kernel_text(void *ptr);
// Also init text at any time: saved traces may hold addresses of freed start-up code.
int __kernel_text_address(unsigned long addr);
}
