// The colour text window in host memory (see vga_text_host.h).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>

#include "vga_text_host.h"

#include <asm/page_types.h>

namespace {
constexpr unsigned long window_phys = 0xb8000, window_size = 0x8000;

volatile uint16_t *window() { return (volatile uint16_t *)__va(window_phys); }
}  // namespace

volatile uint16_t *host_vga_text_reset()
{
	static bool mapped;
	if (!mapped) {
		void *want = (void *)window();
		void *p = mmap(want, window_size, PROT_READ | PROT_WRITE,
			       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
		if (p != want) {
			fprintf(stderr, "the text window's place in the direct mapping is taken\n");
			abort();
		}
		mapped = true;
	}
	memset((void *)window(), 0, window_size);
	return window();
}

std::string host_vga_row(unsigned row)
{
	std::string s;
	for (unsigned x = 0; x < host_vga_columns; x++)
		s += (char)(host_vga_cell(x, row) & 0xff);
	return s;
}

uint16_t host_vga_cell(unsigned column, unsigned row) { return window()[row * host_vga_columns + column]; }
