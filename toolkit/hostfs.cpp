#include "toolkit/hostfs.h"
