#include "store/files/workspace_meta.h"
