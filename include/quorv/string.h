// String and memory routines: the x86 versions of the common ones and the generic rest.
#pragma once

#include <quorv/compiler.h>
#include <quorv/gfp_flags.h>
#include <quorv/types.h>

// The C library declares memchr, strchr, strrchr, strpbrk and strstr as C++ overload pairs.
// A host translation unit that meets both headers takes the C library's declarations (they
// name the same symbols); only the files defining the routines declare the C forms there.
#if defined(QUORV_HOST) && !defined(QUORV_STRING_IMPL)
#include <string.h>
#else
extern "C" {
void *memchr(const void *s, int c, size_t n) __kernel_libc;
char *strchr(const char *s, int c) __kernel_libc;
char *strrchr(const char *s, int c) __kernel_libc;
char *strpbrk(const char *cs, const char *ct) __kernel_libc;
char *strstr(const char *haystack, const char *needle) __kernel_libc;
}
#endif

extern "C" {
void *memcpy(void *to, const void *from, size_t n) __kernel_libc;
void *memmove(void *dest, const void *src, size_t n) __kernel_libc;
void *memset(void *s, int c, size_t n) __kernel_libc;
int memcmp(const void *cs, const void *ct, size_t count) __kernel_libc;
void *memscan(void *addr, int c, size_t size);

char *strcpy(char *dest, const char *src) __kernel_libc;
char *strncpy(char *dest, const char *src, size_t count) __kernel_libc;
size_t strlcpy(char *dest, const char *src, size_t size) __kernel_libc;
char *strcat(char *dest, const char *src) __kernel_libc;
char *strncat(char *dest, const char *src, size_t count) __kernel_libc;
size_t strlcat(char *dest, const char *src, size_t count) __kernel_libc;
int strcmp(const char *cs, const char *ct) __kernel_libc;
int strncmp(const char *cs, const char *ct, size_t count) __kernel_libc;
int strnicmp(const char *s1, const char *s2, size_t len);
int strcasecmp(const char *s1, const char *s2) __kernel_libc;
int strncasecmp(const char *s1, const char *s2, size_t n) __kernel_libc;
char *strnchr(const char *s, size_t count, int c);
size_t strlen(const char *s) __kernel_libc;
size_t strnlen(const char *s, size_t count) __kernel_libc;
size_t strspn(const char *s, const char *accept) __kernel_libc;
size_t strcspn(const char *s, const char *reject) __kernel_libc;
char *strsep(char **s, const char *ct) __kernel_libc;
char *skip_spaces(const char *str);
char *strstrip(char *s);
bool sysfs_streq(const char *s1, const char *s2);

char *kstrdup(const char *s, gfp_t gfp);
char *kstrndup(const char *s, size_t max, gfp_t gfp);
void *kmemdup(const void *src, size_t len, gfp_t gfp);
}
