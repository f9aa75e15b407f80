// Stand-ins for the open-file services the walk hands its results to, until they exist.
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/namei.h>

extern "C" {
// No file records yet: opening by name fails as if the table were full.
file *get_empty_filp(void) { return nullptr; }
void put_filp(file *) {}
void fput(file *) {}
// No descriptor table yet: no descriptor is open.
file *fget_light(unsigned int, int *fput_needed)
{
	*fput_needed = 0;
	return nullptr;
}
void fput_light(file *, int) {}
file *nameidata_to_filp(nameidata *nd, int)
{
	path_put(&nd->path);
	return static_cast<file *>(ERR_PTR(-ENFILE));
}
}
