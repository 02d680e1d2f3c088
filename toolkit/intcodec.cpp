#include "toolkit/intcodec.h"
