#include "store/mcp_config.h"
