#include "toolkit/levelfile.h"
