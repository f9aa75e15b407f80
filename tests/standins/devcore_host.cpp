// The stand-in device core that classes, platform and system devices call until the core is
// built, for the host tests of those.
#include "../../drivers/base/pending_classes.cpp"
