// A small generator of partitioned disk images for the readers' tests and fuzz seeds: a byte
// vector with little- and big-endian field writers and builders for the common labels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct disk_image {
	std::vector<unsigned char> b;
	explicit disk_image(uint64_t sectors) : b(sectors * 512, 0) {}
	unsigned char *at(uint64_t off) { return b.data() + off; }
	unsigned char *sector(uint64_t n) { return at(n * 512); }
	void le16(uint64_t off, uint32_t v) { for (int i = 0; i < 2; i++) b[off + i] = (unsigned char)(v >> (8 * i)); }
	void le32(uint64_t off, uint32_t v) { for (int i = 0; i < 4; i++) b[off + i] = (unsigned char)(v >> (8 * i)); }
	void le64(uint64_t off, uint64_t v) { for (int i = 0; i < 8; i++) b[off + i] = (unsigned char)(v >> (8 * i)); }
	void be16(uint64_t off, uint32_t v) { for (int i = 0; i < 2; i++) b[off + i] = (unsigned char)(v >> (8 * (1 - i))); }
	void be32(uint64_t off, uint32_t v) { for (int i = 0; i < 4; i++) b[off + i] = (unsigned char)(v >> (8 * (3 - i))); }
	void bytes(uint64_t off, const void *p, size_t n) { std::memcpy(at(off), p, n); }
	void str(uint64_t off, const std::string &s) { bytes(off, s.data(), s.size()); }

	// An MS-DOS table entry (slot 0-3) in the table sector at sector n.
	void dos_entry(uint64_t n, int slot, unsigned char type, uint32_t start, uint32_t size,
		       unsigned char boot = 0)
	{
		uint64_t e = n * 512 + 0x1be + 16 * slot;
		b[e] = boot;
		b[e + 4] = type;
		le32(e + 8, start);
		le32(e + 12, size);
		dos_magic(n);
	}
	void dos_magic(uint64_t n)
	{
		b[n * 512 + 510] = 0x55;
		b[n * 512 + 511] = 0xaa;
	}
};

// The standard CRC-32 (reflected 0xEDB88320, all-ones seed, inverted), written here apart
// from the kernel's so that the test does not check the code with itself.
inline uint32_t image_crc32(const unsigned char *p, size_t n)
{
	uint32_t crc = 0xffffffffu;
	for (size_t i = 0; i < n; i++) {
		crc ^= p[i];
		for (int k = 0; k < 8; k++)
			crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
	}
	return ~crc;
}

struct gpt_part {
	uint64_t first, last;  // in logical blocks, inclusive
	bool raid = false;
};

// A GPT with a protective MBR over a disk of `blocks` logical blocks of `bs` bytes: the
// primary at LBA 1 with its array at LBA 2, the alternate in the last LBA with its array
// before it. Returns the image.
inline disk_image gpt_image(uint64_t blocks, const std::vector<gpt_part> &parts, unsigned bs = 512,
			    uint32_t entries = 128, uint32_t entry_size = 128)
{
	disk_image d(blocks * bs / 512);
	d.dos_entry(0, 0, 0xee, 1, (uint32_t)(blocks - 1));
	uint64_t array_bytes = (uint64_t)entries * entry_size;
	uint64_t array_blocks = (array_bytes + bs - 1) / bs;
	std::vector<unsigned char> array(array_bytes, 0);
	for (size_t i = 0; i < parts.size() && i < entries; i++) {
		unsigned char *e = array.data() + i * entry_size;
		static const unsigned char data_guid[16] = {0xaf, 0x3d, 0xc6, 0x0f, 0x83, 0x84, 0x72, 0x47,
							    0x8e, 0x79, 0x3d, 0x69, 0xd8, 0x47, 0x7d, 0xe4};
		static const unsigned char raid_guid[16] = {0x0f, 0x88, 0x9d, 0xa1, 0xfc, 0x05, 0x3b, 0x4d,
							    0xa0, 0x06, 0x74, 0x3f, 0x0f, 0x84, 0x91, 0x1e};
		std::memcpy(e, parts[i].raid ? raid_guid : data_guid, 16);
		e[16] = (unsigned char)(i + 1);
		for (int k = 0; k < 8; k++) {
			e[32 + k] = (unsigned char)(parts[i].first >> (8 * k));
			e[40 + k] = (unsigned char)(parts[i].last >> (8 * k));
		}
	}
	uint32_t array_crc = image_crc32(array.data(), array.size());
	auto header = [&](uint64_t my, uint64_t alt, uint64_t array_lba) {
		uint64_t off = my * bs;
		d.str(off, "EFI PART");
		d.le32(off + 8, 0x00010000);
		d.le32(off + 12, 92);
		d.le64(off + 24, my);
		d.le64(off + 32, alt);
		d.le64(off + 40, 2 + array_blocks);
		d.le64(off + 48, blocks - 2 - array_blocks);
		for (int k = 0; k < 16; k++)
			d.b[off + 56 + k] = (unsigned char)(0x40 + k);
		d.le64(off + 72, array_lba);
		d.le32(off + 80, entries);
		d.le32(off + 84, entry_size);
		d.le32(off + 88, array_crc);
		d.le32(off + 16, image_crc32(d.at(off), 92));
		d.bytes(array_lba * bs, array.data(), array.size());
	};
	header(1, blocks - 1, 2);
	header(blocks - 1, 1, blocks - 1 - array_blocks);
	return d;
}

// Re-seals a GPT header at byte offset off after a field was changed (header_size bytes).
inline void gpt_reseal(disk_image &d, uint64_t off)
{
	uint32_t size = d.b[off + 12] | d.b[off + 13] << 8 | d.b[off + 14] << 16 | (uint32_t)d.b[off + 15] << 24;
	d.le32(off + 16, 0);
	d.le32(off + 16, image_crc32(d.at(off), size));
}

// A dynamic disk: an MBR with a type-0x42 entry, the PRIVHEAD copies, four TOCBLOCKs, the
// VMDB and 128-byte VBLK slots. Records are added with add_disk_record and add_partition;
// finish() writes them (whole or split into parts) and the VMDB's count.
struct ldm_image : disk_image {
	static constexpr uint64_t SECTORS = 8192, CONFIG = SECTORS - 2048, LOG_START = 63;
	static constexpr uint32_t VBLK = 128;
	std::string guid = "01234567-89ab-cdef-0123-456789abcdef";
	unsigned char guid_bytes[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
					0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
	std::vector<std::vector<unsigned char>> records;  // bodies from offset 0x10 of the slot
	std::vector<int> parts_of;  // how many slots each record is split into
	uint32_t group = 1;

	ldm_image() : disk_image(SECTORS)
	{
		dos_entry(0, 0, 0x42, LOG_START, 6000);
		for (uint64_t s : {uint64_t(6), CONFIG + 1856, CONFIG + 2047})
			privhead(s);
		for (uint64_t t : {1, 2, 2045, 2046})
			tocblock(CONFIG + t);
		uint64_t v = (CONFIG + 17) * 512;
		str(v, "VMDB");
		be32(v + 8, VBLK);
		be32(v + 12, 512);
		be16(v + 0x10, 1);
		be16(v + 0x12, 4);
		be16(v + 0x14, 10);
	}
	void privhead(uint64_t s)
	{
		uint64_t o = s * 512;
		str(o, "PRIVHEAD");
		be16(o + 0x0c, 2);
		be16(o + 0x0e, 12);
		str(o + 0x30, guid);
		be64(o + 0x11b, LOG_START);
		be64(o + 0x123, 6000);
		be64(o + 0x12b, CONFIG);
		be64(o + 0x133, 2048);
	}
	void tocblock(uint64_t s)
	{
		uint64_t o = s * 512;
		str(o, "TOCBLOCK");
		str(o + 0x24, "config");
		be64(o + 0x2e, 17);
		be64(o + 0x36, 1000);
		str(o + 0x46, "log");
		be64(o + 0x50, 1100);
		be64(o + 0x58, 100);
	}
	void be64(uint64_t off, uint64_t v) { be32(off, (uint32_t)(v >> 32)); be32(off + 4, (uint32_t)v); }

	// A record body: flags, type, body length, then the fields (from offset 0x18 of a slot).
	static std::vector<unsigned char> body(unsigned char flags, unsigned char type,
					       const std::vector<unsigned char> &fields, uint32_t body_len)
	{
		std::vector<unsigned char> r(8, 0);
		r[2] = flags;
		r[3] = type;
		r[4] = (unsigned char)(body_len >> 24);
		r[5] = (unsigned char)(body_len >> 16);
		r[6] = (unsigned char)(body_len >> 8);
		r[7] = (unsigned char)body_len;
		r.insert(r.end(), fields.begin(), fields.end());
		return r;
	}
	static void vnum(std::vector<unsigned char> &f, uint64_t v)
	{
		f.push_back(8);
		for (int i = 7; i >= 0; i--)
			f.push_back((unsigned char)(v >> (8 * i)));
	}
	static void vstr(std::vector<unsigned char> &f, const std::string &s)
	{
		f.push_back((unsigned char)s.size());
		f.insert(f.end(), s.begin(), s.end());
	}
	void add_disk_record(uint64_t obj_id, const unsigned char *id16)
	{
		std::vector<unsigned char> f;
		vnum(f, obj_id);
		vstr(f, "Disk1");
		f.insert(f.end(), id16, id16 + 16);
		int r_name = 9 + 6;
		records.push_back(body(0, 0x44, f, (uint32_t)(r_name + 45)));
		parts_of.push_back(1);
	}
	void add_partition(uint64_t obj_id, uint64_t disk_obj, uint64_t start, uint64_t size, int split = 1)
	{
		std::vector<unsigned char> f;
		vnum(f, obj_id);
		vstr(f, "Part");
		f.resize(f.size() + 12, 0);
		for (int i = 7; i >= 0; i--)
			f.push_back((unsigned char)(start >> (8 * i)));
		f.resize(f.size() + 8, 0);  // volume offset
		vnum(f, size);
		vnum(f, 0x99);  // parent component
		vnum(f, disk_obj);
		// Fields start at 0x18, the links count from 0x34: the body ends 28 bytes on.
		int r_diskid = (int)f.size() - 28;
		records.push_back(body(0, 0x33, f, (uint32_t)(r_diskid + 28)));
		parts_of.push_back(split);
	}
	// A volume record; with a drive hint whose length byte runs past the slot when asked.
	void add_volume(bool bad_drive_hint)
	{
		std::vector<unsigned char> f;
		vnum(f, 0x30);
		vstr(f, "V");
		vstr(f, "gen");
		vstr(f, "");  // the drive-letter switch: its link gives the next fields' base
		f.resize(0x3d - 0x18, 0);  // the volume state and what follows it
		vnum(f, 0x40);  // child count
		f.resize(0x56 - 0x18, 0);
		vnum(f, 6000);  // size
		f.resize(0x63 - 0x18, 0);
		f.push_back(0x07);  // partition type
		f.resize(f.size() + 16, 0xab);  // the volume's GUID
		if (bad_drive_hint)
			f.push_back(40);
		const int r_size = 34;  // the size field's link, from 0x3d on
		records.push_back(body(bad_drive_hint ? 0x02 : 0, 0x51, f, (uint32_t)(r_size + 58)));
		parts_of.push_back(1);
	}
	void finish()
	{
		uint32_t slot = 4;  // slots of sector 0 of the area are before vblk_offset
		for (size_t i = 0; i < records.size(); i++) {
			const std::vector<unsigned char> &r = records[i];
			int n = parts_of[i];
			for (int k = 0; k < n; k++) {
				uint64_t o = (CONFIG + 17) * 512 + (uint64_t)slot * VBLK;
				str(o, "VBLK");
				be32(o + 4, slot);
				be32(o + 8, n > 1 ? group : (uint32_t)i + 100);
				be16(o + 0x0c, (uint32_t)k);
				be16(o + 0x0e, (uint32_t)n);
				size_t from = (size_t)k * (VBLK - 16);
				for (size_t j = 0; j < VBLK - 16 && from + j < r.size(); j++)
					b[o + 16 + j] = r[from + j];
				slot++;
			}
			if (n > 1)
				group++;
		}
		for (; slot % 4; slot++)
			str((CONFIG + 17) * 512 + (uint64_t)slot * VBLK, "VBLK");
		be32((CONFIG + 17) * 512 + 4, slot);
	}
};
