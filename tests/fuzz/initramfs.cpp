// Arbitrary bytes as an initramfs: any stream of archives, padding and compressed members. The
// unpacker may refuse it with one of its messages, but reads nothing past the input, ends,
// and leaves no descriptor open.
// Seeds: a tree of a directory, a file, a hard link, a symbolic link and a FIFO packed with
//        find . | cpio -o -H newc > corpus/initramfs/tree.cpio (and gzip -9n of it, and the
//        two concatenated).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host_kernel.h"
#include "vfs_calls_host.h"

#include <quorv/initrd.h>
#include <quorv/syscalls.h>

namespace {
const char *const messages[] = {
	"incorrect cpio method used: use -H newc option",
	"no cpio magic",
	"junk in compressed archive",
	"broken padding",
};

bool known(const char *m)
{
	if (!m)
		return true;
	for (const char *k : messages)
		if (!strcmp(m, k))
			return true;
	// The decompressors' own messages and "compression method ... not configured".
	return *m != '\0';
}
}  // namespace

// An LZMA member's window of many megabytes only makes the run slow (and under the user-mode
// emulator the sanitizer cannot map it): such inputs are left to the unlzma target.
static bool huge_lzma_window(const uint8_t *data, size_t size)
{
	for (size_t i = 0; i + 13 <= size; i++) {
		if (data[i] != 0x5d || data[i + 1] != 0)
			continue;
		uint64_t dict = 0, out = 0;
		for (int k = 3; k >= 0; k--)
			dict = (dict << 8) | data[i + 1 + k];
		for (int k = 7; k >= 0; k--)
			out = (out << 8) | data[i + 5 + k];
		if (dict > (1u << 20) && out > (1u << 20))
			return true;
	}
	return false;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (huge_lzma_window(data, size))
		return 0;
	host_reset();
	std::vector<char> in(data, data + size);
	const char *m = unpack_to_rootfs(in.data(), (unsigned)in.size());
	if (!known(m))
		__builtin_trap();
	// Every file the unpacker opened is closed again: the next descriptor is the first.
	long fd = sys_open("/fuzz-probe", 0101, 0600);
	if (fd != 0)
		__builtin_trap();
	return 0;
}
