// kexec_load's segment lists from outside: whatever the list says, the call loads an image or
// refuses with a clear error, a misaligned, wrapping or overlapping list is always refused,
// and once the images are unloaded again no page stays taken. The first byte chooses the
// flags, the second the count, the third whether capable() grants; then the entry and the
// segments (buffer offset, buffer size, destination, memory size). Buffers lie in one zeroed
// area; a destination names a place in the simulated RAM (a crash load's in the reserved part).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host_kernel.h"
#include "capable_host.h"
#include "fake_machine.h"

#include <quorv/errno.h>
#include <quorv/ioport.h>
#include <quorv/kexec.h>
#include <quorv/mm.h>

namespace {

constexpr unsigned long RAM_PAGES = 2048;
constexpr unsigned int CRASH_ORDER = 8;  // 1 MB reserved for a crash kernel
constexpr unsigned long SOURCE_BYTES = 64 * 1024;
constexpr unsigned long SIZE_LIMIT = 2 * 1024 * 1024;  // sizes above it only when they wrap
unsigned char source[SOURCE_BYTES];

struct raw_segment {
	uint32_t buf, bufsz, mem, memsz;
};

void setup()
{
	host_reset();
	fake_machine::build({.dma = 0, .normal = RAM_PAGES, .high = 0});
	page *area = alloc_pages(GFP_KERNEL, CRASH_ORDER);
	if (!area)
		__builtin_trap();
	crashk_res.start = page_to_pfn(area) << PAGE_SHIFT;
	crashk_res.end = crashk_res.start + (PAGE_SIZE << CRASH_ORDER) - 1;
}

// A destination in the RAM: the input's value as an offset from the RAM's (or the reserved
// area's) start, so that most loads get past the checks.
unsigned long destination(uint32_t raw, bool crash)
{
	unsigned long base = crash ? (unsigned long)crashk_res.start : fake_machine::base_pfn() << PAGE_SHIFT;
	return base + raw;
}

kexec_segment cook(const raw_segment &r, bool crash)
{
	kexec_segment s;
	unsigned long off = r.buf % SOURCE_BYTES;
	s.buf = source + off;
	s.bufsz = r.bufsz % (SOURCE_BYTES - off + 1);
	s.mem = destination(r.mem, crash);
	s.memsz = r.memsz;
	if (s.mem + s.memsz >= s.mem && s.memsz > SIZE_LIMIT)
		s.memsz %= SIZE_LIMIT;
	return s;
}

bool misaligned(const kexec_segment &s)
{
	return (s.mem & ~PAGE_MASK) || ((s.mem + s.memsz) & ~PAGE_MASK) || s.mem + s.memsz < s.mem;
}

bool overlaps(const kexec_segment *seg, unsigned long n)
{
	for (unsigned long i = 0; i < n; i++)
		for (unsigned long j = 0; j < i; j++)
			if (seg[i].mem + seg[i].memsz > seg[j].mem && seg[i].mem < seg[j].mem + seg[j].memsz)
				return true;
	return false;
}

bool clear_error(long rc)
{
	return rc == 0 || rc == -EINVAL || rc == -EADDRNOTAVAIL || rc == -ENOMEM || rc == -EPERM;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const bool ready = (setup(), true);
	(void)ready;
	if (size < 7)
		return 0;
	unsigned long flags = data[0] & 1 ? KEXEC_ON_CRASH : 0;
	if (data[0] & 2)
		flags |= (unsigned long)data[0] << 14;  // arch and unknown flag bits
	bool crash = flags & KEXEC_ON_CRASH;
	unsigned long nr = data[1] % (KEXEC_SEGMENT_MAX + 2);
	host_set_capable(!(data[2] & 1));
	uint32_t raw_entry;
	memcpy(&raw_entry, data + 3, 4);
	data += 7;
	size -= 7;
	kexec_segment seg[KEXEC_SEGMENT_MAX + 1] = {};
	for (unsigned long i = 0; i < nr && size >= sizeof(raw_segment); i++) {
		raw_segment r;
		memcpy(&r, data, sizeof(r));
		seg[i] = cook(r, crash);
		data += sizeof(r);
		size -= sizeof(r);
	}
	bool bad_list = false;
	for (unsigned long i = 0; i < nr && nr <= KEXEC_SEGMENT_MAX; i++)
		bad_list |= misaligned(seg[i]);
	bad_list |= nr <= KEXEC_SEGMENT_MAX && overlaps(seg, nr);

	unsigned long in_use = fake_machine::pages_in_use();
	long rc = sys_kexec_load(destination(raw_entry, crash), nr, seg, flags);
	if (!clear_error(rc))
		__builtin_trap();
	if (rc == 0 && (bad_list || nr > KEXEC_SEGMENT_MAX))
		__builtin_trap();  // a list the checks must refuse was loaded
	if (rc == 0 && (nr > 0) != ((crash ? kexec_crash_image : kexec_image) != nullptr))
		__builtin_trap();

	// Unload both kinds again: every page the load took comes back.
	host_set_capable(true);
	if (sys_kexec_load(0, 0, nullptr, 0) || sys_kexec_load(0, 0, nullptr, KEXEC_ON_CRASH))
		__builtin_trap();
	if (kexec_image || kexec_crash_image)
		__builtin_trap();
	fake_machine::drain();
	if (fake_machine::pages_in_use() != in_use)
		__builtin_trap();
	return 0;
}
