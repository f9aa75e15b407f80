// An image stream from outside loaded into a booting kernel: whatever its header and frame
// lists say, the load ends with the image placed or refused with a clear error, and once the
// image code lets go no page stays taken. The first byte chooses the header field to spoil (0:
// none), the next two its new value's low bits and the image's page count; then frame numbers
// (two bytes each, from the RAM's first frame, 0xFFFF the end marker) fill the list pages.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host_kernel.h"
#include "fake_machine.h"
#include "snapshot.h"

#include <quorv/errno.h>
#include <quorv/highmem.h>
#include <quorv/suspend.h>
#include <quorv/utsname.h>

namespace {

alignas(PAGE_SIZE) unsigned char page_buf[PAGE_SIZE];

void setup()
{
	host_reset();
	fake_machine::build({.dma = 256, .normal = 1536, .high = 256});
}

void header(const uint8_t *data, size_t size, unsigned int nr_pages)
{
	memset(page_buf, 0, sizeof(page_buf));
	swsusp_info *info = (swsusp_info *)page_buf;
	info->uts = init_uts_ns.name;
	info->version_code = snapshot_version_code();
	info->num_physpages = num_physpages;
	info->image_pages = nr_pages;
	info->pages = nr_pages + (nr_pages * 4 + PAGE_SIZE - 1) / PAGE_SIZE + 1;
	info->size = info->pages * PAGE_SIZE;
	if (size < 3 || !data[0])
		return;
	// One field, or one byte of the uname strings, spoiled.
	u32 value = data[1] | (u32)data[2] << 8;
	switch (data[0] % 7) {
	case 0:
		page_buf[data[1] % sizeof(new_utsname)] ^= data[2] | 1;
		break;
	case 1:
		info->version_code = value;
		break;
	case 2:
		info->num_physpages = value;
		break;
	case 3:
		info->image_pages = value;
		break;
	case 4:
		info->pages = value;
		break;
	case 5:
		info->size = value;
		break;
	default:
		info->image_pages = 0xFFFFFFFFu - value;
		break;
	}
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool ready;
	if (!ready) {
		setup();
		ready = true;
	}
	unsigned long before = fake_machine::pages_in_use();
	unsigned int nr_pages = 1 + (size > 2 ? data[2] % 96 : 0);
	if (create_basic_memory_bitmaps())
		__builtin_trap();
	snapshot_handle handle = {};
	header(data, size, nr_pages);
	size_t at = 3;
	int ret = snapshot_write_next(&handle, PAGE_SIZE);
	for (unsigned int stream_page = 0; ret > 0; stream_page++) {
		if (ret != (int)PAGE_SIZE)
			__builtin_trap();
		unsigned char *dst = (unsigned char *)handle.buffer + handle.buf_offset;
		if (stream_page == 0) {
			memcpy(dst, page_buf, PAGE_SIZE);
		} else if (stream_page <= nr_meta_pages) {
			// Frame-list pages: from the input, then the end marker.
			u32 *words = (u32 *)dst;
			memset(dst, 0, PAGE_SIZE);
			for (unsigned int j = 0; j < PAGE_SIZE / 4; j++) {
				if (at + 2 > size) {
					words[j] = 0xFFFFFFFFu;
					break;
				}
				unsigned int rel = data[at] | data[at + 1] << 8;
				at += 2;
				words[j] = rel == 0xFFFF ? 0xFFFFFFFFu : fake_machine::base_pfn() + rel;
				if (rel == 0xFFFF)
					break;
			}
		} else {
			memset(dst, (int)stream_page, PAGE_SIZE);
		}
		ret = snapshot_write_next(&handle, PAGE_SIZE);
	}
	snapshot_write_finalize(&handle);
	if (ret == 0 && snapshot_image_loaded(&handle) && restore_highmem())
		__builtin_trap();
	if (ret < 0 && ret != -EPERM && ret != -EINVAL && ret != -EFAULT && ret != -ENOMEM)
		__builtin_trap();
	swsusp_free();
	free_basic_memory_bitmaps();
	if (fake_machine::pages_in_use() != before)
		__builtin_trap();
	return 0;
}
