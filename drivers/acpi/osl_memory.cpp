// The ACPI kit's memory and object caches. The kit runs with interrupts off too (a link's
// settings put back on resume, the SCI): then nothing may wait for memory, since waiting turns
// interrupts on. Apart from the other services so that whatever links the kit's interpreter
// takes only these.
#include <asm/irqflags.h>
#include <quorv/acpi/osl.h>
#include <quorv/slab.h>

namespace {
gfp_t alloc_flags() { return irqs_disabled() ? GFP_ATOMIC : GFP_KERNEL; }
}  // namespace

extern "C" {

void *acpi_os_allocate(acpi_size size) { return kmalloc(size, alloc_flags()); }
void *acpi_os_allocate_zeroed(acpi_size size) { return kzalloc(size, alloc_flags()); }
void acpi_os_free(void *p) { kfree(p); }

acpi_status acpi_os_create_cache(const char *name, u16 size, u16, acpi_cache_t **cache)
{
	*cache = (acpi_cache_t *)kmem_cache_create(name, size, 0, 0, nullptr);
	return *cache ? AE_OK : AE_ERROR;
}

acpi_status acpi_os_purge_cache(acpi_cache_t *cache)
{
	kmem_cache_shrink((kmem_cache *)cache);
	return AE_OK;
}

acpi_status acpi_os_delete_cache(acpi_cache_t *cache)
{
	kmem_cache_destroy((kmem_cache *)cache);
	return AE_OK;
}

acpi_status acpi_os_release_object(acpi_cache_t *cache, void *object)
{
	kmem_cache_free((kmem_cache *)cache, object);
	return AE_OK;
}

void *acpi_os_acquire_object(acpi_cache_t *cache)
{
	return kmem_cache_alloc((kmem_cache *)cache, alloc_flags());
}

}  // extern "C"
