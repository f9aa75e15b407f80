// The C library functions that the zlib objects linked into the image refer to, supplied by
// the image itself.
#pragma once

#include <quorv/compiler.h>
#include <quorv/types.h>

extern "C" {
void *malloc(size_t size) noexcept;
void free(void *ptr) noexcept;
__noreturn void __stack_chk_fail_local(void);
}
