// The console maps over consoles of a fake display: the built-in tables, the default Unicode map
// shared by every console, copy on write, merging equal maps, the user table both ways, reading
// a map back, and user pointers that fault.
#include <gtest/gtest.h>

#include "fake_display.h"
#include "host_kernel.h"

#include <quorv/console.h>
#include <quorv/consolemap.h>
#include <quorv/errno.h>
#include <quorv/tty.h>
#include <quorv/vt_kern.h>

#include <string>
#include <vector>

namespace {

const auto bad_user = (unsigned char __user *)16;  // the host's faulting page

// The console semaphore taken in SetUp stays held until TearDown, so the tests call the map
// functions and vc_allocate without taking it themselves. A test that allocates a console beyond 0
// and 1 must free it, since TearDown frees only console 1.
class consolemap : public testing::Test {
protected:
	vc_data *vc0 = nullptr, *vc1 = nullptr;

	void SetUp() override
	{
		host_reset();
		console_world();
		conswitchp = &fake_con;
		for (vc &v : vc_cons)
			v.d = nullptr;
		con_init();
		acquire_console_sem();
		// Precedes vc_allocate(1), so the default map is in place when the second console is made
		// and both can share it.
		console_map_init();
		ASSERT_EQ(vc_allocate(1), 0);
		vc0 = vc_cons[0].d;
		vc1 = vc_cons[1].d;
	}
	void TearDown() override
	{
		vc_deallocate(1);
		// SetUp forgets console 0 by clearing its slot and never frees it, so its hold on the map
		// has to be let go here.
		con_free_unimap(vc0);
		release_console_sem();
		do_softirq();
	}
	// The value serves as the map's identity: equal values mean two consoles share one map, and 0
	// means a console has none.
	static unsigned long map(vc_data *vc) { return *vc->vc_uni_pagedir_loc; }
	// The buffer of 600 exceeds the 304 pairs used here at most. A failed read also returns an
	// empty vector, so only err tells it from an empty map.
	static std::vector<unipair> read_map(vc_data *vc, int *err = nullptr)
	{
		std::vector<unipair> pairs(600);
		unsigned short total = 0;
		int e = con_get_unimap(vc, (unsigned short)pairs.size(), &total, pairs.data());
		if (err)
			*err = e;
		pairs.resize(e ? 0 : total);
		return pairs;
	}
};

TEST_F(consolemap, EveryConsoleSharesTheDefaultMapOfTheBuiltInFont)
{
	ASSERT_NE(map(vc0), 0u);
	EXPECT_EQ(map(vc0), map(vc1));
	// Two characters may share a glyph, as 0x2666 and 0x25c6 do, and 0xf041 names glyph 0x41
	// directly. Negative results differ: -1 for a control character, -2 for a zero-width one, -4
	// where there is no glyph.
	const struct {
		long ucs;
		int glyph;
	} cases[] = {
		{'A', 'A'}, {0x263a, 1}, {0x2666, 4}, {0x25c6, 4}, {0x00e9, 0x82}, {0x2591, 0xb0},
		{0x0410, 'A'}, {0xf041, 0x41}, {0x1f, -1}, {0x200b, -2}, {0x4e00, -4}, {0x10000, -4},
	};
	for (const auto &c : cases)
		EXPECT_EQ(conv_uni_to_pc(vc0, c.ucs), c.glyph) << std::hex << c.ucs;
	int err;
	EXPECT_EQ(read_map(vc0, &err).size(), 303u);
	EXPECT_EQ(err, 0);
	unsigned short total = 0;
	EXPECT_EQ(con_get_unimap(vc0, 0, &total, nullptr), -ENOMEM);  // count 0: only the total
	EXPECT_EQ(total, 303);
}

TEST_F(consolemap, InverseTablesGiveTheByteOrCharacterOfAGlyph)
{
	set_translate(XLAT_LATIN1, vc0);
	// The last argument picks the result: 0 gives a byte in the console's current character set, 1
	// a Unicode value. Glyph 0x82 is therefore byte 0xe9 under Latin-1 but 0x82 under PC437.
	EXPECT_EQ(inverse_translate(vc0, 'A', 0), 'A');
	EXPECT_EQ(inverse_translate(vc0, 0x82, 0), 0xe9);  // é is glyph 0x82 of the PC font
	EXPECT_EQ(inverse_translate(vc0, 0x82, 1), 0xe9);
	set_translate(XLAT_PC437, vc0);
	EXPECT_EQ(inverse_translate(vc0, 0x82, 0), 0x82);
	EXPECT_EQ(inverse_translate(vc0, 1, 1), 0x263a);
	// Glyphs outside the table, above or below, give 0.
	EXPECT_EQ(inverse_translate(vc0, 512, 0), 0);
	EXPECT_EQ(inverse_translate(vc0, -1, 1), 0);
	set_translate(XLAT_LATIN1, vc0);
}

TEST_F(consolemap, ClearingOneConsoleLeavesTheOtherTheDefault)
{
	unsigned long shared = map(vc0);
	ASSERT_EQ(con_clear_unimap(vc1, nullptr), 0);
	EXPECT_NE(map(vc1), shared);
	EXPECT_EQ(map(vc0), shared);
	EXPECT_EQ(conv_uni_to_pc(vc0, 'A'), 'A');
	EXPECT_EQ(conv_uni_to_pc(vc1, 'A'), -4);
	EXPECT_TRUE(read_map(vc1).empty());
}

TEST_F(consolemap, SettingPairsCopiesASharedMapThenMergesEqualOnes)
{
	// The first pair moves a character the default map already has from glyph 1 to 'X', the second
	// is new, so the total goes from 303 to 304.
	unipair extra[] = {{0x263a, 'X'}, {0x20ac, 0xee}};
	ASSERT_EQ(con_set_unimap(vc1, 2, extra), 0);
	EXPECT_NE(map(vc1), map(vc0));  // copied on write
	EXPECT_EQ(conv_uni_to_pc(vc1, 0x20ac), 0xee);
	EXPECT_EQ(conv_uni_to_pc(vc1, 'B'), 'B');  // the old pairs came along
	EXPECT_EQ(conv_uni_to_pc(vc0, 0x20ac), -4);
	EXPECT_EQ(read_map(vc1).size(), 304u);
	ASSERT_EQ(con_set_unimap(vc0, 2, extra), 0);
	EXPECT_EQ(map(vc0), map(vc1));  // the same pairs: one map

	// Back to the default while another console keeps the private map alive.
	ASSERT_EQ(vc_allocate(2), 0);
	vc_data *vc2 = vc_cons[2].d;
	ASSERT_EQ(con_copy_unimap(vc2, vc1), 0);
	ASSERT_EQ(con_set_default_unimap(vc1), 0);
	ASSERT_EQ(con_set_default_unimap(vc0), 0);
	EXPECT_EQ(conv_uni_to_pc(vc2, 0x20ac), 0xee);
	EXPECT_EQ(conv_uni_to_pc(vc1, 0x20ac), -4);
	EXPECT_EQ(map(vc0), map(vc1));
	vc_deallocate(2);
}

TEST_F(consolemap, UserTableBothWays)
{
	std::vector<unsigned char> bytes(256);
	for (int i = 0; i < 256; i++)
		bytes[i] = (unsigned char)i;
	bytes[0x80] = 0x41;
	ASSERT_EQ(con_set_trans_old(bytes.data()), 0);
	// An entry that maps a byte to its own glyph reads back as the plain byte: 0x41 gives 0x41,
	// not 0xf041.
	EXPECT_EQ(conv_8bit_to_uni(0x41), 0x41);
	EXPECT_EQ(conv_uni_to_8bit(0x41), 0x41);
	EXPECT_EQ(conv_8bit_to_uni(0x80), 0xf041);  // straight to glyph 0x41
	std::vector<unsigned char> back(256);
	ASSERT_EQ(con_get_trans_old(back.data()), 0);
	EXPECT_EQ(back[0x80], 0x41);

	std::vector<unsigned short> uni(256);
	for (int i = 0; i < 256; i++)
		uni[i] = (unsigned short)i;
	uni[0x80] = 0x20ac;
	ASSERT_EQ(con_set_trans_new(uni.data()), 0);
	EXPECT_EQ(conv_8bit_to_uni(0x80), 0x20ac);
	EXPECT_EQ(conv_uni_to_8bit(0x20ac), 0x80);
	EXPECT_EQ(conv_uni_to_8bit(0x4e00), -1);
	// The user table belongs to no single console and outlives the test, so it is left mapping
	// each byte straight to its glyph.
	for (int i = 0; i < 256; i++)
		uni[i] = (unsigned short)(0xf000 | i);
	ASSERT_EQ(con_set_trans_new(uni.data()), 0);
}

TEST_F(consolemap, FaultingUserPointersChangeNothing)
{
	unsigned short before[256];
	ASSERT_EQ(con_get_trans_new(before), 0);
	EXPECT_EQ(con_set_trans_old(bad_user), -EFAULT);
	EXPECT_EQ(con_set_trans_new((const unsigned short __user *)bad_user), -EFAULT);
	EXPECT_EQ(con_get_trans_old(bad_user), -EFAULT);
	EXPECT_EQ(con_get_trans_new((unsigned short __user *)bad_user), -EFAULT);
	unsigned short after[256];
	ASSERT_EQ(con_get_trans_new(after), 0);
	EXPECT_EQ(memcmp(before, after, sizeof(before)), 0);
	unsigned short total;
	// Room for 10 is less than the 303 pairs, yet the fault is reported rather than -ENOMEM.
	EXPECT_EQ(con_get_unimap(vc0, 10, &total, (unipair __user *)bad_user), -EFAULT);
	// With a count of 0 no pairs are copied, so the fault comes from storing the total.
	EXPECT_EQ(con_get_unimap(vc0, 0, (unsigned short __user *)bad_user, nullptr), -EFAULT);
	EXPECT_EQ(con_set_unimap(vc0, 3, (const unipair __user *)bad_user), -EFAULT);
	EXPECT_EQ(conv_uni_to_pc(vc0, 'A'), 'A');
}

}  // namespace
