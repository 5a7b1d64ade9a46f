// The transforms are inline in transforms.h, where the scan can inline them; this unit makes
// sure the header stands on its own.
#include "transforms/transforms.h"
