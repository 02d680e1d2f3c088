#include "scaler/flow.h"
