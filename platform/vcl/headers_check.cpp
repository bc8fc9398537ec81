#include "platform/vcl/vcl.h"
