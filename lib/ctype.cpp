// The 256-entry character-class table behind the is*/to* tests, built at compile time from
// the ranges of ASCII and Latin-1.
#include <quorv/ctype.h>

namespace {

constexpr unsigned char ascii_class(int c)
{
	if (c < 0x20)
		return CTYPE_CNTRL | (c >= '\t' && c <= '\r' ? CTYPE_SPACE : 0);
	if (c == ' ')
		return CTYPE_SPACE | CTYPE_HARDSPACE;
	if (c >= '0' && c <= '9')
		return CTYPE_DIGIT | CTYPE_XDIGIT;
	if (c >= 'A' && c <= 'Z')
		return CTYPE_UPPER | (c <= 'F' ? CTYPE_XDIGIT : 0);
	if (c >= 'a' && c <= 'z')
		return CTYPE_LOWER | (c <= 'f' ? CTYPE_XDIGIT : 0);
	if (c == 0x7f)
		return CTYPE_CNTRL;
	// Reached only by elimination: printable, but no space, digit or letter, such as '_' or '~'.
	return CTYPE_PUNCT;
}

constexpr unsigned char latin1_class(int c)
{
	// 0x80 to 0x9f get no class at all, not even the CTYPE_CNTRL of the ASCII controls.
	if (c < 0xa0)
		return 0;
	if (c == 0xa0)
		return CTYPE_SPACE | CTYPE_HARDSPACE;
	// 0xd7 and 0xf7, the multiplication and division signs, sit among the letters, so they go
	// before the case split.
	if (c < 0xc0 || c == 0xd7 || c == 0xf7)
		return CTYPE_PUNCT;
	// 0xdf, the sharp s, counts as lower case.
	return c < 0xdf ? CTYPE_UPPER : CTYPE_LOWER;
}

constexpr unsigned char class_of(int c) { return c < 0x80 ? ascii_class(c) : latin1_class(c); }

}

#define CLASS4(n) class_of(n), class_of((n) + 1), class_of((n) + 2), class_of((n) + 3)
#define CLASS16(n) CLASS4(n), CLASS4((n) + 4), CLASS4((n) + 8), CLASS4((n) + 12)
#define CLASS64(n) CLASS16(n), CLASS16((n) + 16), CLASS16((n) + 32), CLASS16((n) + 48)

// The position is the character code, so the blocks must stay in ascending order: CLASS64(64)
// fills entries 64 to 127.
extern "C" constinit const unsigned char _ctype[256] = {
	CLASS64(0), CLASS64(64), CLASS64(128), CLASS64(192),
};
