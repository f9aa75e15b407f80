// "fbcon=": the framebuffer console's boot options (font, scroll-back size, console map,
// console range and rotation), kept for the console to use when it starts.
#include <quorv/console_struct.h>
#include <quorv/fb.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

#include "fbcon.h"

extern "C" {
s8 con2fb_map_boot[MAX_NR_CONSOLES];
int first_fb_vc = 0;
int last_fb_vc = MAX_NR_CONSOLES - 1;
int fbcon_is_default = 1;
int initial_rotation;
char fontname[FBCON_FONTNAME_LEN];
}

namespace {

// The item's value as a ring size: a size no int holds could never be allocated, so no ring.
int scrollback_size(const char *value)
{
	char *end;
	unsigned long size = simple_strtoul(value, &end, 0);
	if (*end == 'k' || *end == 'K')
		size = size > INT_MAX / 1024 ? ULONG_MAX : size * 1024;
	return size > INT_MAX ? 0 : (int)size;
}

void set_map(const char *digits)
{
	int n = (int)strlen(digits);
	if (!n)
		return;
	// Characters below '0' wrap into the framebuffers too rather than naming a negative one.
	for (int i = 0, j = 0; i < MAX_NR_CONSOLES; i++, j = (j + 1) % n)
		con2fb_map_boot[i] = (s8)((((unsigned char)digits[j] - '0') % FB_MAX + FB_MAX) % FB_MAX);
}

void set_range(const char *value)
{
	char *end;
	// Wide enough that any number written, less one, stays a number.
	long long first = (long long)simple_strtoul(value, &end, 10) - 1;
	long long last = MAX_NR_CONSOLES - 1;
	if (first < 0)
		first = 0;
	if (*end == '-')
		last = (long long)simple_strtoul(end + 1, &end, 10) - 1;
	// A range beyond the consoles is cut to them; an empty one is ignored.
	if (first >= MAX_NR_CONSOLES)
		first = MAX_NR_CONSOLES - 1;
	if (last >= MAX_NR_CONSOLES)
		last = MAX_NR_CONSOLES - 1;
	if (last >= first) {
		first_fb_vc = (int)first;
		last_fb_vc = (int)last;
	}
	fbcon_is_default = 0;
}

}  // namespace

extern "C" int fb_console_setup(char *options)
{
	if (!options || !*options)
		return 1;
	char *next = options;
	while (next && *next) {
		char *opt = next;
		next = strchr(opt, ',');
		if (next)
			*next++ = 0;
		if (!strncmp(opt, "font:", 5)) {
			strlcpy(fontname, opt + 5, sizeof(fontname));
		} else if (!strncmp(opt, "scrollback:", 11)) {
			fbcon_softback_size = scrollback_size(opt + 11);
			return 1;
		} else if (!strncmp(opt, "map:", 4)) {
			set_map(opt + 4);
			return 1;
		} else if (!strncmp(opt, "vc:", 3)) {
			set_range(opt + 3);
		} else if (!strncmp(opt, "rotate:", 7)) {
			unsigned long rotate = simple_strtoul(opt + 7, nullptr, 0);
			initial_rotation = rotate > 3 ? 0 : (int)rotate;
		}
	}
	return 1;
}
__setup("fbcon=", fb_console_setup);
