// The executable carries the project's version for the module listing.
#include "platform/ModuleVersionMark.h"

KELVARA_MODULE_VERSION_MARK();
