// Heap sort without allocation, for tables sorted at boot and module load (exception tables).
// The sift-down finds the resting place of the sifted element first (one comparison per level
// on the way down, then back up from the leaf): the same exchanges as the textbook sift-down,
// about half the comparisons.
#include <quorv/sort.h>

#include <bit>

namespace {

using cmp_func_t = int (*)(const void *, const void *);
using swap_func_t = void (*)(void *, void *, int);

// Elements need not be aligned: loads and stores of whole words go through byte copies,
// which the compiler turns into single moves.
template <typename W>
W load(const char *p)
{
	W v;
	__builtin_memcpy(&v, p, sizeof(W));
	return v;
}
template <typename W>
void store(char *p, W v)
{
	__builtin_memcpy(p, &v, sizeof(W));
}

void u32_swap(void *a, void *b, int)
{
	u32 t = load<u32>((char *)a);
	store((char *)a, load<u32>((char *)b));
	store((char *)b, t);
}

void generic_swap(void *a, void *b, int size)
{
	auto *x = (char *)a, *y = (char *)b;
	// Whole words first; the tail, if any, byte by byte.
	for (; size >= 4; size -= 4, x += 4, y += 4)
		u32_swap(x, y, 4);
	for (; size > 0; size--, x++, y++) {
		char t = *x;
		*x = *y;
		*y = t;
	}
}

// Where the element at `root` of the heap of n elements comes to rest: follow the larger
// child (the right one only when left < right) down to a leaf, then climb back to the deepest
// node the element is smaller than. Every node above that one on the path is larger too.
size_t sift_target(const char *base, size_t size, size_t root, size_t n, cmp_func_t cmp)
{
	size_t j = root;
	for (size_t c; (c = 2 * j + 1) < n; j = c) {
		if (c + 1 < n && cmp(base + c * size, base + (c + 1) * size) < 0)
			c++;
	}
	while (j != root && cmp(base + root * size, base + j * size) >= 0)
		j = (j - 1) / 2;
	return j;
}

// The path from root down to target, one node per call of next(): node k on it is the
// target's (1-based) number shifted right by the levels still below k.
struct heap_path {
	size_t target1;
	int levels;
	heap_path(size_t root, size_t target)
		: target1(target + 1),
		  levels(std::bit_width(target + 1) - std::bit_width(root + 1)) {}
	bool more() const { return levels > 0; }
	size_t next() { return (target1 >> --levels) - 1; }
};

// Sifting by exchanges: each parent/child pair on the path swapped top-down, as a plain
// sift-down would.
struct swap_mover {
	char *base;
	size_t size;
	swap_func_t swap;

	void exchange(size_t a, size_t b) const { swap(base + a * size, base + b * size, (int)size); }
	void sift(size_t root, size_t target) const
	{
		for (heap_path p(root, target); p.more();) {
			size_t child = p.next();
			exchange(root, child);
			root = child;
		}
	}
};

// Sifting of word-sized elements by moving values: the result the exchanges would give,
// with one store per level.
template <typename W>
struct value_mover {
	char *base;
	static constexpr size_t size = sizeof(W);

	char *at(size_t i) const { return base + i * size; }
	void exchange(size_t a, size_t b) const
	{
		W t = load<W>(at(a));
		store(at(a), load<W>(at(b)));
		store(at(b), t);
	}
	void sift(size_t root, size_t target) const
	{
		W v = load<W>(at(root));
		for (heap_path p(root, target); p.more();) {
			size_t child = p.next();
			store(at(root), load<W>(at(child)));
			root = child;
		}
		store(at(root), v);
	}
};

template <typename Mover>
void heap_sort(const Mover &m, size_t num, cmp_func_t cmp)
{
	for (size_t i = num / 2; i-- > 0;)
		m.sift(i, sift_target(m.base, m.size, i, num, cmp));
	for (size_t n = num - 1; n > 0; n--) {
		m.exchange(0, n);
		m.sift(0, sift_target(m.base, m.size, 0, n, cmp));
	}
}

} // namespace

extern "C" void sort(void *base, size_t num, size_t size, cmp_func_t cmp, swap_func_t swap)
{
	if (num < 2 || size == 0)
		return;
	char *b = (char *)base;
	if (!swap && size == 4)
		heap_sort(value_mover<u32>{b}, num, cmp);
	else if (!swap && size == 8)
		heap_sort(value_mover<u64>{b}, num, cmp);
	else
		heap_sort(swap_mover{b, size, swap ? swap : generic_swap}, num, cmp);
}
