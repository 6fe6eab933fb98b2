#include "modmain.h"
