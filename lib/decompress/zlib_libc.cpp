// The C library functions the zlib objects linked into the image refer to. Every stream
// gets its memory from the caller's workspace, so zlib's default allocator is never used.
#include "zlib_libc.h"

#include <quorv/panic.h>

extern "C" {
void *malloc(size_t) noexcept { return nullptr; }
void free(void *) noexcept {}

// The library's stack-protector exit, as the C library names it for its own objects.
__noreturn void __stack_chk_fail_local(void) { __stack_chk_fail(); }
}
