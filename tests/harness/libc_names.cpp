// The C library's headers bind sscanf and vsscanf in C++ code to alternative symbol names;
// these forward those names to the kernel's scanner, so that host code calling sscanf reaches
// the kernel's version like every other shared name. (No C library header here on purpose.)
#include <quorv/sprintf.h>

extern "C" {
int __isoc99_vsscanf(const char *str, const char *fmt, va_list args);
int __isoc23_vsscanf(const char *str, const char *fmt, va_list args);
int __isoc99_sscanf(const char *str, const char *fmt, ...);
int __isoc23_sscanf(const char *str, const char *fmt, ...);

int __isoc99_vsscanf(const char *str, const char *fmt, va_list args) { return vsscanf(str, fmt, args); }
int __isoc23_vsscanf(const char *str, const char *fmt, va_list args) { return vsscanf(str, fmt, args); }

int __isoc99_sscanf(const char *str, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int n = vsscanf(str, fmt, args);
	va_end(args);
	return n;
}

int __isoc23_sscanf(const char *str, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int n = vsscanf(str, fmt, args);
	va_end(args);
	return n;
}
}
