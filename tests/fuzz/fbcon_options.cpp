// Arbitrary "fbcon=" values: whatever the words say, the console range stays inside the
// consoles, the wished map names framebuffers that can exist, the font name stays terminated
// in its buffer, the rotation is one of four and the ring size is not negative.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <quorv/console_struct.h>
#include <quorv/fb.h>

#include "../../drivers/video/console/fbcon.h"

static void check(bool ok)
{
	if (!ok)
		__builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size > 512)
		return 0;
	std::vector<char> value(data, data + size);
	value.push_back('\0');
	memset(con2fb_map_boot, 0, sizeof(con2fb_map_boot));
	memset(fontname, 0x55, sizeof(fontname));  // no terminator unless the parser writes one
	fontname[0] = '\0';
	first_fb_vc = 0;
	last_fb_vc = MAX_NR_CONSOLES - 1;
	fbcon_is_default = 1;
	initial_rotation = 0;
	fbcon_softback_size = 32768;

	check(fb_console_setup(value.data()) == 1);

	check(first_fb_vc >= 0 && first_fb_vc <= last_fb_vc && last_fb_vc < MAX_NR_CONSOLES);
	check(memchr(fontname, '\0', sizeof(fontname)) != nullptr);
	check(initial_rotation >= 0 && initial_rotation <= 3);
	check(fbcon_softback_size >= 0);
	for (s8 fb : con2fb_map_boot)
		check(fb >= 0 && fb < FB_MAX);
	return 0;
}
