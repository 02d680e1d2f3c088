#include "mirror/flow.h"
