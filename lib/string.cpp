// The generic string routines: those without a processor-specific version.
#define QUORV_STRING_IMPL
#include <quorv/bug.h>
#include <quorv/ctype.h>
#include <quorv/export.h>
#include <quorv/string.h>

extern "C" {

// Case-insensitive comparisons fold both bytes and return the difference of the first
// folded bytes that differ.
int strnicmp(const char *s1, const char *s2, size_t len)
{
	for (; len; len--, s1++, s2++) {
		int c1 = tolower(*s1), c2 = tolower(*s2);
		if (c1 != c2)
			return c1 - c2;
		if (!c1)
			break;
	}
	return 0;
}

int strncasecmp(const char *s1, const char *s2, size_t n) noexcept
{
	return strnicmp(s1, s2, n);
}

int strcasecmp(const char *s1, const char *s2) noexcept
{
	return strnicmp(s1, s2, (size_t)-1);
}

char *strnchr(const char *s, size_t count, int c)
{
	for (; count-- && *s; s++) {
		if (*s == (char)c)
			return (char *)s;
	}
	return nullptr;
}

char *strrchr(const char *s, int c) noexcept
{
	const char *last = nullptr;
	do {
		if (*s == (char)c)
			last = s;
	} while (*s++);
	return (char *)last;
}

size_t strspn(const char *s, const char *accept) noexcept
{
	size_t n = 0;
	while (s[n] && strchr(accept, s[n]))
		n++;
	return n;
}

size_t strcspn(const char *s, const char *reject) noexcept
{
	size_t n = 0;
	while (s[n] && !strchr(reject, s[n]))
		n++;
	return n;
}

char *strpbrk(const char *cs, const char *ct) noexcept
{
	for (; *cs; cs++) {
		if (strchr(ct, *cs))
			return (char *)cs;
	}
	return nullptr;
}

// Splits off the token at *s; *s moves past the delimiter, or becomes null at the end.
char *strsep(char **s, const char *ct) noexcept
{
	char *start = *s;
	if (!start)
		return nullptr;
	char *end = start + strcspn(start, ct);
	if (*end) {
		*end = 0;
		*s = end + 1;
	} else {
		*s = nullptr;
	}
	return start;
}

int memcmp(const void *cs, const void *ct, size_t count) noexcept
{
	const unsigned char *a = (const unsigned char *)cs, *b = (const unsigned char *)ct;
	for (; count; count--, a++, b++) {
		if (*a != *b)
			return *a - *b;
	}
	return 0;
}
EXPORT_SYMBOL(memcmp);

char *skip_spaces(const char *str)
{
	while (isspace(*str))
		str++;
	return (char *)str;
}

// Cuts trailing white space in place and returns the first byte that is not white space.
char *strstrip(char *s)
{
	size_t size = strlen(s);
	while (size && isspace(s[size - 1]))
		size--;
	s[size] = 0;
	return skip_spaces(s);
}

// Equal apart from one newline that ends either string.
bool sysfs_streq(const char *s1, const char *s2)
{
	while (*s1 && *s1 == *s2) {
		s1++;
		s2++;
	}
	if (*s1 == *s2)
		return true;
	if (!*s1 && *s2 == '\n' && !s2[1])
		return true;
	if (*s1 == '\n' && !s1[1] && !*s2)
		return true;
	return false;
}
EXPORT_SYMBOL(sysfs_streq);

size_t strlcpy(char *dest, const char *src, size_t size) noexcept
{
	size_t ret = strlen(src);
	if (size) {
		size_t len = ret >= size ? size - 1 : ret;
		memcpy(dest, src, len);
		dest[len] = 0;
	}
	return ret;
}

// A destination that already fills the buffer is a caller's bug, not a case to handle.
size_t strlcat(char *dest, const char *src, size_t count) noexcept
{
	size_t dsize = strlen(dest);
	size_t len = strlen(src);
	size_t res = dsize + len;
	BUG_ON(dsize >= count);
	dest += dsize;
	count -= dsize;
	if (len >= count)
		len = count - 1;
	memcpy(dest, src, len);
	dest[len] = 0;
	return res;
}
}
