// Character classes from the kernel's 256-entry table: ASCII plus the Latin-1 upper half.
// The tests are macros, as callers expect of these names; host files include the C library's
// headers first, so the macros never meet its declarations.
#pragma once

#define CTYPE_UPPER 0x01
#define CTYPE_LOWER 0x02
#define CTYPE_DIGIT 0x04
#define CTYPE_CNTRL 0x08
#define CTYPE_PUNCT 0x10
#define CTYPE_SPACE 0x20
#define CTYPE_XDIGIT 0x40
#define CTYPE_HARDSPACE 0x80  // a space that prints (' ' and the no-break space 0xA0)

extern "C" const unsigned char _ctype[256];

inline unsigned char ctype_mask(int c) { return _ctype[(unsigned char)c]; }

#define isalnum(c) ((ctype_mask(c) & (CTYPE_UPPER | CTYPE_LOWER | CTYPE_DIGIT)) != 0)
#define isalpha(c) ((ctype_mask(c) & (CTYPE_UPPER | CTYPE_LOWER)) != 0)
#define iscntrl(c) ((ctype_mask(c) & CTYPE_CNTRL) != 0)
#define isdigit(c) ((ctype_mask(c) & CTYPE_DIGIT) != 0)
#define isgraph(c) ((ctype_mask(c) & (CTYPE_PUNCT | CTYPE_UPPER | CTYPE_LOWER | CTYPE_DIGIT)) != 0)
#define islower(c) ((ctype_mask(c) & CTYPE_LOWER) != 0)
#define isprint(c) \
	((ctype_mask(c) & (CTYPE_PUNCT | CTYPE_UPPER | CTYPE_LOWER | CTYPE_DIGIT | CTYPE_HARDSPACE)) != 0)
#define ispunct(c) ((ctype_mask(c) & CTYPE_PUNCT) != 0)
#define isspace(c) ((ctype_mask(c) & CTYPE_SPACE) != 0)
#define isupper(c) ((ctype_mask(c) & CTYPE_UPPER) != 0)
#define isxdigit(c) ((ctype_mask(c) & CTYPE_XDIGIT) != 0)
#undef isascii
#undef toascii
#define isascii(c) (((unsigned char)(c)) <= 0x7f)
#define toascii(c) (((unsigned char)(c)) & 0x7f)

// Folding to lower case adds 32 to an upper-case byte; the way back only leads to a byte
// that is itself upper case (0xDF and 0xFF have no upper-case form and stay as they are).
inline unsigned char ctype_tolower(unsigned char c)
{
	return (ctype_mask(c) & CTYPE_UPPER) ? (unsigned char)(c + 32) : c;
}

inline unsigned char ctype_toupper(unsigned char c)
{
	if ((ctype_mask(c) & CTYPE_LOWER) && (ctype_mask(c - 32) & CTYPE_UPPER))
		return (unsigned char)(c - 32);
	return c;
}

#define tolower(c) ctype_tolower((unsigned char)(c))
#define toupper(c) ctype_toupper((unsigned char)(c))
