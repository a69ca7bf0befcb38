#include "common/ConvertUtilsBasic.h"
