#include "store/workspace_meta.h"
