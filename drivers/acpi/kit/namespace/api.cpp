// The namespace as callers use it: handles, names and paths, walks, attached data, device
// identification and evaluation.
#include "../aml_internal.h"

#include <quorv/acpi/osl.h>
#include <quorv/slab.h>
#include <quorv/string.h>

extern "C" {

// Lets callers outside the interpreter name, search, annotate and evaluate namespace nodes. A
// handle is a node pointer, or ACPI_ROOT_OBJECT for the root, and acpi_ns_validate_handle turns it
// into a node before use. Lookups and walks follow the tree's child and peer links, while attached
// data hangs off each node as a list keyed by handler. Evaluation converts arguments to
// interpreter objects, runs between acpi_ex_enter_interpreter and acpi_ex_exit_interpreter, and
// converts the result back into the caller's buffer. Device identification uses the same bracket
// through evaluate_child and packs the ids it finds into one info block.
acpi_status acpi_get_handle(acpi_handle parent, const char *pathname, acpi_handle *ret_handle)
{
	// Without a parent only an absolute path has a meaning, so a relative or empty one is refused
	// here.
	if (!ret_handle || (!parent && (!pathname || pathname[0] != '\\')))
		return AE_BAD_PARAMETER;
	if (!acpi_gbl_root_node)
		return AE_NO_NAMESPACE;
	acpi_namespace_node *scope = parent ? acpi_ns_validate_handle(parent) : acpi_gbl_root_node;
	if (!pathname || !*pathname) {
		*ret_handle = scope;
		return AE_OK;
	}
	acpi_namespace_node *node;
	// No upward search: a name that exists only in an enclosing scope gives AE_NOT_FOUND, and
	// *ret_handle is then left untouched.
	acpi_status status = acpi_ns_resolve(scope, pathname, false, &node);
	if (status == AE_OK)
		*ret_handle = node;
	return status;
}

acpi_status acpi_get_parent(acpi_handle object, acpi_handle *out_handle)
{
	if (!object || !out_handle)
		return AE_BAD_PARAMETER;
	acpi_namespace_node *node = acpi_ns_validate_handle(object);
	if (!node)
		return AE_BAD_PARAMETER;
	// Only the root has no parent, so AE_NULL_ENTRY tells a caller climbing the tree that it has
	// reached the top.
	if (!node->parent)
		return AE_NULL_ENTRY;
	*out_handle = node->parent;
	return AE_OK;
}

// The root is stored as a device node but reported as ACPI_TYPE_ANY, so callers cannot mistake it
// for a real device.
acpi_status acpi_get_type(acpi_handle object, acpi_object_type *out_type)
{
	if (!object || !out_type)
		return AE_BAD_PARAMETER;
	acpi_namespace_node *node = acpi_ns_validate_handle(object);
	if (!node)
		return AE_BAD_PARAMETER;
	*out_type = node == acpi_gbl_root_node ? ACPI_TYPE_ANY : node->type;
	return AE_OK;
}

// Steps through one level of the tree: a null child starts at the parent's first child, and
// passing back the last result continues from its peer. When child is given, parent is not
// consulted. A null out turns the call into a test for existence.
acpi_status acpi_get_next_object(acpi_object_type type, acpi_handle parent, acpi_handle child, acpi_handle *out)
{
	acpi_namespace_node *node;
	if (child)
		node = acpi_ns_validate_handle(child)->peer;
	else
		node = acpi_ns_first_child(parent ? acpi_ns_validate_handle(parent) : acpi_gbl_root_node);
	while (node && type != ACPI_TYPE_ANY && node->type != type)
		node = node->peer;
	if (!node)
		return AE_NOT_FOUND;
	if (out)
		*out = node;
	return AE_OK;
}

// Applies the acpi_buffer convention: ACPI_ALLOCATE_BUFFER makes the callee allocate, and the
// caller then owns the memory. Otherwise a buffer that is too small gets the needed size in length
// along with AE_BUFFER_OVERFLOW, so the caller can retry with enough room.
static acpi_status fill_buffer(acpi_buffer *buffer, u32 needed)
{
	if (buffer->length == ACPI_ALLOCATE_BUFFER) {
		buffer->pointer = acpi_os_allocate_zeroed(needed);
		if (!buffer->pointer)
			return AE_NO_MEMORY;
	} else if (buffer->length < needed || !buffer->pointer) {
		buffer->length = needed;
		return AE_BUFFER_OVERFLOW;
	}
	buffer->length = needed;
	return AE_OK;
}

acpi_status acpi_get_name(acpi_handle object, u32 name_type, acpi_buffer *ret_path)
{
	if (!object || !ret_path || name_type > ACPI_SINGLE_NAME)
		return AE_BAD_PARAMETER;
	acpi_namespace_node *node = acpi_ns_validate_handle(object);
	if (name_type == ACPI_SINGLE_NAME) {
		// Four name characters and a terminator; the stored name itself has none.
		acpi_status status = fill_buffer(ret_path, 5);
		if (status == AE_OK) {
			memcpy(ret_path->pointer, &node->name, 4);
			static_cast<char *>(ret_path->pointer)[4] = 0;
		}
		return status;
	}
	// The first call has size 0, so it only measures. For \_SB_.PCI0 it returns 10, and the added
	// terminator makes 11, which is what the second call needs because acpi_ns_build_path writes
	// only when size exceeds the text length.
	u32 needed = acpi_ns_build_path(node, nullptr, 0) + 1;
	acpi_status status = fill_buffer(ret_path, needed);
	if (status == AE_OK)
		acpi_ns_build_path(node, static_cast<char *>(ret_path->pointer), needed);
	return status;
}

// Visits children depth first, each parent before its own children. A node of another type is not
// reported but is still descended into, so matches below it are found.
static acpi_status walk(acpi_namespace_node *node, acpi_object_type type, u32 level, u32 max_depth,
	acpi_walk_callback callback, void *context, void **return_value)
{
	for (acpi_namespace_node *child = node->child; child;) {
		// The callback may delete nothing but may add; take the next one first.
		acpi_namespace_node *next = child->peer;
		acpi_status status = AE_OK;
		if (type == ACPI_TYPE_ANY || child->type == type)
			status = callback(child, level, context, return_value);
		// Passed up unchanged so that every level of the recursion stops; acpi_walk_namespace
		// turns it into AE_OK at the top.
		if (status == AE_CTRL_TERMINATE)
			return AE_CTRL_TERMINATE;
		if (status != AE_OK && status != AE_CTRL_DEPTH)
			return status;
		// AE_CTRL_DEPTH from the callback skips this node's children and carries on with its peer.
		// Levels count from 1, so a max_depth of 1 visits the direct children only.
		if (status != AE_CTRL_DEPTH && level < max_depth) {
			status = walk(child, type, level + 1, max_depth, callback, context, return_value);
			if (status != AE_OK)
				return status;
		}
		child = next;
	}
	return AE_OK;
}

// The start object itself is never handed to the callback, only what lies below it.
acpi_status acpi_walk_namespace(acpi_object_type type, acpi_handle start_object, u32 max_depth,
	acpi_walk_callback callback, void *context, void **return_value)
{
	if (!callback || !max_depth || type > ACPI_TYPE_DEBUG_OBJECT)
		return AE_BAD_PARAMETER;
	if (!acpi_gbl_root_node)
		return AE_NO_NAMESPACE;
	acpi_namespace_node *start = acpi_ns_validate_handle(start_object);
	if (!start)
		return AE_BAD_PARAMETER;
	acpi_status status = walk(start, type, 1, max_depth, callback, context, return_value);
	return status == AE_CTRL_TERMINATE ? AE_OK : status;
}

// The handler is both the key and the destructor: a node holds one entry per handler, and
// acpi_ns_delete calls it with the data when the node goes away.
acpi_status acpi_attach_data(acpi_handle object, acpi_object_handler handler, void *data)
{
	if (!object || !handler || !data)
		return AE_BAD_PARAMETER;
	acpi_namespace_node *node = acpi_ns_validate_handle(object);
	for (acpi_node_data *d = node->data; d; d = d->next)
		if (d->handler == handler)
			return AE_ALREADY_EXISTS;
	acpi_node_data *d = static_cast<acpi_node_data *>(acpi_os_allocate_zeroed(sizeof(*d)));
	if (!d)
		return AE_NO_MEMORY;
	d->handler = handler;
	d->data = data;
	d->next = node->data;
	node->data = d;
	return AE_OK;
}

// Removes the entry without calling its handler, so the data stays with the caller.
acpi_status acpi_detach_data(acpi_handle object, acpi_object_handler handler)
{
	if (!object || !handler)
		return AE_BAD_PARAMETER;
	acpi_namespace_node *node = acpi_ns_validate_handle(object);
	for (acpi_node_data **link = &node->data; *link; link = &(*link)->next)
		if ((*link)->handler == handler) {
			acpi_node_data *d = *link;
			*link = d->next;
			kfree(d);
			return AE_OK;
		}
	return AE_NOT_FOUND;
}

acpi_status acpi_get_data(acpi_handle object, acpi_object_handler handler, void **data)
{
	if (!object || !handler || !data)
		return AE_BAD_PARAMETER;
	acpi_namespace_node *node = acpi_ns_validate_handle(object);
	for (acpi_node_data *d = node->data; d; d = d->next)
		if (d->handler == handler) {
			*data = d->data;
			return AE_OK;
		}
	return AE_NOT_FOUND;
}

// Evaluates a child method or name of node; AE_NOT_FOUND when it has none.
static acpi_status evaluate_child(acpi_namespace_node *node, const char *name, aml_object **out)
{
	acpi_namespace_node *child = acpi_ns_lookup_child(node, aml_name_seg(name));
	if (!child)
		return AE_NOT_FOUND;
	acpi_ex_enter_interpreter();
	acpi_status status = aml_read_node(child, out);
	acpi_ex_exit_interpreter();
	// Callers read obj->type without a check, so success must always come with an object.
	if (status == AE_OK && !*out)
		status = AE_NULL_OBJECT;
	return status;
}

// An id (_HID, _UID or one _CID entry): integers are EISA ids, strings taken as they are.
static bool id_text(aml_object *obj, char *buf, u32 size)
{
	if (obj->type == ACPI_TYPE_STRING) {
		// The byte after the string's characters is copied as its terminator, which add_id's
		// strlen depends on.
		if (obj->string.length + 1 > size)
			return false;
		memcpy(buf, obj->string.ptr, obj->string.length + 1);
		return true;
	}
	// An EISA id needs seven characters and a terminator.
	if (obj->type != ACPI_TYPE_INTEGER || size < 8)
		return false;
	static const char hex[] = "0123456789ABCDEF";
	u32 v = (u32)obj->integer;
	// Stored byte-swapped: compressed vendor letters, then four hex digits of product.
	u32 id = (v >> 24) | ((v >> 8) & 0xff00) | ((v << 8) & 0xff0000) | (v << 24);
	// Each letter is five bits counted from '@'. The stored value 0x030AD041 swaps to 0x41D00A03,
	// whose fields 16, 14 and 16 give "PNP", followed by the digits "0A03".
	buf[0] = (char)('@' + ((id >> 26) & 0x1f));
	buf[1] = (char)('@' + ((id >> 21) & 0x1f));
	buf[2] = (char)('@' + ((id >> 16) & 0x1f));
	buf[3] = hex[(id >> 12) & 0xf];
	buf[4] = hex[(id >> 8) & 0xf];
	buf[5] = hex[(id >> 4) & 0xf];
	buf[6] = hex[id & 0xf];
	buf[7] = 0;
	return true;
}

// Appends one id text to info->strings and points id at it, so the id lives exactly as long as
// info. On failure neither *used nor id has changed, and the next id can still be tried.
static bool add_id(acpi_device_info *info, u32 *used, aml_object *obj, acpica_device_id *id, bool uid)
{
	char text[64];
	// An integer _UID is a plain number, not an EISA id, so it is written in decimal. Digits come
	// out lowest first and are reversed below; the do loop makes 0 give "0". A 64-bit value has at
	// most 20 digits, which fits both arrays.
	if (uid && obj->type == ACPI_TYPE_INTEGER) {
		u64 v = obj->integer;
		u32 n = 0;
		char digits[24];
		do {
			digits[n++] = (char)('0' + v % 10);
			v /= 10;
		} while (v && n < sizeof(digits));
		for (u32 i = 0; i < n; i++)
			text[i] = digits[n - 1 - i];
		text[n] = 0;
	} else if (!id_text(obj, text, sizeof(text))) {
		return false;
	}
	u32 length = (u32)strlen(text) + 1;
	if (*used + length > sizeof(info->strings))
		return false;
	memcpy(info->strings + *used, text, length);
	id->string = info->strings + *used;
	id->length = length;
	*used += length;
	return true;
}

// Allocates the block that the caller receives through out. An id that is absent or cannot be
// evaluated only leaves its valid bit clear; it does not fail the call.
acpi_status acpi_get_object_info(acpi_handle object, acpi_device_info **out)
{
	if (!object || !out)
		return AE_BAD_PARAMETER;
	acpi_namespace_node *node = acpi_ns_validate_handle(object);
	acpi_device_info *info = static_cast<acpi_device_info *>(acpi_os_allocate_zeroed(sizeof(*info)));
	if (!info)
		return AE_NO_MEMORY;
	info->name = node->name;
	info->type = node->type;
	if (node->type == ACPI_TYPE_METHOD && node->object)
		info->param_count = node->object->method.arg_count;
	// Shared by all the ids below, as their texts follow one another in info->strings.
	u32 used = 0;
	if (node->type == ACPI_TYPE_DEVICE || node->type == ACPI_TYPE_PROCESSOR) {
		aml_object *obj;
		if (evaluate_child(node, "_HID", &obj) == AE_OK) {
			if (add_id(info, &used, obj, &info->hardware_id, false))
				info->valid |= ACPI_VALID_HID;
			aml_put(obj);
		}
		if (evaluate_child(node, "_UID", &obj) == AE_OK) {
			if (add_id(info, &used, obj, &info->unique_id, true))
				info->valid |= ACPI_VALID_UID;
			aml_put(obj);
		}
		if (evaluate_child(node, "_CID", &obj) == AE_OK) {
			acpica_device_id_list *list = &info->compatible_id_list;
			if (obj->type == ACPI_TYPE_PACKAGE) {
				// count moves only when an entry was stored, so unusable elements are skipped
				// without leaving gaps in ids.
				for (u32 i = 0; i < obj->package.count && list->count < 16; i++)
					if (obj->package.elems[i] &&
					    add_id(info, &used, obj->package.elems[i], &list->ids[list->count], false))
						list->count++;
			} else if (add_id(info, &used, obj, &list->ids[0], false)) {
				list->count = 1;
			}
			if (list->count)
				info->valid |= ACPI_VALID_CID;
			aml_put(obj);
		}
		if (evaluate_child(node, "_ADR", &obj) == AE_OK) {
			if (aml_to_integer(obj, &info->address, false) == AE_OK)
				info->valid |= ACPI_VALID_ADR;
			aml_put(obj);
		}
		// A missing or unreadable _STA leaves this default in place, which is why ACPI_VALID_STA
		// is set in every case.
		info->current_status = ACPI_STA_DEFAULT;
		if (evaluate_child(node, "_STA", &obj) == AE_OK) {
			u64 sta;
			if (aml_to_integer(obj, &sta, false) == AE_OK)
				info->current_status = (u32)sta;
			aml_put(obj);
		}
		info->valid |= ACPI_VALID_STA;
	}
	*out = info;
	return AE_OK;
}

acpi_status acpi_evaluate_object(acpi_handle object, const char *pathname, acpi_object_list *params,
	acpi_buffer *return_buffer)
{
	if (!acpi_gbl_root_node)
		return AE_NO_NAMESPACE;
	acpi_namespace_node *node;
	// An absolute path starts at the root, so object may be null and is ignored.
	if (pathname && pathname[0] == '\\') {
		acpi_status status = acpi_ns_resolve(acpi_gbl_root_node, pathname, false, &node);
		if (status != AE_OK)
			return status;
	} else {
		if (!object)
			return AE_BAD_PARAMETER;
		node = acpi_ns_validate_handle(object);
		if (pathname && *pathname) {
			acpi_status status = acpi_ns_resolve(node, pathname, false, &node);
			if (status != AE_OK)
				return status;
		}
	}
	// AML methods take at most seven arguments, Arg0 to Arg6. The array starts out null because a
	// failed conversion ends the loop below early, while the release loop still runs over all
	// count entries.
	aml_object *args[7] = {};
	u32 count = params ? params->count : 0;
	if (count > 7)
		return AE_LIMIT;
	acpi_status status = AE_OK;
	for (u32 i = 0; i < count && status == AE_OK; i++)
		status = aml_from_external(&params->pointer[i], &args[i]);
	aml_object *result = nullptr;
	if (status == AE_OK) {
		acpi_ex_enter_interpreter();
		// Only methods receive the arguments; for any other type they are converted and released
		// unused.
		if (node->type == ACPI_TYPE_METHOD)
			status = aml_execute_method(node, args, count, &result, 1);
		else if (node->type == ACPI_TYPE_DEVICE || node->type == ACPI_TYPE_MUTEX ||
			 node->type == ACPI_TYPE_REGION || node->type == ACPI_TYPE_THERMAL || node == acpi_gbl_root_node)
			status = AE_TYPE;
		else if ((node->type == ACPI_TYPE_POWER || node->type == ACPI_TYPE_PROCESSOR) && node->object)
			result = aml_get(node->object);  // the object itself: its level and order, its ids
		else
			status = aml_read_node(node, &result);
		acpi_ex_exit_interpreter();
	}
	for (u32 i = 0; i < count; i++)
		aml_put(args[i]);
	if (status == AE_OK && return_buffer) {
		// Callers want the element an index reference points to, not the reference. It is released
		// only after aml_deref has read through it, and result then holds the value, or null on
		// failure, so the release at the end covers either case.
		if (result && result->type == AML_TYPE_REFERENCE && result->ref.kind == AML_REF_INDEX) {
			aml_object *value;
			status = aml_deref(result, &value);
			aml_put(result);
			result = status == AE_OK ? value : nullptr;
		}
		if (status == AE_OK && result) {
			status = aml_to_external(result, return_buffer);
		} else if (status == AE_OK) {
			// Nothing returned: an empty buffer, which callers take as no object.
			if (return_buffer->length == ACPI_ALLOCATE_BUFFER)
				return_buffer->pointer = nullptr;
			return_buffer->length = 0;
		}
	}
	aml_put(result);
	return status;
}

}  // extern "C"
