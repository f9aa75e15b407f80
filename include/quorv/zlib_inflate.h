// DEFLATE decompression (raw, zlib- or gzip-wrapped) working only in a workspace the caller
// allocates, so that it can run before and without a general allocator.
#pragma once

#include <quorv/types.h>

// Window size in bits; negative window bits select raw DEFLATE data without a wrapper.
enum : int { MAX_WBITS = 15 };

// Flush values of zlib_inflate.
enum : int {
	Z_NO_FLUSH = 0,
	Z_PARTIAL_FLUSH = 1,
	Z_SYNC_FLUSH = 2,
	Z_FULL_FLUSH = 3,
	Z_FINISH = 4,
	Z_BLOCK = 5,
};

// Results.
enum : int {
	Z_OK = 0,
	Z_STREAM_END = 1,
	Z_NEED_DICT = 2,
	Z_ERRNO = -1,
	Z_STREAM_ERROR = -2,
	Z_DATA_ERROR = -3,
	Z_MEM_ERROR = -4,
	Z_BUF_ERROR = -5,
	Z_VERSION_ERROR = -6,
};

// The inflate state and the 32 KB window, both carved out of the workspace.
enum : int {
	ZLIB_INFLATE_STATE_SIZE = 9516,
	ZLIB_INFLATE_WORKSPACE_SIZE = ZLIB_INFLATE_STATE_SIZE + (1 << MAX_WBITS),
};

extern "C" {
struct internal_state;

struct z_stream_s {
	const u8 *next_in;        // next input byte
	unsigned avail_in;        // bytes available at next_in
	unsigned long total_in;   // input bytes consumed so far
	u8 *next_out;             // next output byte goes here
	unsigned avail_out;       // room left at next_out
	unsigned long total_out;  // bytes produced so far
	char *msg;                // last error text, or NULL
	internal_state *state;    // inside the workspace
	void *workspace;          // caller's memory of zlib_inflate_workspacesize() bytes
	int data_type;            // decoding position (see zlib_inflate)
	unsigned long adler;      // check value of the data produced
	unsigned long reserved;
};
typedef z_stream_s z_stream;
typedef z_stream *z_streamp;

// Bytes the caller allocates for strm->workspace before zlib_inflateInit2.
int zlib_inflate_workspacesize(void);
int zlib_inflateInit2(z_streamp strm, int windowBits);
// Decompresses from next_in to next_out; data_type then holds the unused bits of the last
// input byte, plus 64 inside the last block, plus 128 at a block boundary.
int zlib_inflate(z_streamp strm, int flush);
int zlib_inflateEnd(z_streamp strm);
// Adds the pending input to the history as if it had been decompressed (stored packets of a
// compressed link): 0, or Z_DATA_ERROR unless the inflater stands at a block boundary.
int zlib_inflateIncomp(z_streamp strm);
// One-shot raw inflate of in[in_len] into out[out_size]: bytes produced, or -errno.
int zlib_inflate_blob(void *out, unsigned out_size, const void *in, unsigned in_len);
}
