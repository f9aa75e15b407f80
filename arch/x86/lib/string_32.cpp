// The x86 string and memory routines. The copies and fills are string instructions in
// inline assembly, so the compiler can never turn them back into calls to themselves.
#define QUORV_STRING_IMPL
#include <quorv/export.h>
#include <quorv/string.h>

extern "C" {

void *memcpy(void *to, const void *from, size_t n) noexcept
{
	int d0, d1, d2;
	__asm__ __volatile__("rep; movsl\n\t"
			     "movl %4, %%ecx\n\t"
			     "andl $3, %%ecx\n\t"
			     "jz 1f\n\t"
			     "rep; movsb\n"
			     "1:"
			     : "=&c"(d0), "=&D"(d1), "=&S"(d2)
			     : "0"(n / 4), "g"(n), "1"(to), "2"(from)
			     : "memory");
	return to;
}
EXPORT_SYMBOL(memcpy);

// Whole words first, as memcpy does: a fill a byte at a time costs four times the steps.
void *memset(void *s, int c, size_t n) noexcept
{
	int d0, d1;
	unsigned int word = (unsigned char)c * 0x01010101u;
	__asm__ __volatile__("rep; stosl\n\t"
			     "movl %4, %%ecx\n\t"
			     "andl $3, %%ecx\n\t"
			     "jz 1f\n\t"
			     "rep; stosb\n"
			     "1:"
			     : "=&c"(d0), "=&D"(d1)
			     : "a"(word), "0"(n / 4), "g"(n), "1"(s)
			     : "memory");
	return s;
}
EXPORT_SYMBOL(memset);

// A destination below the source may be copied upwards even when the two overlap;
// otherwise the bytes go downwards, last byte first.
void *memmove(void *dest, const void *src, size_t n) noexcept
{
	if (dest < src)
		return memcpy(dest, src, n);
	if (n == 0)
		return dest;
	int d0, d1, d2;
	__asm__ __volatile__("std\n\t"
			     "rep; movsb\n\t"
			     "cld"
			     : "=&c"(d0), "=&S"(d1), "=&D"(d2)
			     : "0"(n), "1"((const char *)src + n - 1), "2"((char *)dest + n - 1)
			     : "memory");
	return dest;
}
EXPORT_SYMBOL(memmove);

char *strcpy(char *dest, const char *src) noexcept
{
	char *d = dest;
	while ((*d++ = *src++) != 0)
		;
	return dest;
}

// Pads with zero bytes up to count after the end of the source.
char *strncpy(char *dest, const char *src, size_t count) noexcept
{
	size_t i = 0;
	for (; i < count && src[i]; i++)
		dest[i] = src[i];
	for (; i < count; i++)
		dest[i] = 0;
	return dest;
}

char *strcat(char *dest, const char *src) noexcept
{
	strcpy(dest + strlen(dest), src);
	return dest;
}

// Appends at most count bytes and always terminates.
char *strncat(char *dest, const char *src, size_t count) noexcept
{
	char *d = dest + strlen(dest);
	while (count-- && *src)
		*d++ = *src++;
	*d = 0;
	return dest;
}

static inline int sign_of_bytes(unsigned char a, unsigned char b)
{
	return a < b ? -1 : 1;
}

int strcmp(const char *cs, const char *ct) noexcept
{
	for (;; cs++, ct++) {
		unsigned char a = *cs, b = *ct;
		if (a != b)
			return sign_of_bytes(a, b);
		if (!a)
			return 0;
	}
}
EXPORT_SYMBOL(strcmp);

int strncmp(const char *cs, const char *ct, size_t count) noexcept
{
	for (; count; count--, cs++, ct++) {
		unsigned char a = *cs, b = *ct;
		if (a != b)
			return sign_of_bytes(a, b);
		if (!a)
			break;
	}
	return 0;
}
EXPORT_SYMBOL(strncmp);

char *strchr(const char *s, int c) noexcept
{
	for (;; s++) {
		if (*s == (char)c)
			return (char *)s;
		if (!*s)
			return nullptr;
	}
}
EXPORT_SYMBOL(strchr);

size_t strlen(const char *s) noexcept
{
	const char *p = s;
	while (*p)
		p++;
	return p - s;
}
EXPORT_SYMBOL(strlen);

size_t strnlen(const char *s, size_t count) noexcept
{
	size_t n = 0;
	while (n < count && s[n])
		n++;
	return n;
}
EXPORT_SYMBOL(strnlen);

void *memchr(const void *s, int c, size_t n) noexcept
{
	const unsigned char *p = (const unsigned char *)s;
	for (; n; n--, p++) {
		if (*p == (unsigned char)c)
			return (void *)p;
	}
	return nullptr;
}

// The first byte equal to c, or the address just past the area.
void *memscan(void *addr, int c, size_t size)
{
	unsigned char *p = (unsigned char *)addr;
	while (size && *p != (unsigned char)c) {
		p++;
		size--;
	}
	return p;
}

char *strstr(const char *haystack, const char *needle) noexcept
{
	size_t ln = strlen(needle);
	if (!ln)
		return (char *)haystack;
	for (size_t lh = strlen(haystack); lh >= ln; lh--, haystack++) {
		if (!memcmp(haystack, needle, ln))
			return (char *)haystack;
	}
	return nullptr;
}
}
