// Test helpers: the kernel's formatter as a std::string, and the C library's for comparison.
#pragma once

#include <dlfcn.h>
#include <stdarg.h>
#include <string>

#include <quorv/sprintf.h>

inline std::string kfmt(const char *fmt, ...)
{
	char buf[256];
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	return n < (int)sizeof(buf) ? std::string(buf) : std::string("<too long>");
}

using snprintf_fn = int (*)(char *, size_t, const char *, ...);

// The C library's snprintf: not the kernel's, whose symbol is hidden from the dynamic table.
inline snprintf_fn libc_snprintf()
{
	return (snprintf_fn)dlsym(RTLD_DEFAULT, "snprintf");
}
