// System calls through int 0x80 with no C library: the number in EAX, the arguments in EBX,
// ECX, EDX, ESI and EDI, the result (or minus an error number) back in EAX.
#pragma once

enum {
	NR_exit = 1,
	NR_fork = 2,
	NR_write = 4,
	NR_execve = 11,
	NR_getpid = 20,
	NR_reboot = 88,
	NR_wait4 = 114,
};

static inline long raw_syscall3(long nr, long a, long b, long c)
{
	long ret;
	__asm__ volatile("int $0x80" : "=a"(ret) : "a"(nr), "b"(a), "c"(b), "d"(c) : "memory");
	return ret;
}

static inline long raw_syscall4(long nr, long a, long b, long c, long d)
{
	long ret;
	__asm__ volatile("int $0x80" : "=a"(ret) : "a"(nr), "b"(a), "c"(b), "d"(c), "S"(d) : "memory");
	return ret;
}

static inline unsigned raw_strlen(const char *s)
{
	unsigned n = 0;
	while (s[n])
		n++;
	return n;
}

static inline void raw_puts(const char *s)
{
	raw_syscall3(NR_write, 1, (long)s, raw_strlen(s));
}

static inline void __attribute__((noreturn)) raw_exit(int code)
{
	for (;;)
		raw_syscall3(NR_exit, code, 0, 0);
}

// "name 0x%x\n" without printf.
static inline void raw_put_hex(const char *label, unsigned long value)
{
	char buf[32];
	int n = 0;
	buf[n++] = ' ';
	buf[n++] = '0';
	buf[n++] = 'x';
	int started = 0;
	for (int shift = 28; shift >= 0; shift -= 4) {
		unsigned digit = (value >> shift) & 0xf;
		if (digit || started || shift == 0) {
			buf[n++] = "0123456789abcdef"[digit];
			started = 1;
		}
	}
	buf[n++] = '\n';
	buf[n] = 0;
	raw_puts(label);
	raw_puts(buf);
}
