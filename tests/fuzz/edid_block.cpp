// Monitor EDID blocks from outside (the loader's copy, a display's DDC answer): parsing into
// a var and a monitor description must stay inside the 128 bytes, keep the mode list within
// its bound and its texts terminated, whatever the repairs change.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <quorv/fb.h>

static void check(bool ok)
{
	if (!ok)
		__builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 128)
		return 0;
	unsigned char block[128];
	memcpy(block, data, 128);
	fb_var_screeninfo var = {};
	fb_parse_edid(block, &var);

	memcpy(block, data, 128);
	fb_monspecs specs = {};
	fb_edid_to_monspecs(block, &specs);
	check(specs.modedb_len <= 50);
	check(memchr(specs.manufacturer, 0, sizeof(specs.manufacturer)) != nullptr);
	check(memchr(specs.monitor, 0, sizeof(specs.monitor)) != nullptr);
	check(memchr(specs.serial_no, 0, sizeof(specs.serial_no)) != nullptr);
	check(memchr(specs.ascii, 0, sizeof(specs.ascii)) != nullptr);
	for (unsigned i = 0; i < specs.modedb_len; i++) {
		fb_var_screeninfo mode_var = {};
		fb_videomode_to_var(&mode_var, &specs.modedb[i]);
		fb_validate_mode(&mode_var, nullptr);
	}
	fb_destroy_modedb(specs.modedb);
	return 0;
}
