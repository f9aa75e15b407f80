// Hex dumps. Multi-byte groups are printed as native (little-endian) numbers.
#include <quorv/ctype.h>
#include <quorv/hexdump.h>
#include <quorv/kernel.h>
#include <quorv/printk.h>
#include <quorv/sprintf.h>

namespace {

template <typename T>
T load(const u8 *p)
{
	T v;
	__builtin_memcpy(&v, p, sizeof(T));
	return v;
}

// The groups of one line as hex; returns the length written and the column the text starts.
size_t hex_groups(const u8 *ptr, size_t len, int rowsize, int groupsize, char *linebuf,
		  size_t linebuflen, size_t *ascii_column)
{
	size_t lx = 0, ngroups = len / groupsize;

	switch (groupsize) {
	case 8:
		for (size_t j = 0; j < ngroups; j++)
			lx += scnprintf(linebuf + lx, linebuflen - lx, "%s%16.16llx", j ? " " : "",
					load<u64>(ptr + 8 * j));
		*ascii_column = 17 * ngroups + 1;
		break;
	case 4:
		for (size_t j = 0; j < ngroups; j++)
			lx += scnprintf(linebuf + lx, linebuflen - lx, "%s%8.8x", j ? " " : "",
					load<u32>(ptr + 4 * j));
		*ascii_column = 9 * ngroups + 1;
		break;
	case 2:
		for (size_t j = 0; j < ngroups; j++)
			lx += scnprintf(linebuf + lx, linebuflen - lx, "%s%4.4x", j ? " " : "",
					load<u16>(ptr + 2 * j));
		*ascii_column = 5 * ngroups + 1;
		break;
	default: {
		size_t j;
		for (j = 0; j < len && lx + 3 <= linebuflen; j++) {
			linebuf[lx++] = hex_asc_hi(ptr[j]);
			linebuf[lx++] = hex_asc_lo(ptr[j]);
			linebuf[lx++] = ' ';
		}
		if (j)
			lx--;  // no space after the last byte
		*ascii_column = 3 * rowsize + 1;
		break;
	}
	}
	return lx;
}

} // namespace

extern "C" {

void hex_dump_to_buffer(const void *buf, size_t len, int rowsize, int groupsize, char *linebuf,
			size_t linebuflen, bool ascii)
{
	const u8 *ptr = (const u8 *)buf;
	size_t lx = 0;

	if (!linebuflen)
		return;
	if (rowsize != 16 && rowsize != 32)
		rowsize = 16;
	if (len > (size_t)rowsize)
		len = rowsize;
	if (groupsize <= 0 || len % groupsize != 0)
		groupsize = 1;

	if (len) {
		size_t ascii_column;
		lx = hex_groups(ptr, len, rowsize, groupsize, linebuf, linebuflen, &ascii_column);
		if (ascii) {
			while (lx < linebuflen - 1 && lx < ascii_column)
				linebuf[lx++] = ' ';
			for (size_t j = 0; j < len && lx + 2 < linebuflen; j++)
				linebuf[lx++] = isascii(ptr[j]) && isprint(ptr[j]) ? (char)ptr[j] : '.';
		}
	}
	linebuf[lx] = '\0';
}

void print_hex_dump(const char *level, const char *prefix_str, int prefix_type, int rowsize,
		    int groupsize, const void *buf, size_t len, bool ascii)
{
	const u8 *ptr = (const u8 *)buf;
	char linebuf[200];

	if (rowsize != 16 && rowsize != 32)
		rowsize = 16;
	for (size_t i = 0; i < len; i += rowsize) {
		size_t linelen = min(len - i, (size_t)rowsize);
		hex_dump_to_buffer(ptr + i, linelen, rowsize, groupsize, linebuf, sizeof(linebuf), ascii);
		switch (prefix_type) {
		case DUMP_PREFIX_ADDRESS:
			printk("%s%s%*p: %s\n", level, prefix_str, (int)(2 * sizeof(void *)), ptr + i,
			       linebuf);
			break;
		case DUMP_PREFIX_OFFSET:
			printk("%s%s%.8x: %s\n", level, prefix_str, (unsigned)i, linebuf);
			break;
		default:
			printk("%s%s%s\n", level, prefix_str, linebuf);
			break;
		}
	}
}

void print_hex_dump_bytes(const char *prefix_str, int prefix_type, const void *buf, size_t len)
{
	print_hex_dump(KERN_DEBUG, prefix_str, prefix_type, 16, 1, buf, len, true);
}
}
