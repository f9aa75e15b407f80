// Test helpers: the kernel's formatter as a std::string, and the C library's for comparison.
#pragma once

#include <dlfcn.h>
#include <stddef.h>

#include "kfmt.h"

using snprintf_fn = int (*)(char *, size_t, const char *, ...);

// The C library's snprintf: not the kernel's, whose symbol is hidden from the dynamic table.
inline snprintf_fn libc_snprintf()
{
	return (snprintf_fn)dlsym(RTLD_DEFAULT, "snprintf");
}
