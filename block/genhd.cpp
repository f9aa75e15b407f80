// Names of disks and partitions, and of device numbers no disk answers for.
#include <quorv/genhd.h>
#include <quorv/kdev_t.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

extern "C" {

const char *__bdevname(u32 dev, char *buf)
{
	snprintf(buf, BDEVNAME_SIZE, "unknown-block(%u,%u)", MAJOR(dev), MINOR(dev));
	return buf;
}

char *disk_name(gendisk *hd, int partno, char *buf)
{
	// The record's name need not be terminated: never read past it.
	char name[BDEVNAME_SIZE];
	size_t len = strnlen(hd->disk_name, BDEVNAME_SIZE - 1);
	memcpy(name, hd->disk_name, len);
	name[len] = '\0';
	if (!partno)
		snprintf(buf, BDEVNAME_SIZE, "%s", name);
	else if (len && name[len - 1] >= '0' && name[len - 1] <= '9')
		snprintf(buf, BDEVNAME_SIZE, "%sp%d", name, partno);
	else
		snprintf(buf, BDEVNAME_SIZE, "%s%d", name, partno);
	return buf;
}
}
