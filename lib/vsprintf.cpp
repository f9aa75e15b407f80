// The kernel's formatter and parsers: vsnprintf and its family, deferred formatting through a
// binary argument buffer, sscanf, and the simple and strict number parsers. No floating point,
// no allocation (except kasprintf), only the caller's stack.
#include <quorv/export.h>
#include <quorv/sprintf.h>

#include <quorv/bug.h>
#include <quorv/ctype.h>
#include <quorv/errno.h>
#include <quorv/ioport.h>
#include <quorv/kallsyms.h>
#include <quorv/kernel.h>
#include <quorv/slab.h>

#include <limits.h>
#include <stdarg.h>

// Turns formats and arguments into text, packs arguments for formatting later, and reads numbers
// and fields back out of text. Formatting is one loop: format_decode cuts the format into items, a
// printf_spec carries the current conversion, and the emitters write through a sink that goes on
// counting past the end of the buffer. The loop takes its arguments from a source type, either a
// va_list or a packed buffer. vbin_printf walks the same decoder, which is what keeps the packed
// layout in step with its reader. Every number parser, and vsscanf through them, ends in the digit
// loop of parse_digits.
extern "C" const char hex_asc[] = "0123456789abcdef";

namespace {

// What format_decode found. NONE is a run of literal text. WIDTH and PRECISION are pauses at a
// "*": the caller stores the next int argument in the spec and calls again. The types from
// LONG_LONG on, NRCHARS aside, are integers and tell how many argument bytes count and whether
// they are signed.
enum format_type {
	FORMAT_TYPE_NONE,
	FORMAT_TYPE_WIDTH,
	FORMAT_TYPE_PRECISION,
	FORMAT_TYPE_CHAR,
	FORMAT_TYPE_STR,
	FORMAT_TYPE_PTR,
	FORMAT_TYPE_PERCENT_CHAR,
	FORMAT_TYPE_INVALID,
	FORMAT_TYPE_LONG_LONG,
	FORMAT_TYPE_ULONG,
	FORMAT_TYPE_LONG,
	FORMAT_TYPE_UBYTE,
	FORMAT_TYPE_BYTE,
	FORMAT_TYPE_USHORT,
	FORMAT_TYPE_SHORT,
	FORMAT_TYPE_UINT,
	FORMAT_TYPE_INT,
	FORMAT_TYPE_NRCHARS,
	FORMAT_TYPE_SIZE_T,
	FORMAT_TYPE_PTRDIFF,
};

// printf_spec flags.
constexpr int ZEROPAD = 1;
constexpr int SIGN = 2;
constexpr int PLUS = 4;
constexpr int SPACE = 8;
constexpr int LEFT = 16;
// 'A' | 32 is 'a' and 'X' | 32 is 'x', while '0' to '9' already have the bit set, so OR-ing it
// into any digit is harmless.
constexpr int SMALL = 32;  // also the bit that lower-cases a hex letter
constexpr int SPECIAL = 64;

// Lives across calls of format_decode, which resumes from it after a "*". The emitters get it by
// value, so number() can use up the width in its own copy.
struct printf_spec {
	format_type type;
	int flags;
	int field_width;  // -1: none
	int base;
	int precision;    // -1: none
	int qualifier;    // -1, 'h', 'l', 'L', 'Z', 'z', 't', or 'H' for "hh"
};

constexpr uintptr_t BAD_PTR_LIMIT = 4096;     // pointers below this print "<NULL>"
// Pointers above this are error codes: -4095 to -1 as 32-bit pointers are 0xfffff001 to
// 0xffffffff.
constexpr uintptr_t ERR_PTR_START = 0xfffff000;

const char upper_digits[] = "0123456789ABCDEF";

// Where formatted text goes. Bytes are stored only below size, but pos counts every character
// so that the caller learns the full length. Positions are offsets from buf: even a count that
// wraps round can only ever store inside the buffer.
struct sink {
	char *buf;
	size_t size;
	size_t pos;

	void put(char c)
	{
		// With size 0 nothing is stored, so buf may then be null; the count still advances.
		if (pos < size)
			buf[pos] = c;
		pos++;
	}

	void fill(char c, int n)
	{
		// Callers pass a width minus what they printed, which is negative when there was no width
		// or the text outgrew it.
		if (n <= 0)
			return;
		size_t to = pos + (size_t)n;
		size_t stop = to < size ? to : size;
		// A store through a char pointer may alias this object's own members; local copies spare a
		// reload for each byte.
		char *b = buf;
		for (size_t i = pos; i < stop; i++)
			b[i] = c;
		pos = to;
	}

	void copy(const char *s, size_t n)
	{
		size_t from = pos, to = pos + n;
		size_t stop = to < size ? to : size;
		char *b = buf;
		for (size_t i = from; i < stop; i++)
			b[i] = s[i - from];
		pos = to;
	}

	// Digits are produced least significant first.
	void copy_reversed(const char *s, int n)
	{
		// Taking s from its end turns "54321" into "12345". When the buffer is short, the leading
		// digits are the ones kept.
		size_t from = pos, to = pos + (size_t)n;
		size_t stop = to < size ? to : size;
		char *b = buf;
		for (size_t i = from; i < stop; i++)
			b[i] = s[n - 1 - (int)(i - from)];
		pos = to;
	}
};

size_t bounded_strlen(const char *s, size_t max)
{
	size_t n = 0;
	// The limit is tested before the byte is read, so "%.4s" works on a four-byte array with no
	// terminator. A max of (size_t)-1 makes this a plain strlen.
	while (n < max && s[n])
		n++;
	return n;
}

// Format strings are ASCII: a plain range test is the same as the class table's and cheaper.
bool is_ascii_digit(char c) { return (unsigned char)(c - '0') < 10; }

// Decimal digits of a field width or precision; a run too long for an int stays at INT_MAX.
int skip_atoi(const char **s)
{
	int i = 0;
	while (is_ascii_digit(**s)) {
		int d = *((*s)++) - '0';
		// Tested before multiplying, so the int can't overflow. For "2147483648", i is 214748364
		// at the last digit 8, above (INT_MAX - 8) / 10 = 214748363, and the result becomes
		// INT_MAX. Further digits keep it there but are still consumed.
		i = i <= (INT_MAX - d) / 10 ? i * 10 + d : INT_MAX;
	}
	return i;
}

// The five decimal digits of q < 100000, least significant first. q is taken apart into
// nibbles, q = 4096*d3 + 256*d2 + 16*d1 + d0, and each power of 16 into decimal columns
// (4096 = 4 0 9 6, 256 = 2 5 6, 16 = 1 6). The column sums stay small enough that
// x*205 >> 11 (exact below 1029) and x*13 >> 7 (exact below 69) divide them by 10.
char *put_dec_full5(char *p, u32 q)
{
	// Example: 12345 is 0x3039, so d3 = 3, d2 = 0, d1 = 3, d0 = 9. The ones column is 6*6 + 9 =
	// 45: digit 5, carry 4. Then 4 + 27 + 0 + 3 = 34 gives 4, carry 3; 3 + 0 gives 3, carry 0; 0 +
	// 12 gives 2, carry 1; and the last carry is the digit 1. The buffer reads "54321".
	u32 d3 = q >> 12;  // at most 24
	u32 d2 = (q >> 8) & 0xf;
	u32 d1 = (q >> 4) & 0xf;
	u32 d0 = q & 0xf;
	u32 col, carry;

	col = 6 * (d3 + d2 + d1) + d0;  // at most 339
	carry = (col * 205) >> 11;
	*p++ = (char)('0' + col - 10 * carry);

	col = carry + 9 * d3 + 5 * d2 + d1;  // at most 339
	carry = (col * 205) >> 11;
	*p++ = (char)('0' + col - 10 * carry);

	// 4096 has a 0 in its hundreds column, so d3 adds nothing here and the sum is small enough for
	// the shorter multiplication.
	col = carry + 2 * d2;  // at most 63
	carry = (col * 13) >> 7;
	*p++ = (char)('0' + col - 10 * carry);

	col = carry + 4 * d3;  // at most 102
	carry = (col * 205) >> 11;
	*p++ = (char)('0' + col - 10 * carry);

	*p++ = (char)('0' + carry);
	return p;
}

// q < 100000 without leading zeros (at least one digit).
char *put_dec_trunc(char *p, u32 q)
{
	// All five bytes are written before the zeros are trimmed, so p needs room for five characters
	// even when one digit is returned.
	char *end = put_dec_full5(p, q);
	while (end > p + 1 && end[-1] == '0')
		end--;
	return end;
}

// *n /= 100000, returning the remainder: one 64-by-32 division. The high word is divided
// first so that the quotient of the second step fits in 32 bits.
u32 div_100000(u64 *n)
{
	u32 hi = (u32)(*n >> 32);
	u32 lo = (u32)*n;
	if (!hi) {
		u32 q = lo / 100000;
		*n = q;
		return lo - q * 100000;
	}
	u32 q_hi = hi / 100000;
	// divl raises a divide error when its quotient needs more than 32 bits. With the high word
	// reduced below 100000 the quotient is below 2^32; the part taken out is q_hi, which becomes
	// the high word of the result.
	hi %= 100000;
	u32 q_lo, rem;
#if defined(__i386__) || defined(__x86_64__)
	u32 divisor = 100000;
	__asm__("divl %4" : "=a"(q_lo), "=d"(rem) : "a"(lo), "d"(hi), "rm"(divisor));
#else
	u64 v = ((u64)hi << 32) | lo;
	q_lo = (u32)(v / 100000);
	rem = (u32)(v % 100000);
#endif
	*n = ((u64)q_hi << 32) | q_lo;
	return rem;
}

// Decimal digits of n > 0, least significant first; returns the end of the digits.
char *put_dec(char *p, u64 n)
{
	// Groups below the top one keep their zeros, as these are inner digits of the number. 1200034
	// gives the group 00034 ("43000" reversed), then 12 without leading zeros ("21").
	while (n >= 100000)
		p = put_dec_full5(p, div_100000(&n));
	return put_dec_trunc(p, (u32)n);
}

// Octal or hex digits of n, least significant first.
int put_pow2(char *p, u64 n, int base, char locase)
{
	int shift = base == 16 ? 4 : 3;
	u32 mask = (u32)base - 1;
	int i = 0;
	// A value that fits in 32 bits is shifted as one word, which spares a 32-bit processor the
	// two-word shifts.
	if (!(n >> 32)) {
		u32 v = (u32)n;
		do {
			p[i++] = upper_digits[v & mask] | locase;
			v >>= shift;
		} while (v);
		return i;
	}
	do {
		p[i++] = upper_digits[n & mask] | locase;
		n >>= shift;
	} while (n);
	return i;
}

// Prints in the order spaces, sign, prefix, zeros, digits, spaces, with the width shared out
// beforehand. "%08d" of -42: the sign leaves a width of 7, two digits leave 5, and the result is
// "-", five zeros, "42". "%8.5d" of 42: three spaces, three zeros, "42".
void number(sink &out, u64 num, printf_spec spec)
{
	// The longest digit string is the 22 octal digits of a 64-bit value. Decimal is written five
	// at a time, at most 20 for 64 bits.
	char tmp[66];
	const char locase = (char)(spec.flags & SMALL);
	char sign = 0;

	if (spec.flags & LEFT)
		spec.flags &= ~ZEROPAD;
	const bool need_pfx = (spec.flags & SPECIAL) && spec.base != 10;
	if (spec.flags & SIGN) {
		if ((s64)num < 0) {
			sign = '-';
			// Negated as an unsigned value, so the most negative number, which has no positive
			// counterpart, still gives its right magnitude.
			num = -num;
		} else if (spec.flags & PLUS) {
			sign = '+';
		} else if (spec.flags & SPACE) {
			sign = ' ';
		}
		if (sign)
			spec.field_width--;
	}
	if (need_pfx)
		spec.field_width -= spec.base == 16 ? 2 : 1;

	int digits;
	if (num == 0) {
		tmp[0] = '0';
		digits = 1;
	} else if (spec.base != 10) {
		digits = put_pow2(tmp, num, spec.base, locase);
	} else {
		digits = (int)(put_dec(tmp, num) - tmp);
	}

	// From here precision is the number of digit places, zeros included, and so at least the
	// number of digits.
	if (digits > spec.precision)
		spec.precision = digits;
	int width = spec.field_width - spec.precision;  // what is left for padding
	if (!(spec.flags & (ZEROPAD | LEFT))) {
		out.fill(' ', width);
		// Each fill that uses up the padding clears width, so the later fills add nothing.
		width = 0;
	}
	if (sign)
		out.put(sign);
	if (need_pfx) {
		out.put('0');
		if (spec.base == 16)
			out.put((char)('X' | locase));
	}
	if (!(spec.flags & LEFT)) {
		out.fill(spec.flags & ZEROPAD ? '0' : ' ', width);
		width = 0;
	}
	out.fill('0', spec.precision - digits);
	out.copy_reversed(tmp, digits);
	out.fill(' ', width);
}

void string(sink &out, const char *s, printf_spec spec)
{
	if ((uintptr_t)s < BAD_PTR_LIMIT)
		s = "<NULL>";
	size_t len = bounded_strlen(s, spec.precision < 0 ? (size_t)-1 : (size_t)spec.precision);
	// The cast of len to int is exact, since len is below field_width whenever padding is needed.
	int pad = spec.field_width > 0 && (size_t)spec.field_width > len ?
			  spec.field_width - (int)len : 0;
	if (!(spec.flags & LEFT))
		out.fill(' ', pad);
	out.copy(s, len);
	if (spec.flags & LEFT)
		out.fill(' ', pad);
}

void emit_char(sink &out, unsigned char c, printf_spec spec)
{
	if (!(spec.flags & LEFT))
		out.fill(' ', spec.field_width - 1);
	out.put((char)c);
	if (spec.flags & LEFT)
		out.fill(' ', spec.field_width - 1);
}

// Text built by a %p extension, handed to string() with the caller's width and precision.
template <size_t N>
struct text_buf {
	// out points into s of the same object, so a text_buf has to be used where it was made: a copy
	// would go on writing into the first one. The sink gets N - 1 bytes, which leaves room for the
	// terminator finish() writes, and the returned pointer lasts as long as the object.
	char s[N];
	sink out{s, N - 1, 0};

	const char *finish()
	{
		s[out.pos < N - 1 ? out.pos : N - 1] = 0;
		return s;
	}
};

void hex_number(sink &out, u64 v, int width)
{
	// With a width the value is padded with zeros after the "0x": width 8 prints 0xa0000 as
	// "0x0a0000". A longer value is printed in full.
	printf_spec spec = {FORMAT_TYPE_NONE, SPECIAL | SMALL | (width > 0 ? ZEROPAD : 0), width, 16, -1, -1};
	number(out, v, spec);
}

// "F" and "S": name+offset/size [module], or the address when no symbol holds it; "f" and
// "s": the name alone, empty when none holds it.
void symbol_string(sink &out, const void *ptr, char ext, printf_spec spec)
{
	char sym[KSYM_SYMBOL_LEN];
	if (ext == 'F' || ext == 'S')
		sprint_symbol(sym, (unsigned long)ptr);
	else
		kallsyms_lookup((unsigned long)ptr, nullptr, nullptr, nullptr, sym);
	string(out, sym, spec);
}

void resource_string(sink &out, const resource *res, printf_spec spec)
{
	int width = -1;  // "0x" counts in the width
	if (res->flags & RES_TYPE_IO)
		width = 4;
	else if (res->flags & RES_TYPE_MEM)
		width = 8;
	// Two numbers of "0x" and up to 16 digits, the three characters "[-]" and the terminator: 40
	// bytes.
	text_buf<2 * (2 + 16) + 4> t;
	t.out.put('[');
	hex_number(t.out, res->start, width);
	t.out.put('-');
	hex_number(t.out, res->end, width);
	t.out.put(']');
	string(out, t.finish(), spec);
}

void mac_address_string(sink &out, const u8 *addr, bool separated, printf_spec spec)
{
	// Twelve digits, five colons and the terminator make 18.
	text_buf<6 * 3> t;
	for (int i = 0; i < 6; i++) {
		if (i && separated)
			t.out.put(':');
		t.out.put(hex_asc_hi(addr[i]));
		t.out.put(hex_asc_lo(addr[i]));
	}
	string(out, t.finish(), spec);
}

void put_ip4(sink &out, const u8 *addr, bool leading_zeros)
{
	for (int i = 0; i < 4; i++) {
		// Five bytes although an octet has at most three digits: put_dec_trunc writes five before
		// trimming.
		char tmp[5];
		int digits = (int)(put_dec_trunc(tmp, addr[i]) - tmp);
		// The digits are still reversed, so zeros added at the end come out in front: 7 is "7",
		// then "700", printed as "007".
		if (leading_zeros)
			while (digits < 3)
				tmp[digits++] = '0';
		out.copy_reversed(tmp, digits);
		if (i < 3)
			out.put('.');
	}
}

void ip4_string(sink &out, const u8 *addr, bool leading_zeros, printf_spec spec)
{
	text_buf<sizeof("255.255.255.255")> t;
	put_ip4(t.out, addr, leading_zeros);
	string(out, t.finish(), spec);
}

void ip6_full_string(sink &out, const u8 *addr, bool separated, printf_spec spec)
{
	// 32 digits, seven colons and the terminator make 40.
	text_buf<8 * 5> t;
	for (int i = 0; i < 16; i++) {
		if (separated && i && !(i & 1))
			t.out.put(':');
		t.out.put(hex_asc_hi(addr[i]));
		t.out.put(hex_asc_lo(addr[i]));
	}
	string(out, t.finish(), spec);
}

void put_hex_group(sink &out, unsigned v)
{
	bool started = false;
	for (int shift = 12; shift >= 0; shift -= 4) {
		unsigned nibble = (v >> shift) & 0xf;
		// Leading zeros are dropped, but the last nibble is printed in any case, so a zero group
		// reads "0" and 0x0db8 reads "db8".
		if (nibble || started || shift == 0) {
			out.put(hex_asc[nibble]);
			started = true;
		}
	}
}

void ip6_compressed_string(sink &out, const u8 *addr, printf_spec spec)
{
	static constexpr u8 isatap_local[4] = {0x00, 0x00, 0x5e, 0xfe};
	static constexpr u8 isatap_global[4] = {0x02, 0x00, 0x5e, 0xfe};

	bool mapped = addr[10] == 0xff && addr[11] == 0xff;
	for (int i = 0; i < 10; i++)
		mapped = mapped && addr[i] == 0;
	bool isatap_l = true, isatap_g = true;
	for (int i = 0; i < 4; i++) {
		isatap_l = isatap_l && addr[8 + i] == isatap_local[i];
		isatap_g = isatap_g && addr[8 + i] == isatap_global[i];
	}
	// IPv4-mapped and ISATAP addresses carry an IPv4 address in their last four bytes. These are
	// printed in dotted form, and only the first six groups take part in the search for zeros.
	const bool v4_tail = mapped || isatap_l || isatap_g;
	const int groups = v4_tail ? 6 : 8;

	unsigned group[8];
	for (int i = 0; i < 8; i++)
		group[i] = (unsigned)addr[2 * i] << 8 | addr[2 * i + 1];

	// The longest run of at least two zero groups becomes "::"; the first wins a tie.
	int run_pos = -1, run_len = 1;
	// A start inside a run already measured sees a shorter run, and the strict comparison below
	// keeps the earlier one. Starting run_len at 1 rules out a lone zero group.
	for (int i = 0; i < groups; i++) {
		int len = 0;
		while (i + len < groups && group[i + len] == 0)
			len++;
		if (len > run_len) {
			run_pos = i;
			run_len = len;
		}
	}

	text_buf<sizeof("ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255")> t;
	bool need_colon = false;
	for (int i = 0; i < groups; i++) {
		// Groups 1,0,0,0,2,0,0,3 have their longest run at 1 with length 3 and print "1::2:0:0:3".
		// The first colon closes the group before the run, or stands alone at the very start; the
		// second follows at once, and need_colon is cleared so that the next group adds none.
		if (i == run_pos) {
			if (need_colon || i == 0)
				t.out.put(':');
			t.out.put(':');
			need_colon = false;
			// One short of the run's length, because the loop's own increment adds the last step.
			i += run_len - 1;
			continue;
		}
		if (need_colon)
			t.out.put(':');
		put_hex_group(t.out, group[i]);
		need_colon = true;
	}
	if (v4_tail) {
		if (need_colon)
			t.out.put(':');
		put_ip4(t.out, addr + 12, false);
	}
	string(out, t.finish(), spec);
}

// fmt points at the characters after the "p".
void pointer(sink &out, const char *fmt, const void *ptr, printf_spec spec)
{
	// Tested before the extension is looked at, since most extensions read the object behind the
	// pointer.
	if (!ptr) {
		string(out, "(null)", spec);
		return;
	}
	const u8 *bytes = (const u8 *)ptr;
	switch (*fmt) {
	case 'F':
	case 'f':
	case 'S':
	case 's':
		symbol_string(out, ptr, *fmt, spec);
		return;
	case 'R':
		resource_string(out, (const resource *)ptr, spec);
		return;
	case 'M':
	case 'm':
		mac_address_string(out, bytes, *fmt == 'M', spec);
		return;
	case 'I':
	case 'i':
		if (fmt[1] == '4') {
			ip4_string(out, bytes, *fmt == 'i', spec);
			return;
		}
		if (fmt[1] == '6') {
			if (*fmt == 'I' && fmt[2] == 'c')
				ip6_compressed_string(out, bytes, spec);
			else
				ip6_full_string(out, bytes, *fmt == 'I', spec);
			return;
		}
		break;
	}
	// No extension, or one not known here: the address itself in lower-case hex, zero-filled to
	// the full pointer size unless the format gave a width.
	spec.flags |= SMALL;
	if (spec.field_width == -1) {
		spec.field_width = 2 * sizeof(void *);
		spec.flags |= ZEROPAD;
	}
	spec.base = 16;
	number(out, (uintptr_t)ptr, spec);
}

// INT_MIN has no positive counterpart in an int, so it becomes the largest width instead.
int negate_width(int w) { return w == INT_MIN ? INT_MAX : -w; }

// Decodes one item of the format: a run of literal text or one conversion. spec carries the
// state of the previous call, so a "*" width or precision continues where it stopped.
int format_decode(const char *fmt, printf_spec *spec)
{
	const char *start = fmt;

	// Back after a "*": the caller has put the argument in field_width and fmt stands just behind
	// the star. The flags collected before the star are still in spec, and a negative width means
	// the "-" flag with its absolute value.
	if (spec->type == FORMAT_TYPE_WIDTH) {
		if (spec->field_width < 0) {
			spec->field_width = negate_width(spec->field_width);
			spec->flags |= LEFT;
		}
		spec->type = FORMAT_TYPE_NONE;
		goto precision;
	}
	if (spec->type == FORMAT_TYPE_PRECISION) {
		if (spec->precision < 0)
			spec->precision = 0;
		spec->type = FORMAT_TYPE_NONE;
		goto qualifier;
	}

	spec->type = FORMAT_TYPE_NONE;
	spec->flags = 0;
	while (*fmt && *fmt != '%')
		fmt++;
	// A literal run ends in front of the "%", which the next call decodes. Type NONE tells the
	// caller to copy the run.
	if (fmt != start || !*fmt)
		return (int)(fmt - start);

	for (;;) {
		// The first step moves past the "%". Here continue goes on to the next flag, so flags may
		// come in any order and repeat; any other character leaves the loop.
		switch (*++fmt) {
		case '-': spec->flags |= LEFT; continue;
		case '+': spec->flags |= PLUS; continue;
		case ' ': spec->flags |= SPACE; continue;
		case '#': spec->flags |= SPECIAL; continue;
		case '0': spec->flags |= ZEROPAD; continue;
		}
		break;
	}

	spec->field_width = -1;
	if (is_ascii_digit(*fmt)) {
		spec->field_width = skip_atoi(&fmt);
	} else if (*fmt == '*') {
		spec->type = FORMAT_TYPE_WIDTH;
		return (int)(++fmt - start);
	}

precision:
	spec->precision = -1;
	if (*fmt == '.') {
		++fmt;
		if (is_ascii_digit(*fmt)) {
			spec->precision = skip_atoi(&fmt);
		} else if (*fmt == '*') {
			spec->type = FORMAT_TYPE_PRECISION;
			return (int)(++fmt - start);
		}
	}

qualifier:
	spec->qualifier = -1;
	if (*fmt == 'h' || *fmt == 'l' || *fmt == 'L' || *fmt == 'Z' || *fmt == 'z' || *fmt == 't') {
		spec->qualifier = *fmt++;
		// A doubled letter is folded into one code: "ll" becomes 'L' and "hh" becomes 'H'.
		if (spec->qualifier == *fmt) {
			if (spec->qualifier == 'l') {
				spec->qualifier = 'L';
				++fmt;
			} else if (spec->qualifier == 'h') {
				spec->qualifier = 'H';
				++fmt;
			}
		}
	}

	spec->base = 10;
	switch (*fmt) {
	case 'c':
		spec->type = FORMAT_TYPE_CHAR;
		return (int)(++fmt - start);
	case 's':
		spec->type = FORMAT_TYPE_STR;
		return (int)(++fmt - start);
	case 'p':
		spec->type = FORMAT_TYPE_PTR;
		// The "p" is not consumed: format_args passes fmt + 1 as the extension, and both callers
		// then skip the "p" together with the letters and digits behind it.
		return (int)(fmt - start);
	case 'n':
		spec->type = FORMAT_TYPE_NRCHARS;
		return (int)(++fmt - start);
	case '%':
		spec->type = FORMAT_TYPE_PERCENT_CHAR;
		return (int)(++fmt - start);
	case 'o':
		spec->base = 8;
		break;
	case 'x':
		spec->flags |= SMALL;
		spec->base = 16;
		break;
	case 'X':
		spec->base = 16;
		break;
	case 'd':
	case 'i':
		spec->flags |= SIGN;
		break;
	case 'u':
		break;
	default:
		spec->type = FORMAT_TYPE_INVALID;
		// The unknown character is left in place. The caller prints "%" and the next call takes
		// the character as literal text, so "%y" comes out as "%y"; a "%" at the very end stops at
		// the terminator.
		return (int)(fmt - start);
	}

	const bool is_signed = spec->flags & SIGN;
	switch (spec->qualifier) {
	case 'L':
		spec->type = FORMAT_TYPE_LONG_LONG;
		break;
	case 'l':
		spec->type = is_signed ? FORMAT_TYPE_LONG : FORMAT_TYPE_ULONG;
		break;
	case 'Z':
	case 'z':
		spec->type = FORMAT_TYPE_SIZE_T;
		break;
	case 't':
		spec->type = FORMAT_TYPE_PTRDIFF;
		break;
	case 'H':
		spec->type = is_signed ? FORMAT_TYPE_BYTE : FORMAT_TYPE_UBYTE;
		break;
	case 'h':
		spec->type = is_signed ? FORMAT_TYPE_SHORT : FORMAT_TYPE_USHORT;
		break;
	default:
		spec->type = is_signed ? FORMAT_TYPE_INT : FORMAT_TYPE_UINT;
		break;
	}
	return (int)(++fmt - start);
}

// A 32-bit argument widened to 64 bits as its type says.
u64 widen(format_type type, u32 v)
{
	// char and short arguments arrive promoted to int, so they are cut back to their own size
	// first. 0xff is -1 for "%hhd" and 255 for "%hhu". The signed types must be extended to all 64
	// bits because number() tests the sign there.
	switch (type) {
	case FORMAT_TYPE_LONG:
	case FORMAT_TYPE_INT:
	case FORMAT_TYPE_PTRDIFF:
		return (u64)(s64)(s32)v;
	case FORMAT_TYPE_BYTE:
		return (u64)(s64)(s8)v;
	case FORMAT_TYPE_UBYTE:
		return (u8)v;
	case FORMAT_TYPE_SHORT:
		return (u64)(s64)(s16)v;
	case FORMAT_TYPE_USHORT:
		return (u16)v;
	default:
		return v;
	}
}

// "%n": the count goes into an object of the size the qualifier names.
void store_count(void *p, int qualifier, size_t count)
{
	switch (qualifier) {
	case 'H':
		*(signed char *)p = (signed char)count;
		break;
	case 'h':
		*(short *)p = (short)count;
		break;
	case 'L':
		*(long long *)p = (long long)count;
		break;
	default:
		*(int *)p = (int)count;
		break;
	}
}

// A size with the top bit set is a caller's bug; an end past the top of the address space is
// moved to the last address.
bool output_size_ok(char *buf, size_t *size)
{
	if (WARN_ON_ONCE((int)*size < 0))
		return false;
	// sprintf passes INT_MAX as the size, so on a 32-bit machine a buffer in the upper half of the
	// address space gets here. At 0xfffffff0 the size becomes 15.
	if ((uintptr_t)buf + *size < (uintptr_t)buf)
		*size = (uintptr_t)-1 - (uintptr_t)buf;
	return true;
}

int finish_output(char *buf, size_t size, const sink &out)
{
	// Cut text loses its last character to the terminator. The return value is the full length
	// without the terminator, so a result of size or more means the text was cut.
	if (size)
		buf[out.pos < size ? out.pos : size - 1] = '\0';
	return (int)out.pos;
}

// The binary argument buffer: natural alignment from its start, stores only what fits whole.
struct bin_writer {
	u8 *base;
	size_t cap;  // bytes
	size_t pos;

	void put(const void *src, size_t n, size_t align)
	{
		pos = ALIGN(pos, align);
		// Written so that no sum can wrap. An argument that doesn't fit still advances pos, past
		// cap, so nothing after it is stored either and the final position tells how much room was
		// needed.
		if (pos <= cap && n <= cap - pos) {
			const u8 *s = (const u8 *)src;
			for (size_t i = 0; i < n; i++)
				base[pos + i] = s[i];
		}
		pos += n;
	}
};

// Bytes an integer argument takes in the binary buffer. vbin_printf and bin_reader both rely on
// it, so a change here alters both sides of the layout together.
size_t argument_size(format_type type)
{
	switch (type) {
	case FORMAT_TYPE_CHAR:
	case FORMAT_TYPE_BYTE:
	case FORMAT_TYPE_UBYTE:
		return 1;
	case FORMAT_TYPE_SHORT:
	case FORMAT_TYPE_USHORT:
		return 2;
	default:
		return 4;
	}
}

// Where the formatter takes its arguments from: the caller's list (va_source) or a binary
// buffer that vbin_printf filled (bin_reader).
struct va_source {
	// Kept as a member because va_list may be an array type; inside a struct it can be passed by
	// reference and advanced in place on every platform.
	va_list args;

	int next_int() { return va_arg(args, int); }
	unsigned char next_char() { return (unsigned char)va_arg(args, int); }
	const char *next_string() { return va_arg(args, const char *); }
	const void *next_pointer() { return va_arg(args, const void *); }
	u64 next_long_long() { return va_arg(args, unsigned long long); }
	u32 next_u32(format_type) { return va_arg(args, u32); }
	void put_count(int qualifier, size_t count) { store_count(va_arg(args, void *), qualifier, count); }
};

// Mirrors the puts of vbin_printf step for step, with the same sizes and alignments. The buffer
// holds no type marks or length, so it must be complete and be read with the format that filled
// it.
struct bin_reader {
	const u8 *base;
	size_t pos;

	void get(void *dst, size_t n, size_t align)
	{
		pos = ALIGN(pos, align);
		u8 *d = (u8 *)dst;
		for (size_t i = 0; i < n; i++)
			d[i] = base[pos + i];
		pos += n;
	}

	u32 get32()
	{
		u32 v;
		get(&v, 4, 4);
		return v;
	}

	int next_int() { return (int)get32(); }
	unsigned char next_char()
	{
		u8 c;
		get(&c, 1, 1);
		return c;
	}
	const char *next_string()
	{
		// Points into the buffer without copying. Strings are packed without alignment; the next
		// wider argument realigns pos.
		const char *s = (const char *)base + pos;
		pos += bounded_strlen(s, (size_t)-1) + 1;
		return s;
	}
	const void *next_pointer() { return (const void *)(uintptr_t)get32(); }
	u64 next_long_long()
	{
		// Eight bytes aligned to four, as vbin_printf stores them.
		u64 v;
		get(&v, 8, 4);
		return v;
	}
	u32 next_u32(format_type type)
	{
		size_t n = argument_size(type);
		if (n == 1) {
			u8 b;
			get(&b, 1, 1);
			// The upper bits are left zero; widen() restores the sign from the low byte.
			return b;
		}
		if (n == 2) {
			u16 h;
			get(&h, 2, 2);
			return h;
		}
		return get32();
	}
	// The buffer keeps no slot for "%n".
	void put_count(int, size_t) {}
};

// The formatting loop of vsnprintf and bstr_printf.
template <typename Source>
int format_args(char *buf, size_t size, const char *fmt, Source &src)
{
	// May shrink size, so the sink and finish_output below must both use the adjusted value.
	if (!output_size_ok(buf, &size))
		return 0;

	sink out{buf, size, 0};
	printf_spec spec = {};
	while (*fmt) {
		const char *item = fmt;
		fmt += format_decode(fmt, &spec);

		switch (spec.type) {
		case FORMAT_TYPE_NONE:
			out.copy(item, (size_t)(fmt - item));
			break;
		case FORMAT_TYPE_WIDTH:
			// Nothing is printed yet. The next format_decode sees the type still set to WIDTH and
			// carries on behind the star.
			spec.field_width = src.next_int();
			break;
		case FORMAT_TYPE_PRECISION:
			spec.precision = src.next_int();
			break;
		case FORMAT_TYPE_CHAR:
			emit_char(out, src.next_char(), spec);
			break;
		case FORMAT_TYPE_STR:
			string(out, src.next_string(), spec);
			break;
		case FORMAT_TYPE_PTR:
			pointer(out, fmt + 1, src.next_pointer(), spec);
			// Takes the "p" and every letter or digit right behind it, so text directly after a
			// "%p" needs a separator to be printed.
			while (isalnum(*fmt))
				fmt++;
			break;
		case FORMAT_TYPE_PERCENT_CHAR:
		case FORMAT_TYPE_INVALID:
			out.put('%');
			break;
		case FORMAT_TYPE_NRCHARS:
			src.put_count(spec.qualifier, out.pos);
			break;
		case FORMAT_TYPE_LONG_LONG:
			number(out, src.next_long_long(), spec);
			break;
		default:
			number(out, widen(spec.type, src.next_u32(spec.type)), spec);
			break;
		}
	}
	return finish_output(buf, size, out);
}

// Parsing: digits of base while the character is a hex digit below the base. Base 0 guesses
// from the prefix; with base 16 a leading "0x" is skipped. Wraps silently on overflow.
template <typename T>
T parse_digits(const char *cp, const char **endp, unsigned int base, bool *any)
{
	// "0x1f" is hex and gives 31, "017" is octal and gives 15. "0x" without a hex digit after it
	// counts as octal: the result is 0 and parsing stops at the "x".
	if (!base) {
		base = 10;
		if (cp[0] == '0')
			base = (cp[1] | 0x20) == 'x' && isxdigit(cp[2]) ? 16 : 8;
	}
	if (base == 16 && cp[0] == '0' && (cp[1] | 0x20) == 'x')
		cp += 2;

	T result = 0;
	*any = false;
	while (isxdigit(*cp)) {
		// OR-ing 0x20 lower-cases a letter, so 'F' and 'f' both give 15. A digit not below the
		// base ends the number: "78" in base 8 gives 7 and stops at the 8.
		unsigned value = isdigit(*cp) ? *cp - '0' : (*cp | 0x20) - 'a' + 10;
		if (value >= base)
			break;
		result = result * base + value;
		*any = true;
		cp++;
	}
	*endp = cp;
	return result;
}

template <typename T>
T simple_parse(const char *cp, char **endp, unsigned int base)
{
	const char *end;
	bool any;
	T v = parse_digits<T>(cp, &end, base, &any);
	if (endp)
		*endp = (char *)end;
	return v;
}

// Only digits, optionally followed by one newline that ends the string.
template <typename T>
int strict_parse(const char *cp, unsigned int base, T *res)
{
	*res = 0;
	if (!*cp)
		return -EINVAL;
	const char *end;
	bool any;
	T v = parse_digits<T>(cp, &end, base, &any);
	// Leading white space and a "+" are no digits, so they fail here. "12\n" passes the next test,
	// "12 \n" doesn't.
	if (!any)
		return -EINVAL;
	if (*end && !(end[0] == '\n' && end[1] == '\0'))
		return -EINVAL;
	*res = v;
	return 0;
}

template <typename T, typename U>
int strict_parse_signed(const char *cp, unsigned int base, T *res)
{
	// The signed and unsigned forms of one type may alias, so the result can be written through
	// the cast pointer. A second "-" is refused, because the unsigned parser finds no digit there.
	if (*cp != '-')
		return strict_parse<U>(cp, base, (U *)res);
	U v;
	int err = strict_parse<U>(cp + 1, base, &v);
	*res = err ? 0 : (T)-v;
	return err;
}

// Tells vsscanf whether a number starts here. The simple parsers return 0 for no digits, which
// can't be told from a real zero. Base 0 falls under the decimal test, since its octal and hex
// prefixes also begin with a digit.
bool valid_first_digit(char c, unsigned int base)
{
	switch (base) {
	case 16:
		return isxdigit(c);
	case 8:
		return c >= '0' && c <= '7';
	default:
		return isdigit(c);
	}
}

// One integer conversion of vsscanf; returns where the number ended.
const char *scan_integer(const char *str, unsigned int base, bool is_signed, int qualifier,
			 va_list *args)
{
	// The list comes by pointer so that the argument taken here is also gone for vsscanf. Each
	// simple_ call sets next to the first character behind the number.
	char *next;
	switch (qualifier) {
	case 'H':
		if (is_signed)
			*va_arg(*args, signed char *) = (signed char)simple_strtol(str, &next, base);
		else
			*va_arg(*args, unsigned char *) = (unsigned char)simple_strtoul(str, &next, base);
		break;
	case 'h':
		if (is_signed)
			*va_arg(*args, short *) = (short)simple_strtol(str, &next, base);
		else
			*va_arg(*args, unsigned short *) = (unsigned short)simple_strtoul(str, &next, base);
		break;
	case 'L':
		if (is_signed)
			*va_arg(*args, long long *) = simple_strtoll(str, &next, base);
		else
			*va_arg(*args, unsigned long long *) = simple_strtoull(str, &next, base);
		break;
	case 'Z':
	case 'z':
		*va_arg(*args, size_t *) = is_signed ? (size_t)simple_strtol(str, &next, base) :
						       simple_strtoul(str, &next, base);
		break;
	default:
		if (is_signed)
			*va_arg(*args, int *) = (int)simple_strtol(str, &next, base);
		else
			*va_arg(*args, unsigned int *) = (unsigned int)simple_strtoul(str, &next, base);
		break;
	}
	return next;
}

}  // namespace

extern "C" {

int vsnprintf(char *buf, size_t size, const char *fmt, va_list args) noexcept
{
	// Works on a copy, so the caller's list is not advanced.
	va_source src;
	va_copy(src.args, args);
	int n = format_args(buf, size, fmt, src);
	va_end(src.args);
	return n;
}

int snprintf(char *buf, size_t size, const char *fmt, ...) noexcept
{
	va_list args;
	va_start(args, fmt);
	int n = vsnprintf(buf, size, fmt, args);
	va_end(args);
	return n;
}
EXPORT_SYMBOL(snprintf);

int vscnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	int n = vsnprintf(buf, size, fmt, args);
	// Returns the characters really stored, without the terminator: 12 characters into a buffer of
	// 8 give 7, and a size of 0 gives 0.
	if ((size_t)n < size)
		return n;
	return size ? (int)(size - 1) : 0;
}
EXPORT_SYMBOL(vscnprintf);

int scnprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int n = vscnprintf(buf, size, fmt, args);
	va_end(args);
	return n;
}

int vsprintf(char *buf, const char *fmt, va_list args) noexcept
{
	// INT_MAX is the largest size output_size_ok accepts. In effect there is no limit, so the
	// caller's buffer must hold the whole text.
	return vsnprintf(buf, INT_MAX, fmt, args);
}

int sprintf(char *buf, const char *fmt, ...) noexcept
{
	va_list args;
	va_start(args, fmt);
	int n = vsnprintf(buf, INT_MAX, fmt, args);
	va_end(args);
	return n;
}
EXPORT_SYMBOL(sprintf);

// Walks the format as format_args does but stores the arguments instead of printing them; literal
// text stays in the format for bstr_printf. size and the result count 32-bit words.
int vbin_printf(u32 *bin_buf, size_t size, const char *fmt, va_list args)
{
	if (WARN_ON_ONCE((int)size < 0))
		return 0;
	// Words left up to the top of the address space. The smaller of the two counts is used, so
	// neither the multiplication by 4 nor base + cap can wrap.
	size_t cap = ((uintptr_t)-1 - (uintptr_t)bin_buf) / 4;
	cap = (size < cap ? size : cap) * 4;

	bin_writer w{(u8 *)bin_buf, cap, 0};
	printf_spec spec = {};
	while (*fmt) {
		fmt += format_decode(fmt, &spec);

		switch (spec.type) {
		case FORMAT_TYPE_NONE:
		case FORMAT_TYPE_PERCENT_CHAR:
		case FORMAT_TYPE_INVALID:
			break;
		case FORMAT_TYPE_WIDTH:
		case FORMAT_TYPE_PRECISION: {
			int v = va_arg(args, int);
			w.put(&v, 4, 4);
			if (spec.type == FORMAT_TYPE_WIDTH)
				spec.field_width = v;
			else
				spec.precision = v;
			break;
		}
		case FORMAT_TYPE_STR: {
			const char *s = va_arg(args, const char *);
			// The string is read now, so a pointer that can't be one is replaced before its length
			// is taken. The text is stored whole with its terminator; width and precision apply
			// when it is printed.
			if ((uintptr_t)s < BAD_PTR_LIMIT || (uintptr_t)s > ERR_PTR_START)
				s = "<NULL>";
			w.put(s, bounded_strlen(s, (size_t)-1) + 1, 1);
			break;
		}
		case FORMAT_TYPE_PTR: {
			// Only the pointer value is stored. Extensions that read an object do so in
			// bstr_printf, so the object must still exist by then.
			const void *p = va_arg(args, const void *);
			w.put(&p, 4, 4);
			while (isalnum(*fmt))
				fmt++;
			break;
		}
		case FORMAT_TYPE_NRCHARS:
			(void)va_arg(args, void *);
			break;
		case FORMAT_TYPE_LONG_LONG: {
			unsigned long long v = va_arg(args, unsigned long long);
			w.put(&v, 8, 4);
			break;
		}
		default: {
			u32 v = va_arg(args, u32);
			size_t n = argument_size(spec.type);
			if (n == 1) {
				u8 b = (u8)v;
				w.put(&b, 1, 1);
			} else if (n == 2) {
				u16 h = (u16)v;
				w.put(&h, 2, 2);
			} else {
				w.put(&v, 4, 4);
			}
			break;
		}
		}
	}
	// Rounded up to whole words: 5 bytes give 2. A result above size means that not everything was
	// stored.
	return (int)((w.pos + 3) / 4);
}

int bprintf(u32 *bin_buf, size_t size, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int n = vbin_printf(bin_buf, size, fmt, args);
	va_end(args);
	return n;
}

int bstr_printf(char *buf, size_t size, const char *fmt, const u32 *bin_buf)
{
	bin_reader src{(const u8 *)bin_buf, 0};
	return format_args(buf, size, fmt, src);
}

unsigned long simple_strtoul(const char *cp, char **endp, unsigned int base)
{
	return simple_parse<unsigned long>(cp, endp, base);
}
EXPORT_SYMBOL(simple_strtoul);

long simple_strtol(const char *cp, char **endp, unsigned int base)
{
	// Negated while still unsigned, so "-2147483648" works in a 32-bit long without signed
	// overflow. endp is right in both cases, since the parser sets it from the same string.
	if (*cp == '-')
		return (long)-simple_strtoul(cp + 1, endp, base);
	return (long)simple_strtoul(cp, endp, base);
}

unsigned long long simple_strtoull(const char *cp, char **endp, unsigned int base)
{
	return simple_parse<unsigned long long>(cp, endp, base);
}

long long simple_strtoll(const char *cp, char **endp, unsigned int base)
{
	if (*cp == '-')
		return (long long)-simple_strtoull(cp + 1, endp, base);
	return (long long)simple_strtoull(cp, endp, base);
}

int strict_strtoul(const char *cp, unsigned int base, unsigned long *res)
{
	return strict_parse<unsigned long>(cp, base, res);
}

int strict_strtoull(const char *cp, unsigned int base, unsigned long long *res)
{
	return strict_parse<unsigned long long>(cp, base, res);
}

int strict_strtol(const char *cp, unsigned int base, long *res)
{
	return strict_parse_signed<long, unsigned long>(cp, base, res);
}

int strict_strtoll(const char *cp, unsigned int base, long long *res)
{
	return strict_parse_signed<long long, unsigned long long>(cp, base, res);
}

// Returns the number of fields stored; "%n" and suppressed fields don't count. The first mismatch
// ends the scan, and what was stored before it stays.
int vsscanf(const char *buf, const char *fmt, va_list args) noexcept
{
	const char *str = buf;
	int num = 0;
	bool input_ended = false;

	for (;;) {
		if (!*fmt)
			break;
		if (!*str) {
			input_ended = true;
			break;
		}

		// Any white space in the format matches any amount in the input, including none.
		if (isspace(*fmt)) {
			while (isspace(*fmt))
				fmt++;
			while (isspace(*str))
				str++;
			continue;
		}
		if (*fmt != '%') {
			if (*fmt++ != *str++)
				break;
			continue;
		}
		fmt++;

		// A suppressed field takes no argument: "%*d %d" on "12 34" skips "12", stores 34 and
		// returns 1.
		if (*fmt == '*') {
			while (*fmt && !isspace(*fmt) && *fmt != '%')
				fmt++;
			while (*str && !isspace(*str))
				str++;
			continue;
		}

		int field_width = -1;
		if (isdigit(*fmt))
			field_width = skip_atoi(&fmt);

		int qualifier = -1;
		if (*fmt == 'h' || *fmt == 'l' || *fmt == 'L' || *fmt == 'Z' || *fmt == 'z') {
			qualifier = *fmt++;
			if (qualifier == *fmt && (qualifier == 'h' || qualifier == 'l')) {
				qualifier = qualifier == 'h' ? 'H' : 'L';
				fmt++;
			}
		}
		if (!*fmt)
			break;

		unsigned int base = 10;
		bool is_signed = false;
		switch (*fmt++) {
		case 'c': {
			char *s = va_arg(args, char *);
			// Unlike "%s", this neither skips white space nor adds a terminator.
			int width = field_width == -1 ? 1 : field_width;
			while (width-- > 0 && *str)
				*s++ = *str++;
			num++;
			continue;
		}
		case 's': {
			char *s = va_arg(args, char *);
			// The terminator comes on top of the field width, so "%15s" needs 16 bytes.
			int width = field_width == -1 ? INT_MAX : field_width;
			while (isspace(*str))
				str++;
			while (*str && !isspace(*str) && width-- > 0)
				*s++ = *str++;
			*s = '\0';
			num++;
			continue;
		}
		case 'n':
			store_count(va_arg(args, void *), qualifier, (size_t)(str - buf));
			continue;
		case '%':
			if (*str++ != '%')
				return num;
			continue;
		case 'o':
			base = 8;
			break;
		case 'x':
		case 'X':
			base = 16;
			break;
		case 'i':
			base = 0;
			is_signed = true;
			break;
		case 'd':
			is_signed = true;
			break;
		case 'u':
			break;
		default:
			return num;
		}

		while (isspace(*str))
			str++;
		// Looks behind a minus sign, so a lone "-" ends the scan before an argument is taken or a
		// field counted.
		char first = is_signed && *str == '-' ? str[1] : *str;
		if (!valid_first_digit(first, base))
			break;
		str = scan_integer(str, base, is_signed, qualifier, &args);
		num++;
	}

	// The loop stops at the end of the input before it looks at the next item, so a "%n" standing
	// there is served here: "%d%n" on "12" stores 12 and then 2.
	if (input_ended && fmt[0] == '%' && fmt[1] == 'n')
		store_count(va_arg(args, void *), -1, (size_t)(str - buf));
	return num;
}

int sscanf(const char *buf, const char *fmt, ...) noexcept
{
	va_list args;
	va_start(args, fmt);
	int n = vsscanf(buf, fmt, args);
	va_end(args);
	return n;
}

char *kvasprintf(gfp_t gfp, const char *fmt, va_list ap)
{
	// The arguments are walked twice, once to measure and once to print, and a va_list can't be
	// reused after a pass; hence the copy for the first.
	va_list aq;
	va_copy(aq, ap);
	int len = vsnprintf(nullptr, 0, fmt, aq);
	va_end(aq);

	// The memory comes from kmalloc and belongs to the caller, who releases it with kfree. Null
	// means the allocation failed.
	char *p = (char *)kmalloc((size_t)len + 1, gfp);
	if (!p)
		return nullptr;
	// Bounded by the measured length, so if a string argument grew between the passes the text is
	// cut, not written past the end.
	vsnprintf(p, (size_t)len + 1, fmt, ap);
	return p;
}

char *kasprintf(gfp_t gfp, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	char *p = kvasprintf(gfp, fmt, ap);
	va_end(ap);
	return p;
}

}
