// LZMA streams in the 13-byte-header "alone" format: a range decoder over adaptive bit
// probabilities driving literals and matches into a dictionary window, which with a flush
// callback is circular and handed on each time it fills.
#include <quorv/decompress.h>
#include <quorv/kernel.h>
#include <quorv/slab.h>
#include <quorv/vmalloc.h>

namespace {

constexpr int LZMA_IOBUF_SIZE = 0x10000;
constexpr int LZMA_HEADER_SIZE = 13;
constexpr u32 LZMA_END_MARKER = 0xffffffff;  // the distance that ends a stream of unknown size

// Range coder: 11-bit probabilities, adaptation shift 5, one input byte whenever the range
// drops below 2^24.
constexpr int RC_TOP_BITS = 24;
constexpr int RC_MODEL_TOTAL_BITS = 11;
constexpr int RC_MOVE_BITS = 5;

constexpr int LZMA_NUM_STATES = 12;
constexpr int LZMA_NUM_LIT_STATES = 7;  // states below this follow a literal
constexpr int LZMA_POS_BITS_MAX = 4;
constexpr int LZMA_LEN_LOW_BITS = 3;
constexpr int LZMA_LEN_MID_BITS = 3;
constexpr int LZMA_LEN_HIGH_BITS = 8;
constexpr int LZMA_LEN_LOW_SYMBOLS = 1 << LZMA_LEN_LOW_BITS;
constexpr int LZMA_LEN_MID_SYMBOLS = 1 << LZMA_LEN_MID_BITS;
constexpr int LZMA_MATCH_MIN_LEN = 2;
constexpr int LZMA_LEN_TO_POS_STATES = 4;
constexpr int LZMA_POS_SLOT_BITS = 6;
constexpr int LZMA_START_POS_MODEL_INDEX = 4;
constexpr int LZMA_END_POS_MODEL_INDEX = 14;
constexpr int LZMA_FULL_DISTANCES = 1 << (LZMA_END_POS_MODEL_INDEX >> 1);
constexpr int LZMA_ALIGN_BITS = 4;
constexpr int LZMA_LIT_SIZE = 0x300;

// A length coder: two choice bits, then a low or middle tree per position state, or the
// high tree.
constexpr int LZMA_LEN_CHOICE = 0;
constexpr int LZMA_LEN_CHOICE_2 = 1;
constexpr int LZMA_LEN_LOW = 2;
constexpr int LZMA_LEN_MID = LZMA_LEN_LOW + (LZMA_LEN_LOW_SYMBOLS << LZMA_POS_BITS_MAX);
constexpr int LZMA_LEN_HIGH = LZMA_LEN_MID + (LZMA_LEN_MID_SYMBOLS << LZMA_POS_BITS_MAX);
constexpr int LZMA_LEN_SYMBOLS = LZMA_LEN_HIGH + (1 << LZMA_LEN_HIGH_BITS);

// The probability array.
constexpr int LZMA_IS_MATCH = 0;
constexpr int LZMA_IS_REP = LZMA_IS_MATCH + (LZMA_NUM_STATES << LZMA_POS_BITS_MAX);
constexpr int LZMA_IS_REP_G0 = LZMA_IS_REP + LZMA_NUM_STATES;
constexpr int LZMA_IS_REP_G1 = LZMA_IS_REP_G0 + LZMA_NUM_STATES;
constexpr int LZMA_IS_REP_G2 = LZMA_IS_REP_G1 + LZMA_NUM_STATES;
constexpr int LZMA_IS_REP_0_LONG = LZMA_IS_REP_G2 + LZMA_NUM_STATES;
constexpr int LZMA_POS_SLOT = LZMA_IS_REP_0_LONG + (LZMA_NUM_STATES << LZMA_POS_BITS_MAX);
constexpr int LZMA_DIST_TREES = LZMA_POS_SLOT + (LZMA_LEN_TO_POS_STATES << LZMA_POS_SLOT_BITS);
constexpr int LZMA_ALIGN = LZMA_DIST_TREES + LZMA_FULL_DISTANCES - LZMA_END_POS_MODEL_INDEX;
constexpr int LZMA_LEN_CODER = LZMA_ALIGN + (1 << LZMA_ALIGN_BITS);
constexpr int LZMA_REP_LEN_CODER = LZMA_LEN_CODER + LZMA_LEN_SYMBOLS;
constexpr int LZMA_LITERAL = LZMA_REP_LEN_CODER + LZMA_LEN_SYMBOLS;
static_assert(LZMA_LITERAL == 1846);

void (*unlzma_error)(char *) = nullptr;

void report(const char *text)
{
	if (unlzma_error)
		unlzma_error((char *)text);
}

struct rc {
	u8 *buffer;
	int count, pos, size;
	int (*fill)(void *, unsigned int);
	bool eof;  // input ran out: decoding stops
	u32 code, range;
};

u8 rc_byte(rc *r)
{
	if (r->pos == r->count) {
		int got = r->eof || !r->fill ? -1 : r->fill(r->buffer, r->size);
		if (got <= 0) {
			if (!r->eof)
				report("unexpected EOF");
			r->eof = true;
			return 0;
		}
		r->count = min(got, r->size);
		r->pos = 0;
	}
	return r->buffer[r->pos++];
}

void rc_init_code(rc *r)
{
	r->range = 0xffffffff;
	r->code = 0;
	for (int i = 0; i < 5; i++)
		r->code = (r->code << 8) | rc_byte(r);
}

inline void rc_normalize(rc *r)
{
	if (r->range < (1u << RC_TOP_BITS)) {
		r->range <<= 8;
		r->code = (r->code << 8) | rc_byte(r);
	}
}

inline int rc_bit(rc *r, u16 *p)
{
	u32 bound = (r->range >> RC_MODEL_TOTAL_BITS) * *p;
	int bit;
	if (r->code < bound) {
		r->range = bound;
		*p += ((1 << RC_MODEL_TOTAL_BITS) - *p) >> RC_MOVE_BITS;
		bit = 0;
	} else {
		r->range -= bound;
		r->code -= bound;
		*p -= *p >> RC_MOVE_BITS;
		bit = 1;
	}
	rc_normalize(r);
	return bit;
}

inline int rc_direct_bit(rc *r)
{
	r->range >>= 1;
	int bit = 0;
	if (r->code >= r->range) {
		r->code -= r->range;
		bit = 1;
	}
	rc_normalize(r);
	return bit;
}

// A binary tree of 2^bits probabilities (entry 0 unused), most significant bit first.
u32 rc_bit_tree(rc *r, u16 *probs, int bits)
{
	u32 m = 1;
	for (int i = 0; i < bits; i++)
		m = (m << 1) | rc_bit(r, probs + m);
	return m - (1u << bits);
}

// The same, least significant bit first.
u32 rc_bit_tree_reverse(rc *r, u16 *probs, int bits)
{
	u32 m = 1, sym = 0;
	for (int i = 0; i < bits; i++) {
		int bit = rc_bit(r, probs + m);
		m = (m << 1) | bit;
		sym |= (u32)bit << i;
	}
	return sym;
}

// Output: linear in the caller's buffer, or a window of `size` bytes that wraps.
struct writer {
	u8 *buffer;
	u32 pos;
	u32 size;         // where the window wraps (no wrap: all ones)
	u64 flushed;      // bytes before the window's start
	u64 dst_size;
	int (*flush)(void *, unsigned int);
	bool failed;      // flush took less than it was given
	u8 previous;
};

inline u64 out_pos(const writer *wr) { return wr->flushed + wr->pos; }

inline void write_byte(writer *wr, u8 b)
{
	wr->buffer[wr->pos++] = wr->previous = b;
	if (wr->pos == wr->size) {
		if (wr->flush && wr->flush(wr->buffer, wr->size) != (int)wr->size)
			wr->failed = true;
		wr->flushed += wr->size;
		wr->pos = 0;
	}
}

// The byte `dist` + 1 back; the distance has been checked against what was produced.
inline u8 peek_byte(const writer *wr, u32 dist)
{
	u32 back = dist + 1;
	return wr->buffer[wr->pos >= back ? wr->pos - back : wr->pos + wr->size - back];
}

bool distance_ok(const writer *wr, u32 dist)
{
	return dist < out_pos(wr) && dist < wr->size;
}

struct lzma_decoder {
	rc r;
	writer wr;
	u16 *p;
	int lc, lp, pb;
	int state;
	u32 rep0, rep1, rep2, rep3;
};

void decode_literal(lzma_decoder *d)
{
	writer *wr = &d->wr;
	u32 lit_state = ((out_pos(wr) & ((1u << d->lp) - 1)) << d->lc) + (wr->previous >> (8 - d->lc));
	u16 *prob = d->p + LZMA_LITERAL + LZMA_LIT_SIZE * lit_state;
	u32 sym = 1;
	// After a match the literal is coded against the byte at the last match distance.
	if (d->state >= LZMA_NUM_LIT_STATES) {
		u32 match_byte = peek_byte(wr, d->rep0);
		do {
			u32 match_bit = (match_byte >> 7) & 1;
			match_byte <<= 1;
			int bit = rc_bit(&d->r, prob + 0x100 + (match_bit << 8) + sym);
			sym = (sym << 1) | bit;
			if ((u32)bit != match_bit)
				break;
		} while (sym < 0x100);
	}
	while (sym < 0x100)
		sym = (sym << 1) | rc_bit(&d->r, prob + sym);
	write_byte(wr, (u8)sym);
	d->state = d->state < 4 ? 0 : d->state < 10 ? d->state - 3 : d->state - 6;
}

u32 decode_len(lzma_decoder *d, int coder, u32 pos_state)
{
	u16 *p = d->p + coder;
	if (!rc_bit(&d->r, p + LZMA_LEN_CHOICE))
		return rc_bit_tree(&d->r, p + LZMA_LEN_LOW + (pos_state << LZMA_LEN_LOW_BITS), LZMA_LEN_LOW_BITS);
	if (!rc_bit(&d->r, p + LZMA_LEN_CHOICE_2))
		return LZMA_LEN_LOW_SYMBOLS +
		       rc_bit_tree(&d->r, p + LZMA_LEN_MID + (pos_state << LZMA_LEN_MID_BITS), LZMA_LEN_MID_BITS);
	return LZMA_LEN_LOW_SYMBOLS + LZMA_LEN_MID_SYMBOLS +
	       rc_bit_tree(&d->r, p + LZMA_LEN_HIGH, LZMA_LEN_HIGH_BITS);
}

u32 decode_distance(lzma_decoder *d, u32 len)
{
	u32 len_state = min<u32>(len, LZMA_LEN_TO_POS_STATES - 1);
	u32 pos_slot = rc_bit_tree(&d->r, d->p + LZMA_POS_SLOT + (len_state << LZMA_POS_SLOT_BITS),
				   LZMA_POS_SLOT_BITS);
	if (pos_slot < LZMA_START_POS_MODEL_INDEX)
		return pos_slot;
	int direct_bits = (pos_slot >> 1) - 1;
	u32 dist = (2 | (pos_slot & 1)) << direct_bits;
	if (pos_slot < LZMA_END_POS_MODEL_INDEX)
		return dist + rc_bit_tree_reverse(&d->r, d->p + LZMA_DIST_TREES + dist - pos_slot - 1, direct_bits);
	u32 direct = 0;
	for (int i = 0; i < direct_bits - LZMA_ALIGN_BITS; i++)
		direct = (direct << 1) | rc_direct_bit(&d->r);
	dist += direct << LZMA_ALIGN_BITS;
	return dist + rc_bit_tree_reverse(&d->r, d->p + LZMA_ALIGN, LZMA_ALIGN_BITS);
}

// Decodes until the size is reached or the end marker appears: 0, or -1 for corrupt data.
int decode_stream(lzma_decoder *d)
{
	writer *wr = &d->wr;
	const u32 pb_mask = (1u << d->pb) - 1;

	while (out_pos(wr) < wr->dst_size && !d->r.eof && !wr->failed) {
		u32 pos_state = out_pos(wr) & pb_mask;
		int s = d->state;
		if (!rc_bit(&d->r, d->p + LZMA_IS_MATCH + (s << LZMA_POS_BITS_MAX) + pos_state)) {
			decode_literal(d);
			continue;
		}
		u32 len;
		if (rc_bit(&d->r, d->p + LZMA_IS_REP + s)) {
			if (!rc_bit(&d->r, d->p + LZMA_IS_REP_G0 + s)) {
				if (!rc_bit(&d->r, d->p + LZMA_IS_REP_0_LONG + (s << LZMA_POS_BITS_MAX) + pos_state)) {
					// One byte from the last distance.
					d->state = s < LZMA_NUM_LIT_STATES ? 9 : 11;
					if (!distance_ok(wr, d->rep0))
						return -1;
					write_byte(wr, peek_byte(wr, d->rep0));
					continue;
				}
			} else {
				u32 dist;
				if (!rc_bit(&d->r, d->p + LZMA_IS_REP_G1 + s)) {
					dist = d->rep1;
				} else {
					if (!rc_bit(&d->r, d->p + LZMA_IS_REP_G2 + s)) {
						dist = d->rep2;
					} else {
						dist = d->rep3;
						d->rep3 = d->rep2;
					}
					d->rep2 = d->rep1;
				}
				d->rep1 = d->rep0;
				d->rep0 = dist;
			}
			len = decode_len(d, LZMA_REP_LEN_CODER, pos_state);
			d->state = s < LZMA_NUM_LIT_STATES ? 8 : 11;
		} else {
			d->rep3 = d->rep2;
			d->rep2 = d->rep1;
			d->rep1 = d->rep0;
			len = decode_len(d, LZMA_LEN_CODER, pos_state);
			d->state = s < LZMA_NUM_LIT_STATES ? 7 : 10;
			d->rep0 = decode_distance(d, len);
			if (d->rep0 == LZMA_END_MARKER)
				break;
		}
		if (d->r.eof)
			break;
		if (!distance_ok(wr, d->rep0))
			return -1;
		u64 left = wr->dst_size - out_pos(wr);
		for (len += LZMA_MATCH_MIN_LEN; len && left; len--, left--)
			write_byte(wr, peek_byte(wr, d->rep0));
	}
	return d->r.eof || wr->failed ? -1 : 0;
}

}  // namespace

extern "C" int unlzma(unsigned char *buf, int in_len, int (*fill)(void *, unsigned int),
		      int (*flush)(void *, unsigned int), unsigned char *output, int *posp,
		      void (*error)(char *x))
{
	unlzma_error = error;
	lzma_decoder d = {};
	u8 header[LZMA_HEADER_SIZE];
	int ret = -1;

	// A caller's buffer is refilled only up to the length it was given with.
	d.r.fill = fill;
	if (buf) {
		d.r.buffer = buf;
		d.r.size = d.r.count = max(in_len, 0);
	} else {
		d.r.size = LZMA_IOBUF_SIZE;
		d.r.buffer = (u8 *)kmalloc(d.r.size, GFP_KERNEL);
		if (!d.r.buffer) {
			report("Could not allocate input bufer");
			return -1;
		}
	}

	for (u8 &b : header)
		b = rc_byte(&d.r);
	u32 props = header[0];
	u32 dict_size = header[1] | header[2] << 8 | header[3] << 16 | (u32)header[4] << 24;
	u64 dst_size = 0;
	for (int i = 12; i >= 5; i--)
		dst_size = (dst_size << 8) | header[i];
	if (d.r.eof)
		goto exit_input;
	if (props >= 9 * 5 * 5) {
		report("bad header");
		goto exit_input;
	}
	d.lc = props % 9;
	d.lp = (props / 9) % 5;
	d.pb = props / 45;
	if (!dict_size)
		dict_size = 1;

	d.wr.dst_size = dst_size;
	d.wr.flush = flush;
	if (output) {
		d.wr.buffer = output;
		d.wr.size = flush ? min<u64>(dst_size, dict_size) : 0xffffffff;
	} else {
		d.wr.size = min<u64>(dst_size, dict_size);
		d.wr.buffer = (u8 *)vmalloc(max(d.wr.size, 1u));
		if (!d.wr.buffer)
			goto exit_input;
	}
	d.wr.size = max(d.wr.size, 1u);

	{
		u32 num_probs = LZMA_LITERAL + (LZMA_LIT_SIZE << (d.lc + d.lp));
		d.p = (u16 *)vmalloc(num_probs * sizeof(u16));
		if (!d.p)
			goto exit_output;
		for (u32 i = 0; i < num_probs; i++)
			d.p[i] = 1 << (RC_MODEL_TOTAL_BITS - 1);
	}

	rc_init_code(&d.r);
	if (!d.r.eof)
		ret = decode_stream(&d);
	if (flush && d.wr.pos && !d.wr.failed && flush(d.wr.buffer, d.wr.pos) != (int)d.wr.pos)
		ret = -1;

	vfree(d.p);
exit_output:
	if (!output)
		vfree(d.wr.buffer);
exit_input:
	if (posp)
		*posp = d.r.pos;
	if (!buf)
		kfree(d.r.buffer);
	return ret;
}
