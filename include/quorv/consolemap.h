// The console maps: bytes to Unicode through four 8-bit tables, Unicode to font glyphs through a
// map shared by the consoles of one font, and back for selection and the screen devices.
#pragma once

#include <quorv/compiler.h>
#include <quorv/types.h>

extern "C" {
struct vc_data;

struct unipair {
	unsigned short unicode;
	unsigned short fontpos;
};

struct unimapinit {
	unsigned short advised_hashsize;
	unsigned short advised_hashstep;
	unsigned short advised_hashlevel;
};

unsigned short *set_translate(int m, vc_data *vc);
// The byte (or with use_unicode the character) glyph shows on vc.
unsigned short inverse_translate(vc_data *vc, int glyph, int use_unicode);
// The glyph of ucs: -1 a control character, -2 zero width, -3 no map, -4 none.
int conv_uni_to_pc(vc_data *vc, long ucs);
unsigned short conv_8bit_to_uni(unsigned char c);
int conv_uni_to_8bit(unsigned int uni);

int con_set_trans_old(const unsigned char __user *table);
int con_get_trans_old(unsigned char __user *table);
int con_set_trans_new(const unsigned short __user *table);
int con_get_trans_new(unsigned short __user *table);
int con_clear_unimap(vc_data *vc, struct unimapinit *ui);
int con_set_unimap(vc_data *vc, unsigned short ct, const struct unipair __user *list);
int con_get_unimap(vc_data *vc, unsigned short ct, unsigned short __user *uct,
		   struct unipair __user *list);
int con_set_default_unimap(vc_data *vc);
int con_copy_unimap(vc_data *dst, vc_data *src);
void con_free_unimap(vc_data *vc);
void con_protect_unimap(vc_data *vc, int rdonly);
void console_map_init(void);
}
