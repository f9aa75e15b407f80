// The generic text handlers of the tunables: integer and unsigned-long vectors (with bounds,
// jiffies and millisecond scaling) and strings, read and written as text through /proc/sys.
#include <quorv/ctype.h>
#include <quorv/errno.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/sysctl.h>
#include <quorv/uaccess.h>

namespace {

// Milliseconds to jiffies, rounded up (negative counts are refused by the callers).
inline unsigned long ms_to_jiffies(unsigned long m) { return (m + (1000 / HZ) - 1) / (1000 / HZ); }

// Longest number text taken at once.
constexpr size_t TMPBUFLEN = 20;

// Element converter: sign and magnitude to or from the variable; nonzero stops the walk.
using int_conv = int (*)(bool *neg, unsigned long *lval, int *valp, int write, void *data);

// Skips white space in user memory; -EFAULT on a fault.
int skip_user_spaces(const char __user *&s, size_t &left)
{
	while (left) {
		char c;
		if (get_user(c, s))
			return -EFAULT;
		if (!isspace((unsigned char)c))
			break;
		// Pointer and count move together through the references, so the caller ends up at the
		// first non-blank byte, or with left at zero when there was nothing but blanks.
		left--;
		s++;
	}
	return 0;
}

// Value of one digit in base, or -1.
int digit_value(char c, unsigned base)
{
	int v;
	if (c >= '0' && c <= '9')
		v = c - '0';
	else if (c >= 'a' && c <= 'f')
		v = c - 'a' + 10;
	else if (c >= 'A' && c <= 'F')
		v = c - 'A' + 10;
	else
		return -1;
	// A digit too large for the base ends the number: '8' is 8 in base 10 but -1 in base 8, which
	// is why parse_number turns down "08".
	return (unsigned)v < base ? v : -1;
}

// Parses the next number at s: 1 with the sign, magnitude and bytes used, 0 when the text
// there is no acceptable number (stop), -EFAULT on a fault. The base follows the prefix
// ("0x" hexadecimal, a leading 0 octal). A magnitude that does not fit an unsigned long is no
// number here rather than a silently wrapped one.
int parse_number(const char __user *s, size_t left, bool *neg, unsigned long *val, size_t *used)
{
	char buf[TMPBUFLEN + 1];
	// The window leaves one byte of buf free for the terminator, which is what stops the digit
	// loop when the digits fill it.
	size_t len = left < TMPBUFLEN ? left : TMPBUFLEN;
	if (copy_from_user(buf, s, len))
		return -EFAULT;
	buf[len] = '\0';
	char *p = buf;
	*neg = false;
	// A lone '-' is not taken as a sign; it stays in place and fails the digit test below.
	if (*p == '-' && left > 1) {
		*neg = true;
		p++;
	}
	if (*p < '0' || *p > '9')
		return 0;
	unsigned base = 10;
	if (p[0] == '0') {
		base = 8;
		// The prefix counts only with a hex digit behind it. "0x1f" gives 31, while a bare "0x" is
		// read as octal 0 followed by an 'x' and is refused further down.
		if ((p[1] == 'x' || p[1] == 'X') && digit_value(p[2], 16) >= 0) {
			base = 16;
			p += 2;
		}
	}
	unsigned long long v = 0;
	int d;
	while ((d = digit_value(*p, base)) >= 0) {
		v = v * base + (unsigned)d;
		// Tested after every digit, while v is still whole. With a 32-bit unsigned long,
		// 4294967296 is built in the wider v and refused here instead of becoming 0.
		if (v > (unsigned long)-1)
			return 0;
		p++;
	}
	// Counted from buf rather than from the first digit, so sign and prefix are included: "-0x10"
	// uses 5 bytes.
	size_t n = (size_t)(p - buf);
	// The number has to end at white space, a NUL or the end of the text; "12ab" is refused whole,
	// not read as 12.
	if (n < left && *p && !isspace((unsigned char)*p))
		return 0;
	// A number running past the window is too long to be one.
	if (n == len && len < left)
		return 0;
	*val = (unsigned long)v;
	*used = n;
	return 1;
}

int do_proc_dointvec_conv(bool *neg, unsigned long *lval, int *valp, int write, void *)
{
	if (write) {
		*valp = *neg ? -(int)*lval : (int)*lval;
	} else {
		// One read of the variable serves both sign and magnitude. The magnitude is formed in
		// unsigned arithmetic because negating -2147483648 as an int would overflow; here it gives
		// 2147483648.
		int val = *valp;
		*neg = val < 0;
		*lval = val < 0 ? 0UL - (unsigned long)val : (unsigned long)val;
	}
	return 0;
}

// Bounds for proc_dointvec_minmax; a null pointer leaves that side open. The same pair is applied
// to each element of a vector, unlike the bounds of do_proc_doulongvec, which advance with the
// elements.
struct minmax_bounds {
	int *min;
	int *max;
};

int do_proc_dointvec_minmax_conv(bool *neg, unsigned long *lval, int *valp, int write, void *data)
{
	// Bounds guard writes only, so a variable that already lies outside them can still be read.
	if (!write)
		return do_proc_dointvec_conv(neg, lval, valp, 0, nullptr);
	auto *b = static_cast<minmax_bounds *>(data);
	long long v = *neg ? -(long long)*lval : (long long)*lval;
	// The walk only looks at whether this is nonzero. A first value out of bounds ends as -EINVAL
	// from finish_walk; a later one ends the walk early, and the write succeeds with a shorter
	// length.
	if ((b->min && v < *b->min) || (b->max && v > *b->max))
		return -EINVAL;
	// Sides without a bound are still held to the range of an int, before the narrowing store.
	if (v < -2147483648LL || v > 2147483647LL)
		return -EINVAL;
	*valp = (int)v;
	return 0;
}

int do_proc_dointvec_jiffies_conv(bool *neg, unsigned long *lval, int *valp, int write, void *)
{
	if (write) {
		// The text is in seconds. The limit is checked before multiplying, so the product fits an
		// int: with HZ at 100, 21474836 is the largest accepted value and 21474837 stops the walk.
		if (*lval > 2147483647UL / HZ)
			return 1;
		*valp = *neg ? -(int)(*lval * HZ) : (int)(*lval * HZ);
	} else {
		// Reading divides and drops the remainder: 250 jiffies at HZ 100 show as 2.
		int val = *valp;
		*neg = val < 0;
		unsigned long mag = val < 0 ? 0UL - (unsigned long)val : (unsigned long)val;
		*lval = mag / HZ;
	}
	return 0;
}

int do_proc_dointvec_userhz_jiffies_conv(bool *neg, unsigned long *lval, int *valp, int write, void *)
{
	if (write) {
		if (*lval > 2147483647UL / HZ * USER_HZ)
			return 1;
		// Multiplied before dividing, in a wider type, to keep precision. With HZ 1000 and USER_HZ
		// 100, writing 50 stores 500 jiffies, and reading gives 50 back.
		unsigned long j = (unsigned long)((unsigned long long)*lval * HZ / USER_HZ);
		*valp = *neg ? -(int)j : (int)j;
	} else {
		int val = *valp;
		*neg = val < 0;
		unsigned long mag = val < 0 ? 0UL - (unsigned long)val : (unsigned long)val;
		*lval = (unsigned long)((unsigned long long)mag * USER_HZ / HZ);
	}
	return 0;
}

int do_proc_dointvec_ms_jiffies_conv(bool *neg, unsigned long *lval, int *valp, int write, void *)
{
	if (write) {
		if (*lval > 2147483647UL)
			return 1;
		// Rounding up keeps a short nonzero time from turning into 0. At HZ 100, 15 ms becomes 2
		// jiffies and reads back as 20.
		unsigned long j = ms_to_jiffies(*lval);
		*valp = *neg ? -(int)j : (int)j;
	} else {
		int val = *valp;
		*neg = val < 0;
		unsigned long mag = val < 0 ? 0UL - (unsigned long)val : (unsigned long)val;
		*lval = (unsigned long)((unsigned long long)mag * (1000 / HZ));
	}
	return 0;
}

// Ends a walk: newline after a read, trailing blanks of a write, the length and position.
int finish_walk(int write, size_t converted, char __user *s, size_t left, size_t *lenp, loff_t *ppos)
{
	// The newline is added only if there is room; a buffer filled exactly by the numbers goes
	// without it.
	if (!write && converted && left) {
		if (put_user('\n', s))
			return -EFAULT;
		left--;
	}
	// Trailing blanks count as consumed, so "5\n" is reported as 2 bytes. With "5 7\n" on a single
	// int, 5 is stored and the length becomes 2, leaving "7\n" untaken.
	if (write && converted) {
		const char __user *cs = s;
		if (skip_user_spaces(cs, left))
			return -EFAULT;
	}
	// Nothing stored means the write failed: only blanks, no number, or a first value the
	// converter turned down.
	if (write && !converted)
		return -EINVAL;
	*lenp -= left;
	*ppos += (loff_t)*lenp;
	return 0;
}

int do_proc_dointvec(ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos,
		     int_conv conv, void *data)
{
	// A read delivers the vector from its start in one go, so a read at a nonzero position is the
	// end of the file. Writes ignore the position and start at the first element.
	if (!table->data || table->maxlen <= 0 || !*lenp || (*ppos && !write)) {
		*lenp = 0;
		return 0;
	}
	int *i = static_cast<int *>(table->data);
	size_t vleft = (size_t)table->maxlen / sizeof(int);
	char __user *s = static_cast<char __user *>(buffer);
	size_t left = *lenp;
	size_t converted = 0;

	for (; left && vleft; vleft--, i++) {
		bool neg;
		unsigned long lval;
		if (write) {
			const char __user *cs = s;
			if (skip_user_spaces(cs, left))
				return -EFAULT;
			s = const_cast<char __user *>(cs);
			if (!left)
				break;
			size_t used;
			int r = parse_number(s, left, &neg, &lval, &used);
			if (r < 0)
				return r;
			if (!r)
				break;
			// Tested before s and left advance, so the text of a refused value is not counted as
			// consumed. Elements stored earlier in the same write stay stored.
			if (conv(&neg, &lval, i, 1, data))
				break;
			s += used;
			left -= used;
		} else {
			char buf[TMPBUFLEN + 4];
			char *p = buf;
			if (converted)
				*p++ = '\t';
			if (conv(&neg, &lval, i, 0, data))
				break;
			snprintf(p, sizeof(buf) - (size_t)(p - buf), "%s%lu", neg ? "-" : "", lval);
			size_t len = strlen(buf);
			// Text that does not fit is cut, which brings left to zero and ends the loop.
			if (len > left)
				len = left;
			if (copy_to_user(s, buf, len))
				return -EFAULT;
			left -= len;
			s += len;
		}
		converted++;
	}
	return finish_walk(write, converted, s, left, lenp, ppos);
}

int do_proc_doulongvec(ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos,
		       unsigned long mul, unsigned long div)
{
	if (!table->data || table->maxlen <= 0 || !*lenp || (*ppos && !write)) {
		*lenp = 0;
		return 0;
	}
	unsigned long *i = static_cast<unsigned long *>(table->data);
	const unsigned long *min = static_cast<const unsigned long *>(table->extra1);
	const unsigned long *max = static_cast<const unsigned long *>(table->extra2);
	size_t vleft = (size_t)table->maxlen / sizeof(unsigned long);
	char __user *s = static_cast<char __user *>(buffer);
	size_t left = *lenp;
	size_t converted = 0;

	// The bounds are arrays parallel to the data and step with it, also when the body continues
	// past a refused value; a null bound stays null.
	for (; left && vleft; vleft--, i++, min = min ? min + 1 : nullptr, max = max ? max + 1 : nullptr) {
		if (write) {
			const char __user *cs = s;
			if (skip_user_spaces(cs, left))
				return -EFAULT;
			s = const_cast<char __user *>(cs);
			if (!left)
				break;
			bool neg;
			unsigned long val;
			size_t used;
			int r = parse_number(s, left, &neg, &val, &used);
			if (r < 0)
				return r;
			if (!r)
				break;
			s += used;
			left -= used;
			converted++;
			// A write stores val * mul / div and a read undoes it. With HZ 100 as mul and 1000 as
			// div, 5000 ms becomes 500 jiffies. This rounds down, so 15 ms gives 1 jiffy, unlike
			// the int millisecond handler.
			unsigned long long scaled = (unsigned long long)val * mul / div;
			if (neg || scaled > (unsigned long)-1)
				continue;
			val = (unsigned long)scaled;
			// The bounds apply to the scaled value. A value refused here or above is already
			// counted as converted, so the write goes on and succeeds while that element keeps its
			// old value.
			if ((min && val < *min) || (max && val > *max))
				continue;
			*i = val;
		} else {
			char buf[TMPBUFLEN + 4];
			char *p = buf;
			if (converted)
				*p++ = '\t';
			unsigned long out = (unsigned long)((unsigned long long)*i * div / mul);
			snprintf(p, sizeof(buf) - (size_t)(p - buf), "%lu", out);
			size_t len = strlen(buf);
			if (len > left)
				len = left;
			if (copy_to_user(s, buf, len))
				return -EFAULT;
			left -= len;
			s += len;
			converted++;
		}
	}
	return finish_walk(write, converted, s, left, lenp, ppos);
}

}  // namespace

extern "C" {

int proc_dointvec(ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos)
{
	return do_proc_dointvec(table, write, buffer, lenp, ppos, do_proc_dointvec_conv, nullptr);
}

int proc_dointvec_minmax(ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos)
{
	// The bounds live on this stack frame, which is enough because the walk finishes before the
	// return.
	minmax_bounds b = {static_cast<int *>(table->extra1), static_cast<int *>(table->extra2)};
	return do_proc_dointvec(table, write, buffer, lenp, ppos, do_proc_dointvec_minmax_conv, &b);
}

int proc_dointvec_jiffies(ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos)
{
	return do_proc_dointvec(table, write, buffer, lenp, ppos, do_proc_dointvec_jiffies_conv, nullptr);
}

int proc_dointvec_userhz_jiffies(ctl_table *table, int write, void __user *buffer, size_t *lenp,
				 loff_t *ppos)
{
	return do_proc_dointvec(table, write, buffer, lenp, ppos, do_proc_dointvec_userhz_jiffies_conv,
				nullptr);
}

int proc_dointvec_ms_jiffies(ctl_table *table, int write, void __user *buffer, size_t *lenp,
			     loff_t *ppos)
{
	return do_proc_dointvec(table, write, buffer, lenp, ppos, do_proc_dointvec_ms_jiffies_conv,
				nullptr);
}

int proc_doulongvec_minmax(ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos)
{
	return do_proc_doulongvec(table, write, buffer, lenp, ppos, 1, 1);
}

int proc_doulongvec_ms_jiffies_minmax(ctl_table *table, int write, void __user *buffer, size_t *lenp,
				      loff_t *ppos)
{
	return do_proc_doulongvec(table, write, buffer, lenp, ppos, HZ, 1000);
}

int proc_dostring(ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos)
{
	if (!table->data || table->maxlen <= 0 || !*lenp) {
		*lenp = 0;
		return 0;
	}
	char *data = static_cast<char *>(table->data);
	size_t maxlen = (size_t)table->maxlen;
	if (write) {
		const char __user *p = static_cast<const char __user *>(buffer);
		size_t len = 0;
		while (len < *lenp) {
			char c;
			if (get_user(c, p + len))
				return -EFAULT;
			if (c == '\0' || c == '\n')
				break;
			len++;
		}
		// Too long a string is cut to leave room for the terminator: with maxlen 8, ten characters
		// are stored as seven. The length is left alone, so the write counts as wholly taken.
		if (len >= maxlen)
			len = maxlen - 1;
		if (copy_from_user(data, buffer, len))
			return -EFAULT;
		data[len] = '\0';
		*ppos += (loff_t)*lenp;
		return 0;
	}
	// Bounded by maxlen, so an array filled without a terminator is not read past its end.
	size_t len = strnlen(data, maxlen);
	// A position equal to the length is not yet the end, because the newline may still be due.
	// Reading "hello" 3 bytes at a time gives "hel", then "lo\n", and position 6 then reads as the
	// end.
	if (*ppos < 0 || (unsigned long long)*ppos > len) {
		*lenp = 0;
		return 0;
	}
	size_t pos = (size_t)*ppos;
	len -= pos;
	if (len > *lenp)
		len = *lenp;
	if (len && copy_to_user(buffer, data + pos, len))
		return -EFAULT;
	if (len < *lenp) {
		if (put_user('\n', static_cast<char __user *>(buffer) + len))
			return -EFAULT;
		len++;
	}
	*lenp = len;
	*ppos += (loff_t)len;
	return 0;
}

}
