// Small services on top of kmalloc: copies of strings and memory blocks, resizing, and
// freeing that leaves no old data behind. The duplicates record their caller as the
// allocation site.
#include <quorv/slab.h>
#include <quorv/string.h>

extern "C" {

char *kstrdup(const char *s, gfp_t gfp)
{
	if (!s)
		return nullptr;
	size_t len = strlen(s) + 1;
	char *buf = (char *)__kmalloc_track_caller(len, gfp, _RET_IP_);
	if (buf)
		memcpy(buf, s, len);
	return buf;
}

// At most max bytes of s, always terminated.
char *kstrndup(const char *s, size_t max, gfp_t gfp)
{
	if (!s)
		return nullptr;
	size_t len = strnlen(s, max);
	char *buf = (char *)__kmalloc_track_caller(len + 1, gfp, _RET_IP_);
	if (buf) {
		memcpy(buf, s, len);
		buf[len] = 0;
	}
	return buf;
}

void *kmemdup(const void *src, size_t len, gfp_t gfp)
{
	void *p = __kmalloc_track_caller(len, gfp, _RET_IP_);
	if (p)
		memcpy(p, src, len);
	return p;
}

// A block of at least new_size bytes holding the old contents; the old block stays.
void *__krealloc(const void *p, size_t new_size, gfp_t flags)
{
	if (unlikely(!new_size))
		return ZERO_SIZE_PTR;
	size_t ks = ksize(p);
	if (ks >= new_size)
		return (void *)p;
	void *ret = __kmalloc_track_caller(new_size, flags, _RET_IP_);
	if (ret && p)
		memcpy(ret, p, ks);
	return ret;
}

// As __krealloc, but the old block is freed once its contents moved; on failure it stays.
void *krealloc(const void *p, size_t new_size, gfp_t flags)
{
	if (unlikely(!new_size)) {
		kfree(p);
		return ZERO_SIZE_PTR;
	}
	void *ret = __krealloc(p, new_size, flags);
	if (ret && p != ret)
		kfree(p);
	return ret;
}

// Clears the whole usable block, not only what was asked for, before freeing it.
void kzfree(const void *p)
{
	if (unlikely(ZERO_OR_NULL_PTR(p)))
		return;
	memset((void *)p, 0, ksize(p));
	kfree(p);
}
}
