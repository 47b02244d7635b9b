#include "model/multipart.h"
