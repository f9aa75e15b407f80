// The shim's "vga=" step: a VESA graphics mode set through the video BIOS as a boot loader
// would, and described in the zero page.
#pragma once

#include <asm/bootparam.h>

#include "shim_bios.h"

extern "C" {
// Sets the mode "vga=" names on the command line (a value of 0x200 and above: VESA mode
// value - 0x200) when the BIOS offers it with a linear framebuffer, and fills the zero
// page's screen fields, mode number and EDID block. Returns 1 when a mode was set, else 0
// (no "vga=", another kind of value, or the BIOS refused): the text screen stays.
int shim_setup_video(boot_params *bp, const char *cmdline, const shim_bios *bios);
}
