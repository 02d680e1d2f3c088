#include "toolkit/console.h"
