// bzip2 streams: blocks of a Burrows-Wheeler transform, move-to-front and run-length coded
// and Huffman coded, each checked by a CRC-32. A block is decoded whole into the block
// buffer, then the transform is undone while the output is handed on in 4 KB chunks.
#include <quorv/decompress.h>
#include <quorv/kernel.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/vmalloc.h>

namespace {

constexpr int BZIP2_IOBUF_SIZE = 4096;

enum : int {
	RETVAL_OK = 0,
	RETVAL_LAST_BLOCK = -1,
	RETVAL_NOT_BZIP_DATA = -2,
	RETVAL_UNEXPECTED_INPUT_EOF = -3,
	RETVAL_UNEXPECTED_OUTPUT_EOF = -4,
	RETVAL_DATA_ERROR = -5,
	RETVAL_OUT_OF_MEMORY = -6,
	RETVAL_OBSOLETE_INPUT = -7,
};

constexpr int MAX_GROUPS = 6;
constexpr int GROUP_SIZE = 50;  // symbols coded with one selector
constexpr int MAX_HUFCODE_BITS = 20;
constexpr int MAX_SYMBOLS = 258;
constexpr int MAX_SELECTORS = 32768;
constexpr int SYMBOL_RUNB = 1;  // 0 and 1 are the run digits RUNA and RUNB
constexpr int BLOCK_UNIT = 100000;
constexpr u32 CRC32_POLY_BE = 0x04c11db7;

// Canonical Huffman code: symbols ordered by code length, then by value.
struct huffman_group {
	int min_len, max_len;
	int first[MAX_HUFCODE_BITS + 1];   // first code of each length
	int count[MAX_HUFCODE_BITS + 1];   // symbols of each length
	int offset[MAX_HUFCODE_BITS + 1];  // index in perm of each length's first symbol
	u16 perm[MAX_SYMBOLS];
};

struct bunzip_data {
	// Input and the bit reader; status is sticky once the input has run out.
	u8 *inbuf;
	int inbuf_count, inbuf_pos, inbuf_size;
	int (*fill)(void *, unsigned int);
	u32 bit_buf;
	int bit_count;
	int status;

	// Undoing the transform of the current block.
	bool block_active;
	int write_count;    // entries of the block left to read, or the final status
	u32 write_pos;
	int write_current;  // last byte put out
	int write_run;      // equal bytes in a row so far (the fifth is a repeat count)
	int write_repeat;   // copies of write_current still owed
	u32 write_crc;
	u32 header_crc, total_crc;
	bool crc_failed;

	// The block.
	u32 *dbuf;
	int dbuf_size;
	int orig_ptr;
	int n_selectors;
	u32 crc32_table[256];
	u8 selectors[MAX_SELECTORS];
	huffman_group groups[MAX_GROUPS];
	u8 sym_to_byte[256];
	u8 mtf[256];
	int byte_count[256];
};

void (*bunzip2_error)(char *) = nullptr;

void report(const char *text)
{
	if (bunzip2_error)
		bunzip2_error((char *)text);
}

// Up to 24 bits, most significant first; 0 with status set once the input is gone.
u32 get_bits(bunzip_data *bd, int n)
{
	while (bd->bit_count < n) {
		if (bd->inbuf_pos == bd->inbuf_count) {
			int got = bd->status || !bd->fill ? -1 : bd->fill(bd->inbuf, bd->inbuf_size);
			if (got <= 0) {
				bd->status = RETVAL_UNEXPECTED_INPUT_EOF;
				return 0;
			}
			bd->inbuf_count = min(got, bd->inbuf_size);
			bd->inbuf_pos = 0;
		}
		bd->bit_buf = (bd->bit_buf << 8) | bd->inbuf[bd->inbuf_pos++];
		bd->bit_count += 8;
	}
	bd->bit_count -= n;
	return (bd->bit_buf >> bd->bit_count) & ((1u << n) - 1);
}

u32 get_u32(bunzip_data *bd)
{
	u32 hi = get_bits(bd, 16);
	return (hi << 16) | get_bits(bd, 16);
}

void build_crc32_table(u32 *table)
{
	for (u32 i = 0; i < 256; i++) {
		u32 c = i << 24;
		for (int k = 0; k < 8; k++)
			c = (c & 0x80000000) ? (c << 1) ^ CRC32_POLY_BE : c << 1;
		table[i] = c;
	}
}

void build_huffman_group(huffman_group *g, const u8 *length, int alpha_size)
{
	*g = {};
	g->min_len = MAX_HUFCODE_BITS;
	for (int s = 0; s < alpha_size; s++) {
		g->count[length[s]]++;
		g->min_len = min<int>(g->min_len, length[s]);
		g->max_len = max<int>(g->max_len, length[s]);
	}
	int code = 0, index = 0;
	for (int len = 1; len <= MAX_HUFCODE_BITS; len++) {
		g->first[len] = code;
		g->offset[len] = index;
		code = (code + g->count[len]) << 1;
		index += g->count[len];
	}
	int next[MAX_HUFCODE_BITS + 1];
	memcpy(next, g->offset, sizeof(next));
	for (int s = 0; s < alpha_size; s++)
		g->perm[next[length[s]]++] = s;
}

// The next symbol, or -1 for a bit string that is no code.
int decode_symbol(bunzip_data *bd, const huffman_group *g)
{
	int len = g->min_len;
	int code = get_bits(bd, len);
	for (;;) {
		unsigned rank = code - g->first[len];
		if (rank < (unsigned)g->count[len])
			return g->perm[g->offset[len] + rank];
		if (++len > g->max_len)
			return -1;
		code = (code << 1) | get_bits(bd, 1);
	}
}

// Symbol map, selectors and code tables of a block; returns the alphabet size or an error.
int read_block_tables(bunzip_data *bd)
{
	int n_in_use = 0;
	u32 used_groups = get_bits(bd, 16);
	for (int i = 0; i < 16; i++) {
		if (!(used_groups & (0x8000 >> i)))
			continue;
		u32 used = get_bits(bd, 16);
		for (int j = 0; j < 16; j++)
			if (used & (0x8000 >> j))
				bd->sym_to_byte[n_in_use++] = 16 * i + j;
	}
	int n_groups = get_bits(bd, 3);
	bd->n_selectors = get_bits(bd, 15);
	if (bd->status)
		return bd->status;
	if (!n_in_use || n_groups < 2 || n_groups > MAX_GROUPS || !bd->n_selectors)
		return RETVAL_DATA_ERROR;

	u8 group_mtf[MAX_GROUPS];
	for (int i = 0; i < MAX_GROUPS; i++)
		group_mtf[i] = i;
	for (int i = 0; i < bd->n_selectors; i++) {
		int j = 0;
		while (get_bits(bd, 1))
			if (++j >= n_groups)
				return RETVAL_DATA_ERROR;
		u8 g = group_mtf[j];
		for (; j > 0; j--)
			group_mtf[j] = group_mtf[j - 1];
		bd->selectors[i] = group_mtf[0] = g;
	}

	int alpha_size = n_in_use + 2;
	u8 length[MAX_SYMBOLS];
	for (int g = 0; g < n_groups; g++) {
		int len = get_bits(bd, 5);
		for (int s = 0; s < alpha_size; s++) {
			for (;;) {
				if (len < 1 || len > MAX_HUFCODE_BITS)
					return RETVAL_DATA_ERROR;
				if (!get_bits(bd, 1))
					break;
				len += get_bits(bd, 1) ? -1 : 1;
			}
			length[s] = len;
		}
		build_huffman_group(&bd->groups[g], length, alpha_size);
	}
	return bd->status ? bd->status : alpha_size;
}

// Undoes the Huffman, run and move-to-front coding into dbuf; returns the entry count.
int read_block_symbols(bunzip_data *bd, int alpha_size)
{
	const int end_of_block = alpha_size - 1;
	int count = 0, run = 0, run_bit = 1;
	int selector = -1, group_left = 0;
	const huffman_group *g = nullptr;

	for (int i = 0; i < 256; i++) {
		bd->mtf[i] = i;
		bd->byte_count[i] = 0;
	}
	for (;;) {
		if (!group_left--) {
			if (++selector >= bd->n_selectors)
				return RETVAL_DATA_ERROR;
			g = &bd->groups[bd->selectors[selector]];
			group_left = GROUP_SIZE - 1;
		}
		int sym = decode_symbol(bd, g);
		if (bd->status)
			return bd->status;
		if (sym < 0)
			return RETVAL_DATA_ERROR;

		// Run lengths are written in bijective base 2 with the digits RUNA (1) and RUNB (2).
		if (sym <= SYMBOL_RUNB) {
			if (run_bit > bd->dbuf_size)
				return RETVAL_DATA_ERROR;
			run += (sym + 1) * run_bit;
			run_bit <<= 1;
			continue;
		}
		if (run) {
			if (run > bd->dbuf_size - count)
				return RETVAL_DATA_ERROR;
			u8 b = bd->sym_to_byte[bd->mtf[0]];
			bd->byte_count[b] += run;
			while (run--)
				bd->dbuf[count++] = b;
			run = 0;
			run_bit = 1;
		}
		if (sym == end_of_block)
			return count;
		if (count >= bd->dbuf_size)
			return RETVAL_DATA_ERROR;
		int index = sym - 1;
		u8 uc = bd->mtf[index];
		memmove(bd->mtf + 1, bd->mtf, index);
		bd->mtf[0] = uc;
		u8 b = bd->sym_to_byte[uc];
		bd->byte_count[b]++;
		bd->dbuf[count++] = b;
	}
}

// Reads the next block and prepares its output; RETVAL_LAST_BLOCK at the end of the stream.
int get_next_block(bunzip_data *bd)
{
	u32 magic_hi = get_bits(bd, 24);
	u32 magic_lo = get_bits(bd, 24);
	bd->header_crc = get_u32(bd);
	if (bd->status)
		return bd->status;
	if (magic_hi == 0x177245 && magic_lo == 0x385090)
		return RETVAL_LAST_BLOCK;
	if (magic_hi != 0x314159 || magic_lo != 0x265359)
		return RETVAL_DATA_ERROR;
	if (get_bits(bd, 1))
		return RETVAL_OBSOLETE_INPUT;
	bd->orig_ptr = get_bits(bd, 24);
	if (bd->orig_ptr > bd->dbuf_size)
		return RETVAL_DATA_ERROR;

	int alpha_size = read_block_tables(bd);
	if (alpha_size < 0)
		return alpha_size;
	int count = read_block_symbols(bd, alpha_size);
	if (count < 0)
		return count;
	if (bd->orig_ptr >= count)
		return RETVAL_DATA_ERROR;

	// Each entry gets, above its byte, the index of the entry that follows it in the output.
	for (int i = 0, start = 0; i < 256; i++) {
		int n = bd->byte_count[i];
		bd->byte_count[i] = start;
		start += n;
	}
	for (int i = 0; i < count; i++) {
		u8 b = bd->dbuf[i] & 0xff;
		bd->dbuf[bd->byte_count[b]++] |= (u32)i << 8;
	}
	bd->write_pos = bd->dbuf[bd->orig_ptr] >> 8;
	bd->write_count = count;
	bd->write_current = -1;
	bd->write_run = 0;
	bd->write_repeat = 0;
	bd->write_crc = 0xffffffff;
	bd->block_active = true;
	return RETVAL_OK;
}

inline void put_byte(bunzip_data *bd, u8 *out, int *got, u8 b)
{
	out[(*got)++] = b;
	bd->write_crc = (bd->write_crc << 8) ^ bd->crc32_table[(bd->write_crc >> 24) ^ b];
}

// Ends the current block: its CRC joins the stream's, or a mismatch ends the stream.
int finish_block(bunzip_data *bd)
{
	bd->block_active = false;
	if (~bd->write_crc != bd->header_crc) {
		bd->crc_failed = true;
		return RETVAL_LAST_BLOCK;
	}
	bd->total_crc = ((bd->total_crc << 1) | (bd->total_crc >> 31)) ^ bd->header_crc;
	return RETVAL_OK;
}

// Up to len bytes of output; the count, or the final status (<= 0) once there is none.
int read_bunzip(bunzip_data *bd, u8 *out, int len)
{
	int got = 0;
	if (bd->write_count < 0)
		return bd->write_count;
	for (;;) {
		while (bd->write_repeat) {
			if (got == len)
				return got;
			put_byte(bd, out, &got, bd->write_current);
			bd->write_repeat--;
		}
		if (!bd->write_count) {
			int rc = bd->block_active ? finish_block(bd) : RETVAL_OK;
			if (rc == RETVAL_OK)
				rc = get_next_block(bd);
			if (rc != RETVAL_OK) {
				bd->write_count = rc;
				return got ? got : rc;
			}
			continue;
		}
		if (got == len)
			return got;

		u32 entry = bd->dbuf[bd->write_pos];
		u8 b = entry & 0xff;
		bd->write_pos = entry >> 8;
		bd->write_count--;
		// After four equal bytes the next one counts further copies of them.
		if (bd->write_run == 4) {
			bd->write_repeat = b;
			bd->write_run = 0;
			continue;
		}
		if (b == bd->write_current) {
			bd->write_run++;
		} else {
			bd->write_run = 1;
			bd->write_current = b;
		}
		put_byte(bd, out, &got, b);
	}
}

int start_bunzip(bunzip_data **bdp, u8 *inbuf, int len, int inbuf_size,
		 int (*fill)(void *, unsigned int))
{
	auto *bd = (bunzip_data *)kzalloc(sizeof(bunzip_data), GFP_KERNEL);
	*bdp = bd;
	if (!bd)
		return RETVAL_OUT_OF_MEMORY;
	bd->inbuf = inbuf;
	bd->inbuf_count = len;
	bd->inbuf_size = inbuf_size;
	bd->fill = fill;
	build_crc32_table(bd->crc32_table);

	u32 magic = get_bits(bd, 24);
	int level = (int)get_bits(bd, 8) - '0';
	if (bd->status)
		return bd->status;
	if (magic != ('B' << 16 | 'Z' << 8 | 'h') || level < 1 || level > 9)
		return RETVAL_NOT_BZIP_DATA;
	bd->dbuf_size = BLOCK_UNIT * level;
	bd->dbuf = (u32 *)vmalloc(bd->dbuf_size * sizeof(u32));
	if (!bd->dbuf)
		return RETVAL_OUT_OF_MEMORY;
	return RETVAL_OK;
}

}  // namespace

extern "C" int bunzip2(unsigned char *buf, int len, int (*fill)(void *, unsigned int),
		       int (*flush)(void *, unsigned int), unsigned char *out_buf, int *pos,
		       void (*error)(char *x))
{
	bunzip2_error = error;
	u8 *chunk = out_buf;
	u8 *inbuf = buf;
	int inbuf_size = max(len, 0);
	bunzip_data *bd;
	int i;

	if (flush) {
		chunk = (u8 *)kmalloc(BZIP2_IOBUF_SIZE, GFP_KERNEL);
		if (!chunk) {
			report("Could not allocate output bufer");
			return -1;
		}
	}
	// A caller's buffer is refilled only up to the length it was given with.
	if (!buf) {
		inbuf_size = BZIP2_IOBUF_SIZE;
		inbuf = (u8 *)kmalloc(inbuf_size, GFP_KERNEL);
		if (!inbuf) {
			report("Could not allocate input bufer");
			i = -1;
			goto free_chunk;
		}
		len = 0;
	}

	i = start_bunzip(&bd, inbuf, min(max(len, 0), inbuf_size), inbuf_size, fill);
	while (i == RETVAL_OK) {
		int got = read_bunzip(bd, chunk, BZIP2_IOBUF_SIZE);
		if (got <= 0) {
			i = got;
			break;
		}
		if (!flush) {
			chunk += got;
		} else if (flush(chunk, got) != got) {
			i = RETVAL_UNEXPECTED_OUTPUT_EOF;
			break;
		}
	}

	if (i == RETVAL_LAST_BLOCK) {
		if (!bd->crc_failed && bd->header_crc == bd->total_crc)
			i = RETVAL_OK;
		else
			report("Data integrity error when decompressing.");
	} else if (i == RETVAL_UNEXPECTED_OUTPUT_EOF) {
		report("Compressed file ends unexpectedly");
	}
	if (bd) {
		if (pos)
			*pos = bd->inbuf_pos;
		vfree(bd->dbuf);
		kfree(bd);
	}
	if (!buf)
		kfree(inbuf);
free_chunk:
	if (flush)
		kfree(chunk);
	return i;
}
