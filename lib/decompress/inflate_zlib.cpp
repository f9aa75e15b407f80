// The kernel's inflate interface over the zlib library linked into the image: zlib's own
// stream, its state and its window all live in the caller's workspace, handed out by a
// bump allocator, so inflating never calls a general allocator.
#include <quorv/errno.h>
#include <quorv/kernel.h>
#include <quorv/slab.h>
#include <quorv/zlib_inflate.h>

#include <stddef.h>

// Our names for the flush values and results are the library's; pin them before its
// macros of the same names take over this file.
namespace {
constexpr int our_codes[] = {Z_NO_FLUSH,   Z_SYNC_FLUSH, Z_FINISH,     Z_BLOCK,       Z_OK,
			     Z_STREAM_END, Z_NEED_DICT,  Z_DATA_ERROR, Z_STREAM_ERROR, Z_MEM_ERROR,
			     Z_BUF_ERROR,  MAX_WBITS};
}

// Z_SOLO: the library's header without the C library's headers and its file functions.
namespace zl {
#define Z_SOLO
#include <zlib.h>
}

static_assert(our_codes[0] == Z_NO_FLUSH && our_codes[1] == Z_SYNC_FLUSH && our_codes[2] == Z_FINISH &&
	      our_codes[3] == Z_BLOCK && our_codes[4] == Z_OK && our_codes[5] == Z_STREAM_END &&
	      our_codes[6] == Z_NEED_DICT && our_codes[7] == Z_DATA_ERROR &&
	      our_codes[8] == Z_STREAM_ERROR && our_codes[9] == Z_MEM_ERROR &&
	      our_codes[10] == Z_BUF_ERROR && our_codes[11] == MAX_WBITS);

namespace {

// Front of the workspace; the rest is the arena zlib allocates its state and window from.
struct zlib_workspace {
	zl::z_stream lib;    // the library's stream, at a fixed place as it requires
	size_t used;         // arena bytes handed out since init
	bool raw;            // no zlib or gzip wrapper
	bool at_boundary;    // waiting for a block header: history may be added
};

constexpr size_t arena_offset = ALIGN(sizeof(zlib_workspace), 16);
constexpr size_t arena_size = ZLIB_INFLATE_WORKSPACE_SIZE - arena_offset;
// The library's state (7120 bytes on i386) and its 32 KB window fit with room to spare.
static_assert(arena_size >= 7200 + (1u << MAX_WBITS));

zlib_workspace *workspace_of(z_streamp strm) { return (zlib_workspace *)strm->workspace; }

zl::voidpf arena_alloc(zl::voidpf opaque, zl::uInt items, zl::uInt size)
{
	auto *ws = (zlib_workspace *)opaque;
	if (size && items > arena_size / size)
		return nullptr;
	size_t bytes = ALIGN((size_t)items * size, 16);
	if (bytes > arena_size - ws->used)
		return nullptr;
	void *p = (u8 *)ws + arena_offset + ws->used;
	ws->used += bytes;
	return p;
}

// Everything goes at once when the stream ends; zlib_inflateInit2 starts the arena over.
void arena_free(zl::voidpf, zl::voidpf) {}

void load_buffers(zl::z_stream *lib, const z_stream *strm)
{
	lib->next_in = (zl::Bytef *)strm->next_in;
	lib->avail_in = strm->avail_in;
	lib->next_out = strm->next_out;
	lib->avail_out = strm->avail_out;
}

// The library's totals include the stored-block headers zlib_inflateIncomp feeds it, so the
// caller's totals are kept here from what each call consumed and produced.
void store_buffers(z_stream *strm, const zl::z_stream *lib)
{
	strm->total_in += strm->avail_in - lib->avail_in;
	strm->total_out += strm->avail_out - lib->avail_out;
	strm->next_in = lib->next_in;
	strm->avail_in = lib->avail_in;
	strm->next_out = lib->next_out;
	strm->avail_out = lib->avail_out;
	strm->msg = (char *)lib->msg;
}

// Feeds bytes to the library and throws the (stored, so equal) output away.
int feed_discarding(zl::z_stream *lib, const u8 *data, unsigned len)
{
	u8 scratch[256];

	lib->next_in = (zl::Bytef *)data;
	lib->avail_in = len;
	while (lib->avail_in) {
		lib->next_out = scratch;
		lib->avail_out = sizeof(scratch);
		int rc = zl::inflate(lib, Z_NO_FLUSH);
		if (rc != Z_OK)
			return Z_DATA_ERROR;
	}
	return Z_OK;
}

// A wrapped stream keeps a check value of everything it produces, which only inflating
// updates: the data goes in as stored blocks, byte-aligned after the previous block.
int inject_stored(zlib_workspace *ws, const u8 *data, unsigned len)
{
	while (len) {
		unsigned chunk = min(len, 0xffffu);
		const u8 header[5] = {0, (u8)chunk, (u8)(chunk >> 8), (u8)~chunk, (u8)(~chunk >> 8)};
		if (feed_discarding(&ws->lib, header, sizeof(header)) != Z_OK ||
		    feed_discarding(&ws->lib, data, chunk) != Z_OK)
			return Z_DATA_ERROR;
		data += chunk;
		len -= chunk;
	}
	return Z_OK;
}

}  // namespace

extern "C" {

int zlib_inflate_workspacesize(void) { return ZLIB_INFLATE_WORKSPACE_SIZE; }

int zlib_inflateInit2(z_streamp strm, int windowBits)
{
	if (!strm || !strm->workspace)
		return Z_STREAM_ERROR;
	zlib_workspace *ws = workspace_of(strm);
	*ws = {};
	ws->lib.zalloc = arena_alloc;
	ws->lib.zfree = arena_free;
	ws->lib.opaque = ws;
	ws->raw = windowBits < 0;
	ws->at_boundary = ws->raw;
	load_buffers(&ws->lib, strm);
	strm->total_in = strm->total_out = 0;
	strm->msg = nullptr;
	int rc = zl::inflateInit2_(&ws->lib, windowBits, ZLIB_VERSION, (int)sizeof(zl::z_stream));
	strm->state = rc == Z_OK ? (internal_state *)ws : nullptr;
	strm->adler = ws->lib.adler;
	return rc;
}

int zlib_inflate(z_streamp strm, int flush)
{
	if (!strm || !strm->state)
		return Z_STREAM_ERROR;
	zlib_workspace *ws = workspace_of(strm);
	load_buffers(&ws->lib, strm);
	int rc = zl::inflate(&ws->lib, flush);
	bool progress = ws->lib.avail_in != strm->avail_in || ws->lib.avail_out != strm->avail_out;
	store_buffers(strm, &ws->lib);
	strm->data_type = ws->lib.data_type;
	if (!ws->raw)
		strm->adler = ws->lib.adler;
	// A call that moved nothing leaves the stream where it stood.
	if (progress)
		ws->at_boundary = ws->lib.data_type & 128;
	return rc;
}

int zlib_inflateEnd(z_streamp strm)
{
	if (!strm || !strm->state)
		return Z_STREAM_ERROR;
	int rc = zl::inflateEnd(&workspace_of(strm)->lib);
	strm->state = nullptr;
	return rc;
}

// Raw streams take the data as dictionary, which the library allows at any time and appends
// to the window. Wrapped streams get it as stored blocks; that needs the previous block to
// have ended on a byte boundary and the wrapper header to have been read.
int zlib_inflateIncomp(z_streamp strm)
{
	if (!strm || !strm->state)
		return Z_STREAM_ERROR;
	zlib_workspace *ws = workspace_of(strm);
	if (!ws->at_boundary)
		return Z_DATA_ERROR;
	const u8 *data = strm->next_in;
	unsigned len = strm->avail_in;
	if (len) {
		int rc;
		if (ws->raw) {
			rc = zl::inflateSetDictionary(&ws->lib, data, len);
			strm->adler = zl::adler32(strm->adler, data, len);
		} else if (ws->lib.data_type & 7) {
			rc = Z_DATA_ERROR;
		} else {
			rc = inject_stored(ws, data, len);
			strm->adler = ws->lib.adler;
		}
		if (rc != Z_OK)
			return Z_DATA_ERROR;
	}
	strm->next_in += len;
	strm->avail_in = 0;
	strm->total_in += len;
	strm->total_out += len;
	return Z_OK;
}

int zlib_inflate_blob(void *out, unsigned out_size, const void *in, unsigned in_len)
{
	auto *strm = (z_stream *)kmalloc(sizeof(z_stream), GFP_KERNEL);
	if (!strm)
		return -ENOMEM;
	strm->workspace = kmalloc(zlib_inflate_workspacesize(), GFP_KERNEL);
	if (!strm->workspace) {
		kfree(strm);
		return -ENOMEM;
	}
	strm->next_in = (const u8 *)in;
	strm->avail_in = in_len;
	strm->next_out = (u8 *)out;
	strm->avail_out = out_size;

	int ret = -EINVAL;
	if (zlib_inflateInit2(strm, -MAX_WBITS) == Z_OK) {
		if (zlib_inflate(strm, Z_FINISH) == Z_STREAM_END)
			ret = (int)strm->total_out;
		zlib_inflateEnd(strm);
	}
	kfree(strm->workspace);
	kfree(strm);
	return ret;
}
}
