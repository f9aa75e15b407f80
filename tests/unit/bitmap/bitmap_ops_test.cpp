// Bit operations, bit search, whole-bitmap logic, regions and remapping, checked against
// plain per-bit reference computations.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <quorv/bitmap.h>
#include <quorv/errno.h>

namespace {

// Checks the bit and bitmap functions against a model that works one bit at a time, and against
// constants worked out by hand. random_map fills a word array and a vector of bool with the same
// bits, the tests compute the expected result from the vector, and to_ref reads the real result
// back into the same form so that the two compare with ==. Fixed generator seeds make a failure
// repeat. The constants rely on 32-bit words: bit 33 is bit 1 of the second word.
constexpr int MAXBITS = 130;  // five words, the last one partial
using ref_map = std::vector<bool>;

struct map_pair {
	unsigned long words[BITS_TO_LONGS(MAXBITS)];
	// The model has MAXBITS entries whatever size is under test, and those past nbits stay false,
	// so whole vectors can be compared.
	ref_map ref = ref_map(MAXBITS);
};

// A bitmap whose bits past nbits are garbage, with its reference.
map_pair random_map(std::mt19937 &rng, int nbits, int density)
{
	map_pair m;
	// Each word starts as random garbage and the loop below settles only bits under nbits, so a
	// function that looks past the end gives a visibly wrong answer.
	for (auto &w : m.words)
		w = rng();
	for (int i = 0; i < nbits; i++) {
		// The remainder is 0 to 99, so density 0 sets no bit and density 100 sets them all.
		bool on = (int)(rng() % 100) < density;
		m.ref[i] = on;
		if (on)
			__set_bit(i, m.words);
		else
			__clear_bit(i, m.words);
	}
	return m;
}

// Bits at nbits and above are left false instead of being read, so garbage in the last word cannot
// spoil a comparison with the model.
ref_map to_ref(const unsigned long *words, int nbits)
{
	ref_map r(MAXBITS);
	for (int i = 0; i < nbits; i++)
		r[i] = test_bit(i, words);
	return r;
}

TEST(bitops, AtomicAndPlainFormsReportTheOldBit)
{
	unsigned long map[2] = {0, 0};
	// A bit that was clear must come back as exactly 0, one that was set only as something
	// non-zero.
	EXPECT_EQ(test_and_set_bit(33, map), 0);
	EXPECT_NE(test_and_set_bit(33, map), 0);
	EXPECT_EQ(map[1], 2UL);
	EXPECT_NE(__test_and_clear_bit(33, map), 0);
	EXPECT_EQ(__test_and_clear_bit(33, map), 0);
	set_bit(31, map);
	change_bit(0, map);
	EXPECT_EQ(map[0], 0x80000001UL);
	EXPECT_NE(test_and_change_bit(0, map), 0);
	clear_bit(31, map);
	EXPECT_EQ(map[0], 0UL);
}

TEST(bitops, ScansAndWeights)
{
	// ffs and fls count from 1 and keep 0 for no bit at all, while __ffs and __fls count from 0:
	// the lone bit of 0x100 is number 8.
	EXPECT_EQ(ffs(0), 0);
	EXPECT_EQ(ffs(1), 1);
	EXPECT_EQ(ffs((int)0x80000000), 32);
	EXPECT_EQ(fls(0), 0);
	EXPECT_EQ(fls(1), 1);
	EXPECT_EQ(fls(-1), 32);
	EXPECT_EQ(fls64(1ULL << 40), 41);
	EXPECT_EQ(__ffs(0x100UL), 8UL);
	EXPECT_EQ(__fls(0x101UL), 8UL);
	EXPECT_EQ(ffz(0x7fffffffUL), 31UL);
	EXPECT_EQ(get_count_order(1), 0);
	// The order is rounded up: 5 lies between 4 and 8, so the answer is 3.
	EXPECT_EQ(get_count_order(5), 3);
	// Nine bits are set here but only the low eight count; the 16-bit form likewise ignores the
	// seventeenth.
	EXPECT_EQ(hweight8(0x1ff), 8u);
	EXPECT_EQ(hweight16(0x1ffff), 16u);
	EXPECT_EQ(hweight32(0xffffffff), 32u);
	EXPECT_EQ(hweight32(0x80000001), 2u);
	EXPECT_EQ(hweight64(0xffffffff00000001ULL), 33ul);
}

TEST(find_bit, MatchesReferenceAtEveryOffsetAndSize)
{
	std::mt19937 rng(1);
	for (int density : {0, 3, 50, 97, 100}) {
		for (int size : {0, 1, 31, 32, 33, 63, 64, 65, 96, 130}) {
			map_pair m = random_map(rng, size, density);
			// Offsets run to size + 1, so a search may start at or past the end; the reference
			// loops then do nothing and the expected answer stays size.
			for (int off = 0; off <= size + 1; off++) {
				// size doubles as the not-found value and as the loop condition that stops at the
				// first hit.
				int set = size, zero = size;
				for (int i = off; i < size && set == size; i++)
					if (m.ref[i])
						set = i;
				for (int i = off; i < size && zero == size; i++)
					if (!m.ref[i])
						zero = i;
				ASSERT_EQ(find_next_bit(m.words, size, off), (unsigned long)set)
					<< "size " << size << " off " << off << " density " << density;
				ASSERT_EQ(find_next_zero_bit(m.words, size, off), (unsigned long)zero)
					<< "size " << size << " off " << off << " density " << density;
			}
			int last = size;
			for (int i = size - 1; i >= 0 && last == size; i--)
				if (m.ref[i])
					last = i;
			EXPECT_EQ(find_last_bit(m.words, size), (unsigned long)last) << size;
		}
	}
}

TEST(find_bit, EdgeCases)
{
	unsigned long zero[2] = {0, 0};
	unsigned long top[2] = {0, 0x80000000UL};
	EXPECT_EQ(find_next_bit(top, 64, 64), 64UL);
	EXPECT_EQ(find_next_bit(zero, 64, 0), 64UL);
	EXPECT_EQ(find_first_bit(top, 64), 63UL);
	// The only set bit is number 63, just outside a 63-bit map, so this 63 is the not-found value,
	// while the one above is a real position.
	EXPECT_EQ(find_first_bit(top, 63), 63UL);
	EXPECT_EQ(find_first_zero_bit(zero, 64), 0UL);
	EXPECT_EQ(find_last_bit(zero, 64), 64UL);
}

TEST(bitmap, WholeMapOperationsIgnoreBitsPastTheEnd)
{
	std::mt19937 rng(2);
	for (int nbits : {1, 31, 32, 33, 64, 100, 130}) {
		for (int round = 0; round < 20; round++) {
			// Out of five rounds one has an empty map, one a full map and three a half-filled one.
			// The second map takes the same density in odd rounds and the opposite in even ones,
			// so round 0 pairs empty with full, round 1 full with full and round 5 empty with
			// empty.
			int density = round % 5 == 0 ? 0 : round % 5 == 1 ? 100 : 50;
			map_pair a = random_map(rng, nbits, density);
			map_pair b = random_map(rng, nbits, round % 2 ? density : 100 - density);
			unsigned long dst[BITS_TO_LONGS(MAXBITS)];
			ref_map r_and(MAXBITS), r_or(MAXBITS), r_xor(MAXBITS), r_andnot(MAXBITS), r_not(MAXBITS);
			bool any_and = false, any_andnot = false, subset = true, full = true, empty = true;
			int weight = 0;
			for (int i = 0; i < nbits; i++) {
				r_and[i] = a.ref[i] && b.ref[i];
				r_or[i] = a.ref[i] || b.ref[i];
				r_xor[i] = a.ref[i] != b.ref[i];
				r_andnot[i] = a.ref[i] && !b.ref[i];
				r_not[i] = !a.ref[i];
				any_and |= r_and[i];
				any_andnot |= r_andnot[i];
				subset &= !r_andnot[i];
				full &= a.ref[i];
				empty &= !a.ref[i];
				weight += a.ref[i];
			}
			EXPECT_EQ(bitmap_and(dst, a.words, b.words, nbits) != 0, any_and);
			EXPECT_EQ(to_ref(dst, nbits), r_and);
			EXPECT_EQ(bitmap_andnot(dst, a.words, b.words, nbits) != 0, any_andnot);
			EXPECT_EQ(to_ref(dst, nbits), r_andnot);
			bitmap_or(dst, a.words, b.words, nbits);
			EXPECT_EQ(to_ref(dst, nbits), r_or);
			bitmap_xor(dst, a.words, b.words, nbits);
			EXPECT_EQ(to_ref(dst, nbits), r_xor);
			bitmap_complement(dst, a.words, nbits);
			EXPECT_EQ(to_ref(dst, nbits), r_not);
			// dst still holds the complement from above, so its weight is what is missing from a.
			EXPECT_EQ(bitmap_weight(dst, nbits), nbits - weight);
			EXPECT_EQ(bitmap_intersects(a.words, b.words, nbits) != 0, any_and);
			EXPECT_EQ(bitmap_subset(a.words, b.words, nbits) != 0, subset);
			EXPECT_EQ(bitmap_full(a.words, nbits) != 0, full);
			EXPECT_EQ(bitmap_empty(a.words, nbits) != 0, empty);
			EXPECT_EQ(bitmap_weight(a.words, nbits), weight);
			EXPECT_EQ(bitmap_equal(a.words, b.words, nbits) != 0, a.ref == b.ref);
			bitmap_copy(dst, a.words, nbits);
			// Flips just the bits past the end of the copy, which must still compare equal. When
			// nbits fills its last word, as with 32 or 64, no bit is flipped.
			dst[BITS_TO_LONGS(nbits) - 1] ^= ~BITMAP_LAST_WORD_MASK(nbits);
			EXPECT_TRUE(bitmap_equal(a.words, dst, nbits));
		}
	}
}

TEST(bitmap, ShiftsByAnyCountDropAndClearBits)
{
	std::mt19937 rng(3);
	for (int nbits : {1, 32, 33, 64, 100, 130}) {
		for (int shift : {0, 1, 5, 31, 32, 33, 64, 99, 129, 130, 500}) {
			map_pair a = random_map(rng, nbits, 50);
			ref_map left(MAXBITS), right(MAXBITS);
			for (int i = 0; i < nbits; i++) {
				// A left shift moves bits to higher numbers, so bit i comes from i - shift and the
				// low bits become zero. With a shift of nbits or more, such as 500, both models
				// are empty.
				left[i] = i >= shift && a.ref[i - shift];
				right[i] = i + shift < nbits && a.ref[i + shift];
			}
			unsigned long dst[BITS_TO_LONGS(MAXBITS) + 1];
			// A guard word right after the map shows whether a shift writes too far. For 130 bits
			// it is index 5, which is why dst has one word more than the map needs.
			dst[BITS_TO_LONGS(nbits)] = 0x5a5a5a5a;
			bitmap_shift_left(dst, a.words, shift, nbits);
			EXPECT_EQ(to_ref(dst, nbits), left) << nbits << " << " << shift;
			EXPECT_EQ(dst[BITS_TO_LONGS(nbits)], 0x5a5a5a5aUL) << "wrote past the map";
			bitmap_shift_right(dst, a.words, shift, nbits);
			EXPECT_EQ(to_ref(dst, nbits), right) << nbits << " >> " << shift;
			EXPECT_EQ(dst[BITS_TO_LONGS(nbits)], 0x5a5a5a5aUL) << "wrote past the map";
			// In place, as the hexadecimal parser uses it.
			bitmap_shift_left(a.words, a.words, shift, nbits);
			EXPECT_EQ(to_ref(a.words, nbits), left);
		}
	}
}

TEST(bitmap_region, FindAllocateRelease)
{
	unsigned long map[1] = {(1UL << 1) | (1UL << 6)};
	// Order 2 means four bits starting at a multiple of four. Bit 1 blocks 0-3 and bit 6 blocks
	// 4-7, so 8-11 is taken and 0x42 becomes 0xf42.
	EXPECT_EQ(bitmap_find_free_region(map, 16, 2), 8);
	EXPECT_EQ(map[0], 0xf42UL);
	EXPECT_EQ(bitmap_find_free_region(map, 16, 2), 12);
	EXPECT_EQ(bitmap_find_free_region(map, 16, 2), -ENOMEM);
	// A region must fit inside the map even when the map is not a multiple of its size.
	unsigned long small[1] = {0};
	EXPECT_EQ(bitmap_find_free_region(small, 6, 2), 0);
	// Bits 4 and 5 are free, but a region at 4 would need bits 6 and 7 as well.
	EXPECT_EQ(bitmap_find_free_region(small, 6, 2), -ENOMEM);

	unsigned long big[4] = {0, 1UL << 7, 0, 0};
	// Order 6 covers two words. Bit 39 is set, so the region at 0 is refused, while the one at 64
	// fills words 2 and 3.
	EXPECT_EQ(bitmap_allocate_region(big, 0, 6), -EBUSY);
	EXPECT_EQ(bitmap_allocate_region(big, 64, 6), 0);
	EXPECT_EQ(big[2], ~0UL);
	EXPECT_EQ(big[3], ~0UL);
	EXPECT_EQ(bitmap_find_free_region(big, 128, 5), 0);
	bitmap_release_region(big, 64, 6);
	EXPECT_EQ(big[2] | big[3], 0UL);
	EXPECT_EQ(big[1], 1UL << 7);
}

TEST(bitmap_remap, BitremapRemapOntoFold)
{
	unsigned long old_map[1] = {(1UL << 1) | (1UL << 3) | (1UL << 5)};
	unsigned long new_map[1] = {(1UL << 10) | (1UL << 20)};
	unsigned long empty[1] = {0};
	// Bit 3 is the second set bit of old_map, so it goes to the second set bit of new_map, 20.
	EXPECT_EQ(bitmap_bitremap(3, old_map, new_map, 32), 20);
	EXPECT_EQ(bitmap_bitremap(5, old_map, new_map, 32), 10);  // ordinal 2 wraps to 0
	EXPECT_EQ(bitmap_bitremap(4, old_map, new_map, 32), 4);   // not in old
	EXPECT_EQ(bitmap_bitremap(3, old_map, empty, 32), 3);     // empty new

	unsigned long src[1] = {(1UL << 1) | (1UL << 4) | (1UL << 5)};
	unsigned long dst[1];
	bitmap_remap(dst, src, old_map, new_map, 32);
	// Bits 1 and 5 both land on 10, and bit 4, which is not in old_map, stays in place, so three
	// source bits give two.
	EXPECT_EQ(dst[0], (1UL << 4) | (1UL << 10));
	unsigned long same[1] = {src[0]};
	// With one array as source and destination the map is expected to stay {1, 4, 5} and not
	// become {4, 10}.
	bitmap_remap(same, same, old_map, new_map, 32);
	EXPECT_EQ(same[0], src[0]);

	unsigned long orig[1] = {0b1011};
	unsigned long relmap[1] = {(1UL << 2) | (1UL << 7) | (1UL << 9)};
	bitmap_onto(dst, orig, relmap, 32);
	// Bit n of orig selects the n-th set bit of relmap, counted from 0: 0 gives 2 and 1 gives 7.
	EXPECT_EQ(dst[0], (1UL << 2) | (1UL << 7));  // orig bit 3 lies past relmap's weight

	unsigned long wide[2] = {1UL << 3, (1UL << 2) | (1UL << 8)};
	unsigned long folded[2];
	bitmap_fold(folded, wide, 10, 64);
	// 3 -> 3, 34 -> 4, 40 -> 0
	EXPECT_EQ(folded[0], (1UL << 0) | (1UL << 3) | (1UL << 4));
	// Folded positions are all below 10, yet the second word, never initialised here, has to be
	// cleared too.
	EXPECT_EQ(folded[1], 0UL);
}

} // namespace
