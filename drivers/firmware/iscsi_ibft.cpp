// /sys/firmware/ibft: the initiator, NIC and target structures of the iSCSI Boot Firmware
// Table as directories of text files for the administrator's boot tools. Every structure and
// every (length, offset) text is checked to lie inside the table before it is read.
#include <quorv/capability.h>
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/iscsi_ibft.h>
#include <quorv/kobject.h>
#include <quorv/list.h>
#include <quorv/pci.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/sysfs.h>
#include <asm/page_types.h>
#include <asm/io.h>

namespace {

// Turns an iBFT that has already been located into sysfs files in two stages, driven by ibft_init.
// Once the table's length, revision and checksum pass, the offsets in its control structure are
// walked and each usable structure becomes an ibft_kobject, that is, a directory. Then every
// property its check function accepts becomes an ibft_attribute on a second list, and files are
// created from that list. A read goes through ibft_show_attribute to the show function stored in
// the attribute, which formats straight from the table. Failure and exit share one teardown,
// ibft_unregister, which empties the attribute list before the kobject list.
struct ibft_kobject {
	// The base that text offsets are relative to, and the source of the length they are checked
	// against. It points into the table, so releasing the entry does not free it.
	ibft_table_header *header;
	// One address under four types. Setting hdr sets the others too, and hdr->id tells which of
	// the typed pointers may be used.
	union {
		ibft_initiator *initiator;
		ibft_nic *nic;
		ibft_tgt *tgt;
		ibft_hdr *hdr;
	};
	// Embedded, so its reference count decides the life of the whole entry: ibft_release frees the
	// entry when the last reference goes.
	kobject kobj;
	list_head node;
};

struct ibft_attribute {
	// Must stay the first member: ibft_show_attribute casts the attribute pointer sysfs gives it
	// directly to ibft_attribute.
	attribute attr;
	ssize_t (*show)(ibft_kobject *entry, ibft_attribute *attr, char *buf);
	// The entry whose directory holds the file. Creation and teardown need it; a read finds its
	// entry from the kobject instead.
	ibft_kobject *kobj;
	// A value from one of the three property enums below. Which enum is settled by the show
	// function stored beside it, as the same number means different things in each.
	int type;
	list_head node;
};

// Each value is also the index of the file's name in ibft_initiator_properties, and the _end value
// bounds the creation loop. The enum and its name array must therefore change together and in the
// same order; the NIC and target pairs below follow the same rule. For example, ibft_eth_vlan is 9
// and ibft_eth_properties[9] is "vlan".
enum ibft_initiator_properties {
	ibft_init_index, ibft_init_flags, ibft_init_isns_ip, ibft_init_slp_ip, ibft_init_pri_radius_ip,
	ibft_init_sec_radius_ip, ibft_init_initiator_name, ibft_init_end,
};
enum ibft_eth_properties {
	ibft_eth_index, ibft_eth_flags, ibft_eth_ip_addr, ibft_eth_subnet_mask, ibft_eth_origin,
	ibft_eth_gateway, ibft_eth_primary_dns, ibft_eth_secondary_dns, ibft_eth_dhcp, ibft_eth_vlan,
	ibft_eth_mac, ibft_eth_hostname, ibft_eth_end,
};
enum ibft_tgt_properties {
	ibft_tgt_index, ibft_tgt_flags, ibft_tgt_ip_addr, ibft_tgt_port, ibft_tgt_lun, ibft_tgt_chap_type,
	ibft_tgt_nic_assoc, ibft_tgt_name, ibft_tgt_chap_name, ibft_tgt_chap_secret, ibft_tgt_rev_chap_name,
	ibft_tgt_rev_chap_secret, ibft_tgt_end,
};

// Attributes keep pointers to these names and do not copy them, so the strings must live as long
// as the files do.
const char *const ibft_initiator_properties[] = {"index", "flags", "isns-server", "slp-server",
						 "pri-radius-server", "sec-radius-server", "initiator-name"};
const char *const ibft_eth_properties[] = {"index", "flags", "ip-addr", "subnet-mask", "origin", "gateway",
					   "primary-dns", "secondary-dns", "dhcp", "vlan", "mac", "hostname"};
const char *const ibft_tgt_properties[] = {"index", "flags", "ip-addr", "port", "lun", "chap-type",
					   "nic-assoc", "target-name", "chap-name", "chap-secret",
					   "rev-chap-name", "rev-chap-name-secret"};

// Holds the attributes of all entries together; each one finds its own directory through its kobj
// pointer.
LIST_HEAD(ibft_attr_list);
LIST_HEAD(ibft_kobject_list);
// The parent directory of all entries. Non-null also tells ibft_exit that there is something to
// tear down, so failed starts reset it to null.
kset *ibft_kset;

bool address_not_null(const char *ip)
{
	for (int i = 0; i < 16; i++)
		if (ip[i])
			return true;
	return false;
}

// A text field that lies wholly inside the table.
bool text_inside(const ibft_table_header *h, u16 len, u16 off)
{
	// The sum is wider than 16 bits, so offset 0xfff0 with length 0x20 gives 0x10010 and does not
	// wrap to 0x10. Equality is accepted because the last byte read is at off + len - 1.
	return (u32)off + len <= h->length;
}

ssize_t sprintf_ipaddr(char *buf, const u8 *ip)
{
	static const u8 mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
	// An IPv4 address is stored in IPv4-mapped form, so after this prefix only the last four bytes
	// are printed, in dotted notation.
	if (!memcmp(ip, mapped, 12))
		return sprintf(buf, "%pI4\n", ip + 12);
	return sprintf(buf, "%pI6\n", ip);
}

ssize_t sprintf_string(char *buf, const ibft_table_header *h, u16 len, u16 off)
{
	if (!text_inside(h, len, off))
		return -EIO;
	// The precision limits the read to len bytes, so the text needs no terminating NUL in the
	// table. A NUL inside it ends the output early.
	return sprintf(buf, "%.*s\n", (int)len, (const char *)h + off);
}

ssize_t ibft_attr_show_initiator(ibft_kobject *entry, ibft_attribute *attr, char *buf)
{
	ibft_initiator *ini = entry->initiator;
	switch (attr->type) {
	case ibft_init_index:
		return sprintf(buf, "%d\n", ini->hdr.index);
	case ibft_init_flags:
		return sprintf(buf, "%d\n", ini->hdr.flags);
	case ibft_init_isns_ip:
		return sprintf_ipaddr(buf, (const u8 *)ini->isns_server);
	case ibft_init_slp_ip:
		return sprintf_ipaddr(buf, (const u8 *)ini->slp_server);
	case ibft_init_pri_radius_ip:
		return sprintf_ipaddr(buf, (const u8 *)ini->pri_radius_server);
	case ibft_init_sec_radius_ip:
		return sprintf_ipaddr(buf, (const u8 *)ini->sec_radius_server);
	case ibft_init_initiator_name:
		return sprintf_string(buf, entry->header, ini->initiator_name_len, ini->initiator_name_off);
	}
	// A type without a case yields zero bytes, which reads as an empty file.
	return 0;
}

ssize_t ibft_attr_show_nic(ibft_kobject *entry, ibft_attribute *attr, char *buf)
{
	ibft_nic *nic = entry->nic;
	switch (attr->type) {
	case ibft_eth_index:
		return sprintf(buf, "%d\n", nic->hdr.index);
	case ibft_eth_flags:
		return sprintf(buf, "%d\n", nic->hdr.flags);
	case ibft_eth_ip_addr:
		return sprintf_ipaddr(buf, (const u8 *)nic->ip_addr);
	case ibft_eth_subnet_mask: {
		u32 prefix = nic->subnet_mask_prefix;
		// Builds the mask from the prefix length: 24 gives ~0u << 8, or 0xffffff00, printed as
		// 255.255.255.0. Zero is handled apart because shifting a 32-bit value by 32 is undefined,
		// and anything from 32 up gives all ones.
		u32 val = prefix >= 32 ? ~0u : prefix ? ~0u << (32 - prefix) : 0;
		return sprintf(buf, "%u.%u.%u.%u", val >> 24, (val >> 16) & 0xff, (val >> 8) & 0xff, val & 0xff);
	}
	case ibft_eth_origin:
		return sprintf(buf, "%d\n", nic->origin);
	case ibft_eth_gateway:
		return sprintf_ipaddr(buf, (const u8 *)nic->gateway);
	case ibft_eth_primary_dns:
		return sprintf_ipaddr(buf, (const u8 *)nic->primary_dns);
	case ibft_eth_secondary_dns:
		return sprintf_ipaddr(buf, (const u8 *)nic->secondary_dns);
	case ibft_eth_dhcp:
		return sprintf_ipaddr(buf, (const u8 *)nic->dhcp);
	case ibft_eth_vlan:
		return sprintf(buf, "%d\n", nic->vlan);
	case ibft_eth_mac: {
		// Read as unsigned bytes, since a sign-extended 0x80 would print as ffffff80 and not as
		// two digits.
		const u8 *m = (const u8 *)nic->mac;
		return sprintf(buf, "%02x:%02x:%02x:%02x:%02x:%02x\n", m[0], m[1], m[2], m[3], m[4], m[5]);
	}
	case ibft_eth_hostname:
		return sprintf_string(buf, entry->header, nic->hostname_len, nic->hostname_off);
	}
	return 0;
}

ssize_t ibft_attr_show_target(ibft_kobject *entry, ibft_attribute *attr, char *buf)
{
	ibft_tgt *tgt = entry->tgt;
	// Moves forward as the LUN digits are appended, so that str - buf at the end is the length to
	// return.
	char *str = buf;
	switch (attr->type) {
	case ibft_tgt_index:
		return sprintf(buf, "%d\n", tgt->hdr.index);
	case ibft_tgt_flags:
		return sprintf(buf, "%d\n", tgt->hdr.flags);
	case ibft_tgt_ip_addr:
		return sprintf_ipaddr(buf, (const u8 *)tgt->ip_addr);
	case ibft_tgt_port:
		return sprintf(buf, "%d\n", tgt->port);
	case ibft_tgt_lun:
		for (int i = 0; i < 8; i++)
			str += sprintf(str, "%x", (u8)tgt->lun[i]);
		str += sprintf(str, "\n");
		return str - buf;
	case ibft_tgt_chap_type:
		return sprintf(buf, "%d\n", tgt->chap_type);
	case ibft_tgt_nic_assoc:
		return sprintf(buf, "%d\n", tgt->nic_assoc);
	case ibft_tgt_name:
		return sprintf_string(buf, entry->header, tgt->tgt_name_len, tgt->tgt_name_off);
	case ibft_tgt_chap_name:
		return sprintf_string(buf, entry->header, tgt->chap_name_len, tgt->chap_name_off);
	case ibft_tgt_chap_secret:
		return sprintf_string(buf, entry->header, tgt->chap_secret_len, tgt->chap_secret_off);
	case ibft_tgt_rev_chap_name:
		return sprintf_string(buf, entry->header, tgt->rev_chap_name_len, tgt->rev_chap_name_off);
	case ibft_tgt_rev_chap_secret:
		return sprintf_string(buf, entry->header, tgt->rev_chap_secret_len, tgt->rev_chap_secret_off);
	}
	return 0;
}

// Steps back from the embedded kobject to the entry around it. Valid only for kobjects that use
// ibft_ktype, since those are the ones inside an ibft_kobject.
ibft_kobject *to_entry(kobject *k)
{
	return (ibft_kobject *)((char *)k - __builtin_offsetof(ibft_kobject, kobj));
}

ssize_t ibft_show_attribute(kobject *kobj, attribute *a, char *buf)
{
	ibft_attribute *attr = (ibft_attribute *)a;
	// Checked on every call, in addition to the 0400 file mode, as the files behind it include the
	// CHAP secrets.
	if (!capable(CAP_SYS_ADMIN))
		return -EACCES;
	if (!attr->show)
		return -EIO;
	return attr->show(to_entry(kobj), attr, buf);
}

// No store function, so the files cannot be written.
const sysfs_ops ibft_attr_ops = {ibft_show_attribute, nullptr};

// Called by the kobject core on the last kobject_put. The kobject lies inside the freed memory, so
// nothing may touch the entry after dropping its reference.
void ibft_release(kobject *kobj) { kfree(to_entry(kobj)); }

kobj_type ibft_ktype = {ibft_release, &ibft_attr_ops, nullptr};

// Both fields must match exactly, so a structure longer than the one declared here is refused as
// well. The caller decides what a mismatch means: it is fatal for the control structure, while
// ibft_create_kobject skips just that structure.
int ibft_verify_hdr(const char *t, const ibft_hdr *hdr, int id, int length)
{
	(void)t;
	if (hdr->id != id) {
		printk(KERN_ERR "iBFT error: We expected the field header.id to have %d but found %d instead!\n", id,
		       hdr->id);
		return -ENODEV;
	}
	if (hdr->length != length) {
		printk(KERN_ERR "iBFT error: We expected the field header.length to have %d but found %d "
				"instead!\n",
		       length, hdr->length);
		return -ENODEV;
	}
	return 0;
}

// The structure sizes by id; 0 for ids without one.
int ibft_struct_size(int id)
{
	switch (id) {
	case id_initiator:
		return sizeof(ibft_initiator);
	case id_nic:
		return sizeof(ibft_nic);
	case id_target:
		return sizeof(ibft_tgt);
	}
	return 0;
}

// Makes the directory for one structure and queues its entry. It returns 0 for structures it
// skips, so the caller goes on to the next offset; a negative value ends the walk.
int ibft_create_kobject(ibft_table_header *header, ibft_hdr *hdr, list_head *list)
{
	auto *ibft_kobj = (ibft_kobject *)kzalloc(sizeof(ibft_kobject), GFP_KERNEL);
	if (!ibft_kobj)
		return -ENOMEM;
	ibft_kobj->header = header;
	ibft_kobj->hdr = hdr;
	int rc = 0;
	switch (hdr->id) {
	case id_initiator:
	case id_nic:
	case id_target: {
		int size = ibft_struct_size(hdr->id);
		// The caller has proved only that the common header is inside the table, so the full size
		// is checked before any typed field is used. A structure of 0x40 bytes at offset 0x1f0
		// ends at 0x230 and is skipped in a table of 0x200. The id passed is the structure's own,
		// so here only the length can mismatch.
		if ((u8 *)hdr - (u8 *)header + size > (long)header->length ||
		    ibft_verify_hdr(nullptr, hdr, hdr->id, size)) {
			kfree(ibft_kobj);
			return 0;
		}
		break;
	}
	// Known ids that get no directory, and so no message either.
	case id_reserved:
	case id_control:
	case id_extensions:
		kfree(ibft_kobj);
		return 0;
	default:
		// The precision stops after six bytes, so oem_id needs no terminator.
		printk(KERN_ERR "iBFT has unknown structure type (%d). Report this bug to %.6s!\n", hdr->id,
		       header->oem_id);
		kfree(ibft_kobj);
		return 0;
	}
	// Must be set before the kobject is added: with a null parent, the kset is what places the
	// directory under ibft.
	ibft_kobj->kobj.kset = ibft_kset;
	// NIC and target names carry the index from the table, such as ethernet1. The initiator's name
	// has none, so there is room for one initiator directory.
	if (hdr->id == id_initiator)
		rc = kobject_init_and_add(&ibft_kobj->kobj, &ibft_ktype, nullptr, "initiator");
	else if (hdr->id == id_nic)
		rc = kobject_init_and_add(&ibft_kobj->kobj, &ibft_ktype, nullptr, "ethernet%d", hdr->index);
	else
		rc = kobject_init_and_add(&ibft_kobj->kobj, &ibft_ktype, nullptr, "target%d", hdr->index);
	if (rc) {
		kfree(ibft_kobj);
		return rc;
	}
	kobject_uevent(&ibft_kobj->kobj, KOBJ_ADD);
	if (hdr->id == id_nic) {
		ibft_nic *nic = ibft_kobj->nic;
		// The high byte is the bus and the low byte the device and function: 0x0219 is bus 2,
		// devfn 0x19, that is device 3, function 1.
		pci_dev *pci_dev = pci_get_bus_and_slot((nic->pci_bdf & 0xff00) >> 8, nic->pci_bdf & 0xff);
		// A NIC that PCI does not know simply gets no "device" link, without an error. The lookup
		// takes a reference, dropped once the link is made.
		if (pci_dev) {
			rc = sysfs_create_link(&ibft_kobj->kobj, &pci_dev->dev.kobj, "device");
			pci_dev_put(pci_dev);
		}
	}
	// Queued even when making the link failed, so that the teardown ibft_init runs on error finds
	// the entry and releases it.
	list_add_tail(&ibft_kobj->node, list);
	return rc;
}

// Only allocates and queues the attribute. The file itself appears later, in the second loop of
// ibft_create_attributes.
int ibft_create_attribute(ibft_kobject *kobj_data, int type, const char *name,
			  ssize_t (*show)(ibft_kobject *, ibft_attribute *, char *), list_head *list)
{
	auto *attr = (ibft_attribute *)kmalloc(sizeof(ibft_attribute), GFP_KERNEL);
	if (!attr)
		return -ENOMEM;
	attr->attr.name = name;
	attr->attr.mode = 0400;
	attr->attr.owner = nullptr;
	attr->show = show;
	attr->kobj = kobj_data;
	attr->type = type;
	list_add_tail(&attr->node, list);
	return 0;
}

// Decides whether a property gets a file at all. Properties without a case, such as index and
// flags, always do; unset addresses and an empty or out-of-table name do not.
bool ibft_check_initiator(const ibft_kobject *e, int entry)
{
	const ibft_initiator *ini = e->initiator;
	switch (entry) {
	case ibft_init_isns_ip:
		return address_not_null(ini->isns_server);
	case ibft_init_slp_ip:
		return address_not_null(ini->slp_server);
	case ibft_init_pri_radius_ip:
		return address_not_null(ini->pri_radius_server);
	case ibft_init_sec_radius_ip:
		return address_not_null(ini->sec_radius_server);
	case ibft_init_initiator_name:
		return ini->initiator_name_len && text_inside(e->header, ini->initiator_name_len, ini->initiator_name_off);
	}
	return true;
}

bool ibft_check_nic(const ibft_kobject *e, int entry)
{
	const ibft_nic *nic = e->nic;
	switch (entry) {
	case ibft_eth_ip_addr:
		return address_not_null(nic->ip_addr);
	case ibft_eth_subnet_mask:
		// A prefix of 0 counts as not configured, so no subnet-mask file is made for it.
		return nic->subnet_mask_prefix != 0;
	case ibft_eth_gateway:
		return address_not_null(nic->gateway);
	case ibft_eth_primary_dns:
		return address_not_null(nic->primary_dns);
	case ibft_eth_secondary_dns:
		return address_not_null(nic->secondary_dns);
	case ibft_eth_dhcp:
		return address_not_null(nic->dhcp);
	case ibft_eth_hostname:
		// Offset 0 is the table header itself, so it stands for no hostname.
		return nic->hostname_off && text_inside(e->header, nic->hostname_len, nic->hostname_off);
	}
	return true;
}

bool ibft_check_tgt(const ibft_kobject *e, int entry)
{
	const ibft_tgt *tgt = e->tgt;
	switch (entry) {
	case ibft_tgt_name:
		return tgt->tgt_name_len && text_inside(e->header, tgt->tgt_name_len, tgt->tgt_name_off);
	case ibft_tgt_chap_name:
	case ibft_tgt_chap_secret:
		// Name and secret share one test, so both files appear or neither does. An empty name
		// hides both, and so does either text reaching outside the table. The reverse pair below
		// works the same way.
		return tgt->chap_name_len && text_inside(e->header, tgt->chap_name_len, tgt->chap_name_off) &&
		       text_inside(e->header, tgt->chap_secret_len, tgt->chap_secret_off);
	case ibft_tgt_rev_chap_name:
	case ibft_tgt_rev_chap_secret:
		return tgt->rev_chap_name_len &&
		       text_inside(e->header, tgt->rev_chap_name_len, tgt->rev_chap_name_off) &&
		       text_inside(e->header, tgt->rev_chap_secret_len, tgt->rev_chap_secret_off);
	}
	return true;
}

int ibft_register_kobjects(ibft_table_header *header, list_head *kobject_list)
{
	// The control structure directly follows the table header, so both must fit before any control
	// field is read.
	if (header->length < sizeof(ibft_table_header) + sizeof(ibft_control))
		return -ENODEV;
	auto *control = (ibft_control *)((char *)header + sizeof(*header));
	int rc = ibft_verify_hdr("control", &control->hdr, id_control, sizeof(*control));
	if (!rc && control->hdr.index)
		rc = -ENODEV;
	if (rc) {
		printk(KERN_ERR "iBFT error: Control header is invalid!\n");
		return rc;
	}
	// From initiator_off to its end the control structure is read as an array of 16-bit offsets
	// from the table's start. The kind of structure is taken from the id found there, not from the
	// slot.
	const u16 *offs = &control->initiator_off;
	const u16 *end = (const u16 *)((char *)control + sizeof(*control));
	for (; offs < end; offs++) {
		u16 off = *offs;
		// Zero marks an unused slot. A bad offset is skipped and does not end the walk, so the
		// remaining structures are still published.
		if (!off || off >= header->length || off >= (u16)(header->length - sizeof(*header)))
			continue;
		// The header of the structure must itself be inside the table.
		if ((u32)off + sizeof(ibft_hdr) > header->length)
			continue;
		rc = ibft_create_kobject(header, (ibft_hdr *)((char *)header + off), kobject_list);
		if (rc)
			break;
	}
	return rc;
}

// Attributes go first because each one points to its entry, and removing the file needs that
// entry's kobject alive. It also works on partly filled or empty lists, which the error path
// relies on.
void ibft_unregister(list_head *attr_list, list_head *kobj_list)
{
	while (attr_list->next != attr_list) {
		auto *attr = (ibft_attribute *)((char *)attr_list->next - __builtin_offsetof(ibft_attribute, node));
		sysfs_remove_file(&attr->kobj->kobj, &attr->attr);
		list_del(&attr->node);
		kfree(attr);
	}
	while (kobj_list->next != kobj_list) {
		auto *data = (ibft_kobject *)((char *)kobj_list->next - __builtin_offsetof(ibft_kobject, node));
		// Unlinked before kobject_put, which may free the entry and the list node in it.
		list_del(&data->node);
		if (data->hdr->id == id_nic)
			sysfs_remove_link(&data->kobj, "device");
		kobject_put(&data->kobj);
	}
}

// Works in two passes: every accepted property of every entry is queued first, and files are
// created only after that. On error it returns at once and leaves the undoing to ibft_init.
int ibft_create_attributes(void)
{
	for (list_head *l = ibft_kobject_list.next; l != &ibft_kobject_list; l = l->next) {
		auto *data = (ibft_kobject *)((char *)l - __builtin_offsetof(ibft_kobject, node));
		int rc = 0;
		switch (data->hdr->id) {
		case id_nic:
			// i serves as the property value, the index of the file name and the type stored for
			// the show function. The loop ends at the first failed allocation.
			for (int i = 0; i < ibft_eth_end && !rc; i++)
				if (ibft_check_nic(data, i))
					rc = ibft_create_attribute(data, i, ibft_eth_properties[i], ibft_attr_show_nic,
								   &ibft_attr_list);
			break;
		case id_target:
			for (int i = 0; i < ibft_tgt_end && !rc; i++)
				if (ibft_check_tgt(data, i))
					rc = ibft_create_attribute(data, i, ibft_tgt_properties[i], ibft_attr_show_target,
								   &ibft_attr_list);
			break;
		case id_initiator:
			for (int i = 0; i < ibft_init_end && !rc; i++)
				if (ibft_check_initiator(data, i))
					rc = ibft_create_attribute(data, i, ibft_initiator_properties[i],
								   ibft_attr_show_initiator, &ibft_attr_list);
			break;
		}
		if (rc)
			return rc;
	}
	for (list_head *l = ibft_attr_list.next; l != &ibft_attr_list; l = l->next) {
		auto *attr = (ibft_attribute *)((char *)l - __builtin_offsetof(ibft_attribute, node));
		int rc = sysfs_create_file(&attr->kobj->kobj, &attr->attr);
		if (rc) {
			list_del(&attr->node);
			kfree(attr);
			return rc;
		}
	}
	return 0;
}

int ibft_check_device(void)
{
	if (ibft_addr->revision != 1) {
		printk(KERN_ERR "iBFT module supports only revision 1, while this is %d.\n", ibft_addr->revision);
		return -ENOENT;
	}
	// All bytes of the table, its checksum byte included, must add up to 0 modulo 256. If the
	// others sum to 0x1f0, a checksum of 0x10 gives 0x200, whose low byte is 0.
	u8 csum = 0;
	for (u32 i = 0; i < ibft_addr->length; i++)
		csum = (u8)(csum + ((const u8 *)ibft_addr)[i]);
	if (csum) {
		printk(KERN_ERR "iBFT has incorrect checksum (0x%x)!\n", csum);
		return -ENOENT;
	}
	return 0;
}


}  // namespace

extern "C" int ibft_init(void)
{
	ibft_kset = kset_create_and_add("ibft", nullptr, firmware_kobj);
	if (!ibft_kset)
		return -ENOMEM;
	// Without a table this still succeeds and leaves an empty ibft directory, which ibft_exit
	// removes.
	if (!ibft_addr) {
		printk(KERN_INFO "No iBFT detected.\n");
		return 0;
	}
	printk(KERN_INFO "iBFT detected at 0x%llx.\n", (unsigned long long)__pa(ibft_addr));
	// The length is tested first because ibft_check_device reads header fields and then sums as
	// many bytes as the length says.
	int rc = ibft_addr->length < sizeof(ibft_table_header) ? -ENOENT : ibft_check_device();
	if (rc) {
		kset_unregister(ibft_kset);
		ibft_kset = nullptr;
		return rc;
	}
	rc = ibft_register_kobjects(ibft_addr, &ibft_kobject_list);
	if (!rc)
		rc = ibft_create_attributes();
	if (rc) {
		// Either stage may have stopped halfway; the lists hold what was queued until then.
		ibft_unregister(&ibft_attr_list, &ibft_kobject_list);
		kset_unregister(ibft_kset);
		ibft_kset = nullptr;
	}
	return rc;
}
device_initcall(ibft_init);

extern "C" void ibft_exit(void)
{
	if (!ibft_kset)
		return;
	ibft_unregister(&ibft_attr_list, &ibft_kobject_list);
	kset_unregister(ibft_kset);
	ibft_kset = nullptr;
}
