#include "toolkit/bytestring.h"
