// The namespace tree: nodes named by 4-character segments below one root, path resolution with
// the upward search single names get, and full path texts.
#include "../aml_internal.h"

#include <quorv/acpi/osl.h>
#include <quorv/slab.h>
#include <quorv/string.h>

// Every node but the root, found by its parent and name: a device with many children (a
// bridge's slots) is not walked child by child at every lookup. Names are unique among
// siblings, so the index finds the node a walk of the children would.
namespace {
constexpr unsigned CHILD_INDEX_BITS = 10;
acpi_namespace_node *child_index[1u << CHILD_INDEX_BITS];

acpi_namespace_node **child_bucket(const acpi_namespace_node *parent, u32 name)
{
	u32 key = (u32)(unsigned long)parent ^ (name * 0x9E3779B1u);
	return &child_index[(key * 0x9E3779B1u) >> (32 - CHILD_INDEX_BITS)];
}

void index_node(acpi_namespace_node *node)
{
	acpi_namespace_node **bucket = child_bucket(node->parent, node->name);
	node->index_next = *bucket;
	*bucket = node;
}

void unindex_node(acpi_namespace_node *node)
{
	for (acpi_namespace_node **link = child_bucket(node->parent, node->name); *link; link = &(*link)->index_next)
		if (*link == node) {
			*link = node->index_next;
			break;
		}
}
}  // namespace

extern "C" {

acpi_namespace_node *acpi_gbl_root_node;

u32 aml_name_seg(const char *text)
{
	u32 name = 0;
	memcpy(&name, text, 4);
	return name;
}

acpi_namespace_node *acpi_ns_validate_handle(acpi_handle handle)
{
	if (handle == ACPI_ROOT_OBJECT)
		return acpi_gbl_root_node;
	return static_cast<acpi_namespace_node *>(handle);
}

acpi_namespace_node *acpi_ns_first_child(acpi_namespace_node *node)
{
	return node ? node->child : nullptr;
}

acpi_namespace_node *acpi_ns_lookup_child(acpi_namespace_node *parent, u32 name)
{
	if (!parent)
		return nullptr;
	for (acpi_namespace_node *n = *child_bucket(parent, name); n; n = n->index_next)
		if (n->parent == parent && n->name == name)
			return n;
	return nullptr;
}

static acpi_namespace_node *new_node(acpi_namespace_node *parent, u32 name, u8 type)
{
	acpi_namespace_node *node = static_cast<acpi_namespace_node *>(acpi_os_allocate_zeroed(sizeof(*node)));
	if (!node)
		return nullptr;
	node->name = name;
	node->type = type;
	node->parent = parent;
	if (parent) {
		acpi_namespace_node **link = &parent->child;
		while (*link)
			link = &(*link)->peer;
		*link = node;
		index_node(node);
	}
	return node;
}

acpi_status acpi_ns_init_root(void)
{
	if (acpi_gbl_root_node)
		return AE_OK;
	acpi_gbl_root_node = new_node(nullptr, aml_name_seg("\\___"), ACPI_TYPE_DEVICE);
	return acpi_gbl_root_node ? AE_OK : AE_NO_MEMORY;
}

// Splits path into its start node (after '\' and '^' prefixes) and the rest.
static acpi_status path_start(acpi_namespace_node *scope, const char **path, acpi_namespace_node **start)
{
	const char *p = *path;
	if (*p == '\\') {
		*start = acpi_gbl_root_node;
		p++;
	} else {
		*start = scope ? scope : acpi_gbl_root_node;
		while (*p == '^') {
			if (!(*start)->parent)
				return AE_NOT_FOUND;
			*start = (*start)->parent;
			p++;
		}
	}
	*path = p;
	return AE_OK;
}

// A segment of a path text: up to 4 characters, padded with '_'.
static const char *next_segment(const char *p, u32 *name)
{
	char seg[4] = {'_', '_', '_', '_'};
	u32 i = 0;
	for (; i < 4 && p[i] && p[i] != '.'; i++)
		seg[i] = p[i];
	p += i;
	while (*p && *p != '.')  // past four characters: the rest is not part of the name
		p++;
	*name = aml_name_seg(seg);
	return *p == '.' ? p + 1 : p;
}

acpi_status acpi_ns_resolve(acpi_namespace_node *scope, const char *path, bool upsearch, acpi_namespace_node **out)
{
	if (!acpi_gbl_root_node)
		return AE_NO_NAMESPACE;
	const char *p = path;
	acpi_namespace_node *node;
	acpi_status status = path_start(scope, &p, &node);
	if (status != AE_OK)
		return status;
	if (!*p) {
		*out = node;
		return AE_OK;
	}
	bool single = p == path && !strchr(p, '.');
	if (single && upsearch) {
		u32 name;
		next_segment(p, &name);
		for (acpi_namespace_node *s = node; s; s = s->parent) {
			acpi_namespace_node *found = acpi_ns_lookup_child(s, name);
			if (found) {
				*out = found;
				return AE_OK;
			}
		}
		return AE_NOT_FOUND;
	}
	while (*p) {
		u32 name;
		p = next_segment(p, &name);
		node = acpi_ns_lookup_child(node, name);
		if (!node)
			return AE_NOT_FOUND;
	}
	*out = node;
	return AE_OK;
}

acpi_status acpi_ns_create(acpi_namespace_node *scope, const char *path, u8 type, acpi_namespace_node **out)
{
	if (!acpi_gbl_root_node)
		return AE_NO_NAMESPACE;
	const char *p = path;
	acpi_namespace_node *node;
	acpi_status status = path_start(scope, &p, &node);
	if (status != AE_OK)
		return status;
	if (!*p)
		return AE_BAD_PATHNAME;
	for (;;) {
		u32 name;
		p = next_segment(p, &name);
		acpi_namespace_node *child = acpi_ns_lookup_child(node, name);
		if (!*p) {
			if (child) {
				*out = child;
				return AE_ALREADY_EXISTS;
			}
			*out = new_node(node, name, type);
			return *out ? AE_OK : AE_NO_MEMORY;
		}
		if (!child)
			return AE_NOT_FOUND;
		node = child;
	}
}

static void unlink_node(acpi_namespace_node *node)
{
	if (!node->parent)
		return;
	unindex_node(node);
	for (acpi_namespace_node **link = &node->parent->child; *link; link = &(*link)->peer)
		if (*link == node) {
			*link = node->peer;
			break;
		}
}

void acpi_ns_delete(acpi_namespace_node *node)
{
	while (node->child) {
		acpi_namespace_node *child = node->child;
		acpi_ns_delete(child);
	}
	unlink_node(node);
	for (acpi_node_data *d = node->data; d;) {
		acpi_node_data *next = d->next;
		if (d->handler)
			d->handler(node, d->data);
		kfree(d);
		d = next;
	}
	aml_put(node->object);
	kfree(node);
}

void acpi_ns_delete_all(void)
{
	if (acpi_gbl_root_node)
		acpi_ns_delete(acpi_gbl_root_node);
	acpi_gbl_root_node = nullptr;
}

u32 acpi_ns_build_path(acpi_namespace_node *node, char *buf, u32 size)
{
	// Segments from the root down: count first, then fill from the end.
	u32 segments = 0;
	for (acpi_namespace_node *n = node; n && n->parent; n = n->parent)
		segments++;
	u32 needed = segments ? 1 + segments * 5 - 1 : 1;
	if (size > needed) {
		buf[needed] = 0;
		u32 pos = needed;
		for (acpi_namespace_node *n = node; n && n->parent; n = n->parent) {
			pos -= 4;
			memcpy(buf + pos, &n->name, 4);
			if (pos > 1)
				buf[--pos] = '.';
		}
		buf[0] = '\\';
	}
	return needed;
}

}  // extern "C"
