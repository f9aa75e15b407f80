// Formatted output (stub: copies the format; the full formatter replaces it).
#include <quorv/types.h>
#include <stdarg.h>

extern "C" int vsnprintf(char *buf, size_t size, const char *fmt, va_list) noexcept
{
	size_t n = 0;
	while (fmt[n]) {
		if (n + 1 < size)
			buf[n] = fmt[n];
		n++;
	}
	if (size)
		buf[n < size ? n : size - 1] = 0;
	return (int)n;
}
