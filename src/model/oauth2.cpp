#include "model/oauth2.h"
