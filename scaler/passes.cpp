#include "scaler/passes.h"
