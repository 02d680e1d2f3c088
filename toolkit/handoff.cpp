#include "toolkit/handoff.h"
