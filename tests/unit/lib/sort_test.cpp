// sort: ascending results, the exchanges of a plain heap sort, and the caller's swap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <quorv/sort.h>

namespace {

int cmp_int(const void *a, const void *b)
{
	int x = *(const int *)a, y = *(const int *)b;
	return x < y ? -1 : x > y;
}

// Records whose key has many duplicates; the tag shows where equal keys ended up.
struct rec {
	u32 key;
	u32 tag;
	u8 pad[5];  // odd size: exercises the byte-wise tail of the exchange
};

int cmp_rec(const void *a, const void *b)
{
	u32 x = ((const rec *)a)->key, y = ((const rec *)b)->key;
	return x < y ? -1 : x > y;
}

// The heap sort written out plainly, to compare where equal keys land.
template <typename T>
void reference_heap_sort(std::vector<T> &v, int (*cmp)(const void *, const void *))
{
	auto sift = [&](size_t r, size_t n) {
		for (size_t c; (c = 2 * r + 1) < n; r = c) {
			if (c + 1 < n && cmp(&v[c], &v[c + 1]) < 0)
				c++;
			if (cmp(&v[r], &v[c]) >= 0)
				break;
			std::swap(v[r], v[c]);
		}
	};
	size_t n = v.size();
	for (size_t i = n / 2; i-- > 0;)
		sift(i, n);
	for (size_t i = n; i-- > 1;) {
		std::swap(v[0], v[i]);
		sift(0, i);
	}
}

std::vector<int> pseudo_random(size_t n, int range)
{
	std::vector<int> v(n);
	u32 s = 12345;
	for (auto &x : v) {
		s = s * 1103515245 + 12345;
		x = (int)((s >> 8) % range) - range / 2;
	}
	return v;
}

TEST(sort, IntegersEndAscending)
{
	const std::vector<std::vector<int>> cases = {
		{},
		{7},
		{2, 1},
		{1, 2, 3, 4, 5, 6, 7, 8},
		{8, 7, 6, 5, 4, 3, 2, 1},
		{3, 3, 3, 3, 3},
		{5, -1, 5, 0, -1, 5, 0, 2, 2},
		{INT32_MIN, INT32_MAX, 0, -1, 1, INT32_MAX, INT32_MIN},
		pseudo_random(1000, 50),
		pseudo_random(4099, 1 << 20),
	};
	for (const auto &in : cases) {
		std::vector<int> got = in, want = in;
		sort(got.data(), got.size(), sizeof(int), cmp_int, nullptr);
		std::sort(want.begin(), want.end());
		EXPECT_EQ(got, want) << "input of " << in.size();
	}
}

TEST(sort, EqualKeysLandWhereAPlainHeapSortPutsThem)
{
	for (size_t n : {2u, 3u, 10u, 64u, 257u, 1000u}) {
		std::vector<int> keys = pseudo_random(n, 7);
		std::vector<rec> got(n);
		for (size_t i = 0; i < n; i++)
			got[i] = rec{(u32)keys[i], (u32)i, {}};
		std::vector<rec> want = got;
		sort(got.data(), n, sizeof(rec), cmp_rec, nullptr);
		reference_heap_sort(want, cmp_rec);
		for (size_t i = 0; i < n; i++) {
			ASSERT_EQ(got[i].key, want[i].key) << n << " at " << i;
			ASSERT_EQ(got[i].tag, want[i].tag) << n << " at " << i;
		}
	}
}

TEST(sort, EightByteElementsKeepTheirPairs)
{
	// 8-byte entries (the shape of exception tables): the key word sorts, its partner follows.
	std::vector<std::pair<u32, u32>> v;
	for (int k : pseudo_random(500, 40))
		v.push_back({(u32)k, (u32)k * 3 + 1});
	auto cmp_first = [](const void *a, const void *b) {
		u32 x = *(const u32 *)a, y = *(const u32 *)b;
		return x < y ? -1 : (int)(x > y);
	};
	sort(v.data(), v.size(), 8, cmp_first, nullptr);
	EXPECT_TRUE(std::is_sorted(v.begin(), v.end(),
				   [](auto &a, auto &b) { return a.first < b.first; }));
	for (auto &p : v)
		EXPECT_EQ(p.second, p.first * 3 + 1);
}

// A caller's swap that moves a companion array along: every move must go through it.
int *companion_base;
int *key_base;
void swap_with_companion(void *a, void *b, int size)
{
	ASSERT_EQ(size, (int)sizeof(int));
	int *x = (int *)a, *y = (int *)b;
	std::swap(*x, *y);
	std::swap(companion_base[x - key_base], companion_base[y - key_base]);
}

TEST(sort, CallerSwapDoesEveryExchange)
{
	std::vector<int> keys = pseudo_random(300, 25);
	std::vector<int> companion(keys.size());
	for (size_t i = 0; i < keys.size(); i++)
		companion[i] = keys[i] * 10;
	key_base = keys.data();
	companion_base = companion.data();
	sort(keys.data(), keys.size(), sizeof(int), cmp_int, swap_with_companion);
	EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
	for (size_t i = 0; i < keys.size(); i++)
		EXPECT_EQ(companion[i], keys[i] * 10);
}

} // namespace
