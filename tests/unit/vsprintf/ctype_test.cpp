// The character-class table: ASCII as the C library's "C" locale has it, plus Latin-1.
#include <ctype.h>
#include <gtest/gtest.h>

#include <quorv/ctype.h>

namespace {

// The parenthesised names call the C library's functions; the bare names are the kernel's.
TEST(ctype, AsciiClassesMatchTheCLocale)
{
	for (int c = 0; c < 128; c++) {
		EXPECT_EQ(!!(isalnum)(c), isalnum(c)) << c;
		EXPECT_EQ(!!(isalpha)(c), isalpha(c)) << c;
		EXPECT_EQ(!!(iscntrl)(c), iscntrl(c)) << c;
		EXPECT_EQ(!!(isdigit)(c), isdigit(c)) << c;
		EXPECT_EQ(!!(isgraph)(c), isgraph(c)) << c;
		EXPECT_EQ(!!(islower)(c), islower(c)) << c;
		EXPECT_EQ(!!(isprint)(c), isprint(c)) << c;
		EXPECT_EQ(!!(ispunct)(c), ispunct(c)) << c;
		EXPECT_EQ(!!(isspace)(c), isspace(c)) << c;
		EXPECT_EQ(!!(isupper)(c), isupper(c)) << c;
		EXPECT_EQ(!!(isxdigit)(c), isxdigit(c)) << c;
		EXPECT_EQ((tolower)(c), tolower(c)) << c;
		EXPECT_EQ((toupper)(c), toupper(c)) << c;
	}
}

TEST(ctype, Latin1UpperHalf)
{
	for (int c = 0x80; c < 0x100; c++) {
		bool punct = (c >= 0xa1 && c <= 0xbf) || c == 0xd7 || c == 0xf7;
		bool upper = c >= 0xc0 && c <= 0xde && c != 0xd7;
		bool lower = c >= 0xdf && c != 0xf7;
		EXPECT_EQ(c == 0xa0, isspace(c)) << c;
		EXPECT_EQ(punct, ispunct(c)) << c;
		EXPECT_EQ(upper, isupper(c)) << c;
		EXPECT_EQ(lower, islower(c)) << c;
		EXPECT_EQ(c >= 0xa0, isprint(c)) << c;
		EXPECT_EQ(c < 0xa0, _ctype[c] == 0) << c;
		EXPECT_FALSE(isxdigit(c) || isdigit(c)) << c;
		// Chars from signed char sources index the same entry.
		EXPECT_EQ(_ctype[c], ctype_mask((signed char)c)) << c;
	}
}

TEST(ctype, CaseFoldingOfLatin1)
{
	EXPECT_EQ(0xe0, tolower(0xc0));
	EXPECT_EQ(0xfe, tolower(0xde));
	EXPECT_EQ(0xd7, tolower(0xd7));  // the multiplication sign has no case
	EXPECT_EQ(0xc0, toupper(0xe0));
	EXPECT_EQ(0xf7, toupper(0xf7));
	EXPECT_EQ(0xdf, toupper(0xdf));  // sharp s and y-diaeresis have no upper case here
	EXPECT_EQ(0xff, toupper(0xff));
	EXPECT_EQ(0xe9, tolower((char)0xc9));
}

}  // namespace
