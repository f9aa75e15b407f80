// The built-in console fonts in their list order, found by name or chosen for a screen.
#include <quorv/export.h>
#include <quorv/font.h>
#include <quorv/string.h>

namespace {

const font_desc *const fonts[] = {&font_vga_8x8, &font_vga_8x16};

}  // namespace

extern "C" {

const font_desc *find_font(const char *name)
{
	for (const font_desc *f : fonts) {
		if (!strcmp(f->name, name))
			return f;
	}
	return nullptr;
}
EXPORT_SYMBOL(find_font);

const font_desc *get_default_font(int xres, int yres, u32 font_w, u32 font_h)
{
	const font_desc *best = nullptr;
	int best_score = -10000;
	for (const font_desc *f : fonts) {
		int score = f->pref;
		if ((yres < 400) == (f->height <= 8))
			score += 1000;
		if ((font_w & (1u << (f->width - 1))) && (font_h & (1u << (f->height - 1))))
			score += 1000;
		if (score > best_score) {
			best_score = score;
			best = f;
		}
	}
	(void)xres;
	return best;
}
EXPORT_SYMBOL(get_default_font);
}
