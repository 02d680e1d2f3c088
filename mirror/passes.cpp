#include "mirror/passes.h"
