// gunzip beside zlib's own inflate on the same gzip member (4 MB of text lines, compressed
// here by zlib): through the 32 KB flush chunks and into one output buffer.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>
#include <zlib.h>

#include <quorv/decompress.h>

namespace {

using bytes = std::vector<unsigned char>;

const bytes &plain_text()
{
	static const bytes text = [] {
		static const char *words[] = {"alpha", "beta", "gamma", "kernel", "page", "slab", "inode", "queue"};
		std::string s;
		unsigned x = 12345;
		char line[96];
		while (s.size() < (4u << 20)) {
			x = x * 1103515245 + 12345;
			snprintf(line, sizeof(line), "line %u: %s %s %u\n", (x >> 8) % 9973, words[(x >> 16) % 8],
				 words[(x >> 20) % 8], (x >> 4) % 1000);
			s += line;
		}
		return bytes(s.begin(), s.end());
	}();
	return text;
}

const bytes &gzip_member()
{
	static const bytes member = [] {
		const bytes &in = plain_text();
		z_stream s = {};
		deflateInit2(&s, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
		bytes out(deflateBound(&s, in.size()));
		s.next_in = (Bytef *)in.data();
		s.avail_in = in.size();
		s.next_out = out.data();
		s.avail_out = out.size();
		deflate(&s, Z_FINISH);
		out.resize(s.total_out);
		deflateEnd(&s);
		return out;
	}();
	return member;
}

int discard(void *, unsigned int len) { return len; }
void ignore_error(char *) {}

void BM_gunzip_flush(benchmark::State &state)
{
	bytes in = gzip_member();
	for (auto _ : state) {
		int pos;
		if (gunzip(in.data(), in.size(), nullptr, discard, nullptr, &pos, ignore_error))
			state.SkipWithError("gunzip failed");
	}
	state.SetBytesProcessed(state.iterations() * plain_text().size());
}

void BM_gunzip_buffer(benchmark::State &state)
{
	bytes in = gzip_member();
	bytes out(plain_text().size());
	for (auto _ : state) {
		int pos;
		if (gunzip(in.data(), in.size(), nullptr, nullptr, out.data(), &pos, ignore_error))
			state.SkipWithError("gunzip failed");
		benchmark::DoNotOptimize(out.data());
	}
	state.SetBytesProcessed(state.iterations() * plain_text().size());
}

// zlib reading the gzip header itself, with the same output arrangement.
void zlib_gunzip(const bytes &in, unsigned char *out, unsigned out_len, bool chunked)
{
	z_stream s = {};
	inflateInit2(&s, 16 + MAX_WBITS);
	s.next_in = (Bytef *)in.data();
	s.avail_in = in.size();
	int rc;
	do {
		s.next_out = out;
		s.avail_out = out_len;
		rc = inflate(&s, chunked ? Z_NO_FLUSH : Z_FINISH);
	} while (rc == Z_OK);
	inflateEnd(&s);
}

void BM_zlib_inflate_flush(benchmark::State &state)
{
	bytes in = gzip_member();
	bytes out(32768);
	for (auto _ : state) {
		zlib_gunzip(in, out.data(), out.size(), true);
		benchmark::DoNotOptimize(out.data());
	}
	state.SetBytesProcessed(state.iterations() * plain_text().size());
}

void BM_zlib_inflate_buffer(benchmark::State &state)
{
	bytes in = gzip_member();
	bytes out(plain_text().size());
	for (auto _ : state) {
		zlib_gunzip(in, out.data(), out.size(), false);
		benchmark::DoNotOptimize(out.data());
	}
	state.SetBytesProcessed(state.iterations() * plain_text().size());
}

BENCHMARK(BM_gunzip_flush);
BENCHMARK(BM_zlib_inflate_flush);
BENCHMARK(BM_gunzip_buffer);
BENCHMARK(BM_zlib_inflate_buffer);

}  // namespace

BENCHMARK_MAIN();
