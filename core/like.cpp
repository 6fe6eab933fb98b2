#include "like.h"
