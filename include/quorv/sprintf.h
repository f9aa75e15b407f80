// Formatted output into buffers, deferred formatting through a binary argument buffer,
// scanning and number parsing. The names the C library shares carry its exact signatures
// (plus noexcept) so both declarations can meet in one host translation unit.
#pragma once

#include <quorv/compiler.h>
#include <quorv/types.h>
#include <stdarg.h>

extern "C" {

int vsnprintf(char *buf, size_t size, const char *fmt, va_list args) __kernel_libc __printf(3, 0);
int snprintf(char *buf, size_t size, const char *fmt, ...) __kernel_libc __printf(3, 4);
int vsprintf(char *buf, const char *fmt, va_list args) __kernel_libc __printf(2, 0);
int sprintf(char *buf, const char *fmt, ...) __kernel_libc __printf(2, 3);
int vsscanf(const char *str, const char *fmt, va_list args) __kernel_libc __scanf(2, 0);
int sscanf(const char *str, const char *fmt, ...) __kernel_libc __scanf(2, 3);

// As vsnprintf, but the result is the number of characters stored (0 when size is 0).
int vscnprintf(char *buf, size_t size, const char *fmt, va_list args) __printf(3, 0);
int scnprintf(char *buf, size_t size, const char *fmt, ...) __printf(3, 4);

// The arguments of fmt packed into size 32-bit words, and their later rendering.
int vbin_printf(u32 *bin_buf, size_t size, const char *fmt, va_list args) __printf(3, 0);
int bprintf(u32 *bin_buf, size_t size, const char *fmt, ...) __printf(3, 4);
int bstr_printf(char *buf, size_t size, const char *fmt, const u32 *bin_buf);

unsigned long simple_strtoul(const char *cp, char **endp, unsigned int base);
long simple_strtol(const char *cp, char **endp, unsigned int base);
unsigned long long simple_strtoull(const char *cp, char **endp, unsigned int base);
long long simple_strtoll(const char *cp, char **endp, unsigned int base);

[[nodiscard]] int strict_strtoul(const char *cp, unsigned int base, unsigned long *res);
[[nodiscard]] int strict_strtol(const char *cp, unsigned int base, long *res);
[[nodiscard]] int strict_strtoull(const char *cp, unsigned int base, unsigned long long *res);
[[nodiscard]] int strict_strtoll(const char *cp, unsigned int base, long long *res);

// A kmalloc'ed buffer holding the text, or null; the caller kfrees it.
char *kvasprintf(gfp_t gfp, const char *fmt, va_list ap) __printf(2, 0);
char *kasprintf(gfp_t gfp, const char *fmt, ...) __printf(2, 3);

// Lower-case hex digits shared by every hex printer.
extern const char hex_asc[];
}

inline char hex_asc_lo(u8 x) { return hex_asc[x & 0x0f]; }
inline char hex_asc_hi(u8 x) { return hex_asc[(x & 0xf0) >> 4]; }
