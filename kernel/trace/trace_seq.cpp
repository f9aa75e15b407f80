// The text a record printer writes into: whole items or nothing, one byte always kept free.
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/ftrace_event.h>
#include <quorv/seq_file.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

namespace {

// Appends text and raw bytes to a bounded buffer, where len marks the end of accepted data and
// readpos how far user space has read. The writers check the free space computed here and advance
// len only once the whole item fits, so a failed write leaves earlier content intact. A len at or
// past the limit counts as no room, which keeps the subtraction from wrapping.
unsigned room(const trace_seq *s) { return s->len >= TRACE_SEQ_MAX ? 0 : TRACE_SEQ_MAX - s->len; }

const char hex_digits[] = "0123456789abcdef";

}  // namespace

extern "C" {

int trace_seq_vprintf(trace_seq *s, const char *fmt, va_list args)
{
	unsigned len = room(s);
	if (!len)
		return 0;
	// With 10 bytes free, 9 characters fit and 10 are refused. A refused text may leave bytes past
	// len, but len does not move, so they are not part of the content.
	int ret = vsnprintf((char *)s->buffer + s->len, len, fmt, args);
	// The formatter needs room for its terminator: a text that filled it did not fit.
	if (ret < 0 || (unsigned)ret >= len)
		return 0;
	s->len += (unsigned)ret;
	// Returns the room there was before the write, not the characters written, so even an empty
	// result reports success.
	return (int)len;
}

int trace_seq_printf(trace_seq *s, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int ret = trace_seq_vprintf(s, fmt, ap);
	va_end(ap);
	return ret ? 1 : 0;
}

int trace_seq_bprintf(trace_seq *s, const char *fmt, const u32 *binary)
{
	unsigned len = room(s);
	if (!len)
		return 0;
	int ret = bstr_printf((char *)s->buffer + s->len, len, fmt, binary);
	if (ret < 0 || (unsigned)ret >= len)
		return 0;
	s->len += (unsigned)ret;
	return (int)len;
}

int trace_seq_puts(trace_seq *s, const char *str)
{
	size_t len = strlen(str);
	if (len > room(s))
		return 0;
	memcpy(s->buffer + s->len, str, len);
	s->len += (unsigned)len;
	return (int)len;
}

int trace_seq_putc(trace_seq *s, unsigned char c)
{
	if (s->len >= TRACE_SEQ_MAX)
		return 0;
	s->buffer[s->len++] = c;
	return 1;
}

int trace_seq_putmem(trace_seq *s, const void *mem, size_t len)
{
	if (len > room(s))
		return 0;
	memcpy(s->buffer + s->len, mem, len);
	s->len += (unsigned)len;
	return (int)len;
}

int trace_seq_putmem_hex(trace_seq *s, const void *mem, size_t len)
{
	// A little-endian field read as a number: the most significant byte first.
	char hex[2 * 8 + 1];
	const unsigned char *data = (const unsigned char *)mem;
	// Eight bytes give 16 digits, which with the trailing space exactly fill the 17-byte array.
	if (len > 8)
		len = 8;
	size_t j = 0;
	// Walks from the last byte to the first: the bytes 34 12 come out as "1234 ".
	for (size_t i = len; i-- > 0;) {
		hex[j++] = hex_digits[data[i] >> 4];
		hex[j++] = hex_digits[data[i] & 0xf];
	}
	hex[j++] = ' ';
	return trace_seq_putmem(s, hex, j);
}

void *trace_seq_reserve(trace_seq *s, size_t len)
{
	if (len > room(s))
		return nullptr;
	// The bytes count as content at once but are not initialised; the caller has to fill them.
	void *ret = s->buffer + s->len;
	s->len += (unsigned)len;
	return ret;
}

ssize_t trace_seq_to_user(trace_seq *s, char __user *ubuf, size_t cnt)
{
	if (!cnt)
		return 0;
	if (s->len <= s->readpos)
		return -EBUSY;
	size_t len = s->len - s->readpos;
	if (cnt > len)
		cnt = len;
	// The return value is the number of bytes not copied. With len 100, readpos 40 and cnt 80, cnt
	// becomes 60; if 10 are left over, 50 is returned and readpos moves to 90.
	size_t left = copy_to_user(ubuf, s->buffer + s->readpos, cnt);
	if (left == cnt)
		return -EFAULT;
	cnt -= left;
	s->readpos += (unsigned)cnt;
	return (ssize_t)cnt;
}

void trace_print_seq(seq_file *m, trace_seq *s)
{
	// Clamped so that a len beyond the limit cannot make the copy read past the buffer's content.
	unsigned len = s->len > TRACE_SEQ_MAX ? TRACE_SEQ_MAX : s->len;
	seq_write(m, s->buffer, len);
	trace_seq_init(s);
}

}  // extern "C"
