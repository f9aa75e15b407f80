// Managed device memory mappings and port cookies: the cookie is kept as a device resource
// whose release unmaps it.
#include <quorv/devres.h>

#include <asm/io.h>
#include <quorv/bug.h>
#include <quorv/device.h>
#include <quorv/iomap.h>

namespace {

// Each map call allocates a pointer-sized record, maps, stores the cookie in the record and only
// then adds it to the device. The release and match callbacks read the cookie back from there. The
// unmap calls undo the mapping themselves, then destroy the record.
void devm_ioremap_release(device *, void *res) { iounmap(*(void **)res); }

int devm_ioremap_match(device *, void *res, void *match_data) { return *(void **)res == match_data; }

void devm_ioport_map_release(device *, void *res) { ioport_unmap(*(void **)res); }

} // namespace

extern "C" {

void *devm_ioremap(device *dev, resource_size_t offset, unsigned long size)
{
	// Allocated before mapping, so a failure here leaves nothing to unmap.
	auto **ptr = (void **)devres_alloc(devm_ioremap_release, sizeof(void *), GFP_KERNEL);
	if (!ptr)
		return nullptr;
	void *addr = ioremap_nocache(offset, size);
	if (!addr) {
		devres_free(ptr);
		return nullptr;
	}
	*ptr = addr;
	devres_add(dev, ptr);
	return addr;
}

void *devm_ioremap_nocache(device *dev, resource_size_t offset, unsigned long size)
{
	return devm_ioremap(dev, offset, size);
}

void devm_iounmap(device *dev, void *addr)
{
	iounmap(addr);
	// Warns when the device holds no such record, as when addr did not come from devm_ioremap on
	// this device.
	WARN_ON(devres_destroy(dev, devm_ioremap_release, devm_ioremap_match, addr));
}

void *devm_ioport_map(device *dev, unsigned long port, unsigned int nr)
{
	auto **ptr = (void **)devres_alloc(devm_ioport_map_release, sizeof(void *), GFP_KERNEL);
	if (!ptr)
		return nullptr;
	void *addr = ioport_map(port, nr);
	if (!addr) {
		devres_free(ptr);
		return nullptr;
	}
	*ptr = addr;
	devres_add(dev, ptr);
	return addr;
}

void devm_ioport_unmap(device *dev, void *addr)
{
	ioport_unmap(addr);
	// The match callback is shared because both kinds of record hold one pointer; the release
	// function tells them apart.
	WARN_ON(devres_destroy(dev, devm_ioport_map_release, devm_ioremap_match, addr));
}

} // extern "C"
