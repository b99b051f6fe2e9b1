#include "shell/app_context.h"

namespace morvo {

AppContext app_context() { return AppContext{}; }

}  // namespace morvo
