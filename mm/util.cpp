// Small services on top of kmalloc: copies of strings and memory blocks (from kernel or user
// memory), resizing, and freeing that leaves no old data behind; and reading or writing kernel
// memory that may not be mapped. The duplicates record their caller as the allocation site.
#include <quorv/err.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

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

void *memdup_user(const void __user *src, size_t len)
{
	void *p = kmalloc_track_caller(len, GFP_KERNEL);
	if (!p)
		return ERR_PTR(-ENOMEM);
	if (copy_from_user(p, src, len)) {
		kfree(p);
		return ERR_PTR(-EFAULT);
	}
	return p;
}

// A user string of at most n bytes with its NUL.
char *strndup_user(const char __user *s, long n)
{
	long length = strnlen_user(s, n);
	if (!length)
		return (char *)ERR_PTR(-EFAULT);
	if (length > n)
		return (char *)ERR_PTR(-EINVAL);
	char *p = (char *)memdup_user(s, length);
	if (IS_ERR(p))
		return p;
	// The string may have changed since it was measured.
	p[length - 1] = '\0';
	return p;
}

// Faults are not handled while these copy: the exception table turns one into a short count.
long probe_kernel_read(void *dst, const void *src, size_t size)
{
	unsigned long left = with_kernel_limit([&] {
		pagefault_disable();
		unsigned long r = __copy_from_user_inatomic(dst, (const void __user *)src, size);
		pagefault_enable();
		return r;
	});
	return left ? -EFAULT : 0;
}

long probe_kernel_write(void *dst, const void *src, size_t size)
{
	unsigned long left = with_kernel_limit([&] {
		pagefault_disable();
		unsigned long r = __copy_to_user_inatomic((void __user *)dst, src, size);
		pagefault_enable();
		return r;
	});
	return left ? -EFAULT : 0;
}
}
