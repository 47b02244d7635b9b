#include "model/history.h"
