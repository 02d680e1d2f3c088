#include "toolkit/recordpass.h"
