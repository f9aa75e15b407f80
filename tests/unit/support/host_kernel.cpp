// Host versions of kernel services the library needs but that are built later or touch
// hardware: memory from the C library, printk into a per-test buffer, warnings recorded.
// Host headers come before kernel headers: the kernel's section macros (__init) are
// names the C++ library uses for its own identifiers.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host_kernel.h"

#include <quorv/bug.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/smp.h>

extern "C" int vsnprintf(char *buf, size_t size, const char *fmt, va_list args) noexcept;

namespace {
std::mutex log_lock;
std::string log_text;
int warnings;
unsigned long taints;
thread_local int this_cpu;

// kmalloc blocks carry their size in front so that ksize and krealloc work.
struct host_block {
	size_t size;
	size_t pad;  // keeps the object 8-byte aligned
};
}

std::string host_log()
{
	std::lock_guard<std::mutex> g(log_lock);
	return log_text;
}

void host_log_clear()
{
	std::lock_guard<std::mutex> g(log_lock);
	log_text.clear();
}

int host_warnings() { return warnings; }
unsigned long host_taints() { return taints; }
void host_set_cpu(int cpu) { this_cpu = cpu; }

void host_reset()
{
	host_log_clear();
	warnings = 0;
	taints = 0;
}

extern "C" {

int raw_smp_processor_id(void) { return this_cpu; }

void *__kmalloc(size_t size, gfp_t flags)
{
	if (size == 0)
		return ZERO_SIZE_PTR;
	auto *b = (host_block *)malloc(sizeof(host_block) + size);
	if (!b)
		return nullptr;
	b->size = size;
	if (flags & GFP_ZERO)
		memset(b + 1, 0, size);
	return b + 1;
}

void kfree(const void *objp)
{
	if (ZERO_OR_NULL_PTR(objp))
		return;
	free((host_block *)objp - 1);
}

size_t ksize(const void *objp)
{
	if (ZERO_OR_NULL_PTR(objp))
		return 0;
	return ((const host_block *)objp - 1)->size;
}

void *krealloc(const void *p, size_t new_size, gfp_t flags)
{
	if (new_size == 0) {
		kfree(p);
		return ZERO_SIZE_PTR;
	}
	size_t old = ksize(p);
	if (old >= new_size)
		return (void *)p;
	void *n = __kmalloc(new_size, flags);
	if (n && old)
		memcpy(n, p, old);
	if (n)
		kfree(p);
	return n;
}

struct kmem_cache {
	size_t size;
	void (*ctor)(void *);
};

kmem_cache *kmem_cache_create(const char *, size_t size, size_t, unsigned long, void (*ctor)(void *))
{
	auto *s = (kmem_cache *)malloc(sizeof(kmem_cache));
	s->size = size;
	s->ctor = ctor;
	return s;
}

void kmem_cache_destroy(kmem_cache *s) { free(s); }

void *kmem_cache_alloc(kmem_cache *s, gfp_t flags)
{
	void *p = __kmalloc(s->size, flags);
	if (p && s->ctor)
		s->ctor(p);
	return p;
}

void kmem_cache_free(kmem_cache *, void *objp) { kfree(objp); }

int vprintk(const char *fmt, va_list args)
{
	char buf[1024];
	int n = vsnprintf(buf, sizeof(buf), fmt, args);
	std::lock_guard<std::mutex> g(log_lock);
	log_text += buf;
	return n;
}

int printk(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vprintk(fmt, ap);
	va_end(ap);
	return n;
}

int ve_vprintk(int, const char *fmt, va_list args) { return vprintk(fmt, args); }

int ve_printk(int dst, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = ve_vprintk(dst, fmt, ap);
	va_end(ap);
	return n;
}

int printk_ratelimit(void) { return 1; }
void console_unblank(void) {}
void wake_up_klogd(void) {}

void warn_slowpath_null(const char *file, int line)
{
	printk(KERN_WARNING "WARNING: at %s:%d\n", file, line);
	warnings++;
}

void warn_slowpath_fmt(const char *file, int line, const char *fmt, ...)
{
	printk(KERN_WARNING "WARNING: at %s:%d\n", file, line);
	va_list ap;
	va_start(ap, fmt);
	vprintk(fmt, ap);
	va_end(ap);
	warnings++;
}

void add_taint(unsigned flag) { taints |= 1UL << flag; }

void host_bug(const char *file, int line)
{
	fprintf(stderr, "kernel BUG at %s:%d!\n", file, line);
	abort();
}
}
