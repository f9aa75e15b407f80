// The partition readers' disk on the host: each sector read is a fresh 512-byte block, freed
// when it is released, so that a read past it or a use after release is caught.
#include "part_disk_host.h"

#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "host_kernel.h"

#include "../../fs/partitions/check.h"

namespace {

struct host_disk {
	std::vector<unsigned char> bytes;
	// Wins over bytes whenever it is not null, so switching back to a copied disk must clear it.
	const unsigned char *view = nullptr;  // bytes held by the caller, when set
	size_t view_size = 0;
	const unsigned char *data() const { return view ? view : bytes.data(); }
	size_t size() const { return view ? view_size : bytes.size(); }
	unsigned int block_size = 512;
	std::string name = "rdisk0";
	std::set<unsigned long long> bad;
	int held = 0;
	long long last = -1;
};
host_disk disk;

void part_disk_reset() { disk = host_disk(); }
HOST_RESET_HOOK(part_disk_reset);

}  // namespace

void host_part_disk(const void *data, size_t bytes, unsigned int block_size, const std::string &name)
{
	const unsigned char *p = (const unsigned char *)data;
	disk.bytes.assign(p, p + bytes);
	disk.view = nullptr;
	disk.view_size = 0;
	disk.block_size = block_size;
	disk.name = name;
	disk.bad.clear();
	disk.held = 0;
	disk.last = -1;
}

void host_part_disk_view(const void *data, size_t bytes, unsigned int block_size, const std::string &name)
{
	// Resets everything, including the view, so the two view fields must be set after this call.
	host_part_disk(nullptr, 0, block_size, name);
	disk.view = (const unsigned char *)data;
	disk.view_size = bytes;
}

void host_part_disk_bad_sector(unsigned long long n) { disk.bad.insert(n); }
int host_part_disk_held() { return disk.held; }
long long host_part_disk_last_read() { return disk.last; }

extern "C" {

unsigned char *read_dev_sector(block_device *, u64 n, Sector *p)
{
	// Only whole sectors can be read: a disk of 1000 bytes has sector 0 alone. On failure p is not
	// filled and nothing counts as held, so there is nothing to release.
	if (n >= disk.size() / 512 || disk.bad.count(n))
		return nullptr;
	unsigned char *block = (unsigned char *)std::malloc(512);
	std::memcpy(block, disk.data() + n * 512, 512);
	// The field carries the raw block rather than a real page, just so that put_dev_sector can
	// free it.
	p->v = (page *)block;
	disk.held++;
	if ((long long)n > disk.last)
		disk.last = (long long)n;
	return block;
}

void put_dev_sector(Sector p)
{
	// Each successful read needs exactly one release; the count returns to 0 when they balance.
	disk.held--;
	std::free(p.v);
}

// Includes a partial last sector that read_dev_sector refuses.
u64 part_dev_bytes(block_device *) { return disk.size(); }
unsigned int part_dev_block_size(block_device *) { return disk.block_size; }

const char *part_dev_name(block_device *, char *buf)
{
	// A longer name is cut to leave room for the terminator, so BDEVNAME_SIZE bytes are enough for
	// buf.
	size_t len = disk.name.size() < BDEVNAME_SIZE - 1 ? disk.name.size() : BDEVNAME_SIZE - 1;
	std::memcpy(buf, disk.name.data(), len);
	buf[len] = '\0';
	return buf;
}
}
