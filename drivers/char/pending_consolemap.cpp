// Placeholder of the console maps: every translation table is Latin-1 shown as itself, and
// the Unicode lookup knows only the characters a PC's text-mode font has at their own codes
// (printable ASCII); the rest falls back to the replacement glyph. No console has a map to
// free or share.
#include <quorv/vt_kern.h>

namespace {
unsigned short latin1_identity[256];

bool zero_width(long ucs) { return (ucs >= 0x200b && ucs <= 0x200f) || ucs == 0xfeff; }
}  // namespace

extern "C" {
unsigned short *set_translate(int, vc_data *)
{
	if (latin1_identity[1] != 1) {
		for (unsigned i = 0; i < 256; i++)
			latin1_identity[i] = (unsigned short)i;
	}
	return latin1_identity;
}

int conv_uni_to_pc(vc_data *, long ucs)
{
	if (ucs > 0xffff)
		return -4;
	if (ucs < 0x20)
		return -1;
	if (zero_width(ucs))
		return -2;
	if ((ucs & ~0x1ff) == 0xf000)  // direct to the font
		return (int)(ucs & 0x1ff);
	return ucs < 0x7f ? (int)ucs : -4;
}

int con_set_default_unimap(vc_data *) { return 0; }
void con_free_unimap(vc_data *) {}
}
