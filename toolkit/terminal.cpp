#include "toolkit/terminal.h"
