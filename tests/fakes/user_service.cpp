#include "server.hpp"

namespace fakes {

void register_user_service(Router&, Context&) {}

}  // namespace fakes
