// The kernel's formatter as a std::string, for tests that check formatted text.
#pragma once

#include <stdarg.h>
#include <string>

#include <quorv/sprintf.h>

// The text, or "<too long>" where it does not fit 511 characters.
inline std::string kfmt(const char *fmt, ...)
{
	char buf[512];
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	return n < (int)sizeof(buf) ? std::string(buf) : std::string("<too long>");
}
