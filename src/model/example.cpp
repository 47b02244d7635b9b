#include "model/example.h"
