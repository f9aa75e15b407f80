// Mode strings from outside ("video=", drivers' options, the sysfs mode files): the parser
// reads from the end backwards and must stay inside the string; whatever it answers leaves
// a var whose size is a database row's or a computed CVT mode's. The first byte picks which
// sizes the fake driver refuses.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <quorv/fb.h>

static void check(bool ok)
{
	if (!ok)
		__builtin_trap();
}

static uint8_t refuse;

static int picky_check_var(fb_var_screeninfo *var, fb_info *)
{
	return ((var->xres / 8 + var->yres / 8 + var->bits_per_pixel) & refuse) ? -22 : 0;
}

static const fb_ops picky_ops = {.owner = nullptr, .fb_check_var = picky_check_var};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1 || size > 256)
		return 0;
	refuse = data[0];
	char *text = (char *)malloc(size);
	memcpy(text, data + 1, size - 1);
	text[size - 1] = '\0';
	fb_info info = {};
	info.fbops = &picky_ops;
	fb_var_screeninfo var = {};
	int rc = fb_find_mode(&var, &info, text, nullptr, 0, nullptr, 0);
	check(rc >= 0 && rc <= 5);
	if (rc)
		check(var.xres_virtual == var.xres && var.yres_virtual == var.yres);
	free(text);
	return 0;
}
